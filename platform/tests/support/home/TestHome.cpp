// Linked into every test executable: under CTest (ORVANTA_TEST=1) the process
// gets a home folder of its own, so no test, server or browser it starts can
// write into the real user's folders (documents, preferences, keyrings).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class TestHome final : public ::testing::Environment {
public:
    void SetUp() override {
        const char* marker = std::getenv("ORVANTA_TEST");
        if (marker == nullptr || std::string(marker) != "1") return;
        // A death test's child runs this binary again: it keeps its parent's home.
        if (std::getenv("ORVANTA_TEST_HOME") != nullptr) return;
        const fs::path base = fs::temp_directory_path();
        std::string pattern = (base / "home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("ORVANTA_TEST_HOME", home_.c_str(), 1);
        // The user's own XDG choices would point outside the temporary home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_DESKTOP_DIR"}) {
            ::unsetenv(name);
        }
    }

    void TearDown() override {
        if (home_.empty()) return;
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

private:
    fs::path home_;
};

[[maybe_unused]] ::testing::Environment* const testHome = ::testing::AddGlobalTestEnvironment(new TestHome);

}  // namespace
