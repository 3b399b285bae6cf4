#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Writes the generated Supertonic3 model folder (supertonic3_fixtures.py) at
// `repo`; `options` are the script's key=value settings.
inline std::filesystem::path writeSupertonic3Repo(const std::filesystem::path& repo,
                                                  const std::vector<std::string>& options = {}) {
    return runFixtureScript("supertonic3_fixtures.py", "repo", repo, options);
}

// One generated model folder for the whole process; tests only read it.
inline std::filesystem::path supertonic3Repo() { return sharedFixtureFolder("supertonic3_fixtures.py", "repo"); }

// The files of supertonic3Repo(), relative to it, with forward slashes.
inline std::vector<std::string> supertonic3RepoFiles() {
    const std::filesystem::path repo = supertonic3Repo();
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(repo))
        if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), repo).generic_string());
    return out;
}

}  // namespace nimbrel::testsupport
