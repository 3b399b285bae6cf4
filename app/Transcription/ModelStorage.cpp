/*
 * Resolves the folders of the speech models, picks the Whisper model that will run, and measures
 * or deletes what is on disk. No state is kept: the folder functions build paths, and the
 * installed checks, the listing and the choice test those paths afresh on each call. whisperChoice
 * settles variant, folder and flags together, and whisperLabel turns that result into the text
 * shown. items produces the entries that remove takes back.
 */
#include "app/Transcription/ModelStorage.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/AppPaths.hpp"
#include "core/Brand.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// st_blocks counts units of 512 bytes whatever the file system's own block size, so 8 blocks make
// 4096 bytes. lstat measures a symbolic link itself, not its target, and an entry that cannot be
// read counts as 0.
std::int64_t allocatedBytes(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// The error_code overload keeps this from throwing: a path that cannot be examined reads as
// absent.
bool storageExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Refuses a variant name that is not one plain path component.
bool plainComponent(const std::string& name) {
    // The names are joined to a folder later, and joining an absolute path would replace that
    // folder altogether. "a/b" fails because it has the parent "a".
    const fs::path p(name);
    return !name.empty() && name != "." && name != ".." && !p.has_parent_path() && !p.is_absolute();
}

}  // namespace

fs::path ModelStorage::parakeetFolder() { return nimbrel::MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::Repo::parakeetV3); }
fs::path ModelStorage::parakeetQuorraFolder() {
    return nimbrel::MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::Repo::parakeetQuorra);
}
fs::path ModelStorage::sileroFolder() { return nimbrel::MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::Repo::vad); }

fs::path ModelStorage::whisperRepositoryFolder() {
    return platform::StandardPaths::dataHome() / "Orvanta" / "Models" / "models" / "pellomarinc" / "tarrowind-coreml";
}

fs::path ModelStorage::compileCacheFolder() { return platform::StandardPaths::cacheHome() / "com.orvanta.app"; }

bool ModelStorage::whisperInstalled(const std::string& variant) {
    // The name is checked before the disk is touched: an empty variant would otherwise name the
    // repository folder itself and pass as installed.
    return plainComponent(variant) && storageExists(whisperRepositoryFolder() / variant);
}

fs::path ModelStorage::bundledWhisperFolder() {
    const fs::path models = AppPaths::bundledModels();
    // Without this return the path below would be relative and looked up in the working directory.
    if (models.empty()) return {};
    const fs::path folder = models / "whisper" / "openai_whisper-tiny.en";
    return storageExists(folder) ? folder : fs::path();
}

ModelStorage::WhisperChoice ModelStorage::whisperChoice(const std::string& variant) {
    return whisperChoice(variant, bundledWhisperFolder());
}

ModelStorage::WhisperChoice ModelStorage::whisperChoice(const std::string& variant, const fs::path& bundled) {
    WhisperChoice choice;
    if (whisperInstalled(variant)) {
        choice.variant = variant;
        choice.folder = whisperRepositoryFolder() / variant;
    } else if (!bundled.empty() && storageExists(bundled)) {
        // The variant becomes the shipped folder's name, not the one asked for, so the label and
        // the language flag describe the model that really runs.
        choice.variant = bundled.filename().string();
        choice.folder = bundled;
        choice.bundled = true;
    } else {
        choice.variant = variant;
    }
    const std::string size = whisperSize(choice.variant);
    // "openai_whisper-tiny.en" gives "tiny.en" and is English only; "small" is not, nor is a bare
    // ".en", which has no size before it.
    choice.englishOnly = size.size() > 3 && size.ends_with(".en");
    return choice;
}

std::string ModelStorage::whisperSize(const std::string& variant) {
    constexpr std::string_view prefix = "openai_whisper-";
    return variant.starts_with(prefix) ? variant.substr(prefix.size()) : variant;
}

std::string ModelStorage::whisperLabel(const WhisperChoice& choice) {
    std::string label = "Whisper " + whisperSize(choice.variant);
    std::vector<std::string> notes;
    if (choice.englishOnly) notes.emplace_back("anglais seulement");
    if (choice.bundled) notes.push_back("fourni avec " + std::string(Brand::name));
    // The first note opens the parenthesis and a later one follows a comma; with no notes neither
    // bracket is written.
    for (std::size_t i = 0; i < notes.size(); ++i) label += (i == 0 ? " (" : ", ") + notes[i];
    if (!notes.empty()) label += ")";
    return label;
}

bool ModelStorage::parakeetInstalled() { return storageExists(parakeetFolder()); }
bool ModelStorage::parakeetQuorraInstalled() { return storageExists(parakeetQuorraFolder()); }

std::int64_t ModelStorage::size(const fs::path& folder) {
    std::error_code ec;
    // Links to directories are not followed, so a link cycle cannot trap the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return 0;
    std::int64_t total = 0;
    for (; it != end; it.increment(ec)) {
        // An error in mid-walk ends the count, and the sum reached so far is returned.
        if (ec) break;
        total += allocatedBytes(it->path());
    }
    return total;
}

std::vector<ModelStorage::Item> ModelStorage::items() {
    std::vector<Item> out;
    const std::pair<const char*, const char*> fixed[] = {
        {"parakeet", "Parakeet TDT v3"}, {"parakeet-quorra", "Parakeet Quorra"}, {"silero", "Silero VAD"}};
    // Same order as `fixed`: the loop pairs the two arrays by index.
    const fs::path folders[] = {parakeetFolder(), parakeetQuorraFolder(), sileroFolder()};
    for (std::size_t i = 0; i < 3; ++i)
        if (storageExists(folders[i])) out.push_back({fixed[i].first, fixed[i].second, folders[i], size(folders[i])});
    std::error_code ec;
    // When the repository folder is missing, `ec` is set at once and no variant is listed.
    for (fs::directory_iterator it(whisperRepositoryFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so one unreadable entry is skipped without ending the listing.
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        const std::string variant = it->path().filename().string();
        out.push_back({"whisper-" + variant, "Whisper — " + variant, it->path(), size(it->path())});
    }
    return out;
}

void ModelStorage::remove(const Item& item) {
    // remove_all reports nothing when the path is missing, so the check is what makes that case an
    // error.
    if (!fs::exists(item.url)) throw fs::filesystem_error("model folder missing", item.url, std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(item.url);
}

void ModelStorage::clearCompileCache() {
    const fs::path folder = compileCacheFolder();
    if (!fs::exists(folder)) throw fs::filesystem_error("compile cache missing", folder, std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(folder);
}

}  // namespace orvanta
