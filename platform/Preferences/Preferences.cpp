#include "platform/Preferences/Preferences.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/Foundation/BoundedJson.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace orvanta::platform {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {
// Far more than any settings file holds.
constexpr std::uint64_t kMaxPreferencesFileBytes = std::uint64_t{8} << 20;
}  // namespace

struct Preferences::Impl {
    fs::path file;
    mutable std::shared_mutex mutex;
    Json values = Json::object();
    // The file there is another user's: kept aside before the first save.
    bool notBelieved = false;

    // The settings choose, among others, the server that receives what was
    // said: only a file and a folder of this user that no one else may write
    // are believed. Others are left alone and the defaults hold.
    void load() {
        values = Json::object();
        notBelieved = false;
        makeOurFolderPrivate();
        if (!files::isOursAlone(folder())) return;
        makeOurFilePrivate();
        auto read = files::readRegularFile(
            file, files::ReadRules(kMaxPreferencesFileBytes, files::Links::follow, files::Owner::thisUserAlone));
        if (read.refusal == files::ReadRefusal::notOurs) {
            notBelieved = true;
            return;
        }
        if (read.refusal == files::ReadRefusal::tooLarge) {
            std::error_code ec;
            fs::rename(file, corruptFile(), ec);
            return;
        }
        auto& text = read.bytes;
        if (!text) return;
        Json parsed;
        std::vector<std::string> tooDeep;
        if (json::parseBounded(*text, parsed, tooDeep) && parsed.is_object()) {
            values = std::move(parsed);
            if (!tooDeep.empty()) keepAsideAndRewrite();
            return;
        }
        // Keep an unreadable file aside rather than overwrite it on the next save.
        std::error_code ec;
        fs::rename(file, corruptFile(), ec);
        values = Json::object();
    }

    fs::path folder() const { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

    // A folder of ours that others may write (made by hand under a loose
    // umask) is closed rather than ignored: ignoring it would let the next
    // save replace the user's settings with the defaults. The file in it must
    // still be ours alone to be believed.
    void makeOurFolderPrivate() const {
        struct stat st {};
        if (::lstat(folder().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0)
            ::chmod(folder().c_str(), st.st_mode & 0700);
    }

    // Our own file left open to others (written by hand under a loose
    // umask, or copied in) in a folder only we can enter: no one else can
    // have reached it since the folder was closed, so it holds the user's
    // settings. It is closed and believed; ignoring it would let the next
    // save replace every setting with the defaults.
    void makeOurFilePrivate() const {
        struct stat st {};
        // Not through a link: what it leads to may lie outside the folder.
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), files::kPrivateFileMode);
    }

    fs::path corruptFile() const { return fs::path(file).concat(".corrupt"); }
    fs::path refusedFile() const { return fs::path(file).concat(".refused"); }

    // A file in our folder that another user owns: not believed, but not
    // destroyed either; the first save moves it aside.
    void keepRefusedAside() {
        if (!notBelieved) return;
        std::error_code ec;
        fs::rename(file, refusedFile(), ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw files::FileError(file, "cannot keep the unbelieved settings aside", ec.value());
        notBelieved = false;
    }

    // A file holding values nested too deeply to handle: a copy of it is kept
    // aside, and the file is written again with every other value, so that
    // the next start reads them as they are.
    void keepAsideAndRewrite() {
        std::error_code ec;
        fs::copy_file(file, corruptFile(), fs::copy_options::overwrite_existing, ec);
        if (ec) return;  // no copy: the file is left as it is until the next change
        try {
            files::writeAtomically(file, values.dump(2));
        } catch (const files::FileError&) {
            // Written at the next change instead.
        }
    }

    template <class Fn>
    void mutate(Fn&& fn) {
        std::unique_lock lock(mutex);
        Json next = values;
        fn(next);
        if (file.has_parent_path()) files::createPrivateDirectory(file.parent_path());
        if (!files::isOursAlone(folder())) throw files::FileError(folder(), "settings folder not ours alone", EPERM);
        keepRefusedAside();
        // Bytes that are not UTF-8 are written replaced rather than thrown at a caller.
        files::writeAtomically(file, next.dump(2, ' ', false, Json::error_handler_t::replace));
        values = std::move(next);
    }

    template <class T, class Check>
    std::optional<T> get(std::string_view key, Check&& check) const {
        std::shared_lock lock(mutex);
        auto it = values.find(key);
        if (it == values.end() || !check(*it)) return std::nullopt;
        return it->template get<T>();
    }
};

Preferences::Preferences(fs::path file) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    // Left by a save cut short; never renamed into place now.
    if (files::isOursAlone(impl_->folder())) files::removeStaleTemporaryFiles(impl_->folder());
    impl_->load();
}

Preferences::~Preferences() = default;

fs::path Preferences::defaultFile() {
    if (const char* dir = std::getenv("ORVANTA_CONFIG_DIR"); dir && *dir) return fs::path(dir) / "preferences.json";
    // Without HOME, the password database's home: never a shared folder such as /tmp.
    return StandardPaths::configHome() / "Orvanta" / "preferences.json";
}

Preferences& Preferences::standard() {
    static Preferences shared(defaultFile());
    return shared;
}

const fs::path& Preferences::file() const noexcept { return impl_->file; }

bool Preferences::contains(std::string_view key) const {
    std::shared_lock lock(impl_->mutex);
    return impl_->values.contains(key);
}

std::optional<std::string> Preferences::string(std::string_view key) const {
    return impl_->get<std::string>(key, [](const Json& v) { return v.is_string(); });
}

std::optional<bool> Preferences::boolean(std::string_view key) const {
    return impl_->get<bool>(key, [](const Json& v) { return v.is_boolean(); });
}

std::optional<double> Preferences::number(std::string_view key) const {
    return impl_->get<double>(key, [](const Json& v) { return v.is_number(); });
}

std::optional<std::int64_t> Preferences::integer(std::string_view key) const {
    return impl_->get<std::int64_t>(key, [](const Json& v) { return v.is_number_integer(); });
}

std::optional<std::vector<std::string>> Preferences::stringList(std::string_view key) const {
    return impl_->get<std::vector<std::string>>(key, [](const Json& v) {
        if (!v.is_array()) return false;
        for (const auto& e : v)
            if (!e.is_string()) return false;
        return true;
    });
}

std::optional<std::string> Preferences::jsonValue(std::string_view key) const {
    std::shared_lock lock(impl_->mutex);
    auto it = impl_->values.find(key);
    if (it == impl_->values.end()) return std::nullopt;
    return it->dump();
}

void Preferences::setString(std::string_view key, std::string_view value) {
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = std::string(value); });
}

void Preferences::setBool(std::string_view key, bool value) {
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = value; });
}

void Preferences::setNumber(std::string_view key, double value) {
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = value; });
}

void Preferences::setInteger(std::string_view key, std::int64_t value) {
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = value; });
}

void Preferences::setStringList(std::string_view key, const std::vector<std::string>& value) {
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = value; });
}

void Preferences::setJson(std::string_view key, std::string_view jsonText) {
    nlohmann::json parsed;
    std::vector<std::string> tooDeep;
    // The value goes one level down, under its key.
    if (!json::parseBounded(jsonText, parsed, tooDeep, json::kMaxNestingDepth - 1) || !tooDeep.empty())
        throw std::invalid_argument("not valid JSON, or nested too deeply");
    impl_->mutate([&](nlohmann::json& v) { v[std::string(key)] = std::move(parsed); });
}

void Preferences::remove(std::string_view key) {
    impl_->mutate([&](nlohmann::json& v) { v.erase(std::string(key)); });
}

void Preferences::reload() {
    std::unique_lock lock(impl_->mutex);
    impl_->load();
}

}  // namespace orvanta::platform
