/*
 * Builds the set on the first call; later calls return the same object.
 */
#include "nimbrel/TTS/Shared/EnglishInitialisms.hpp"

namespace nimbrel::EnglishInitialisms {

const std::set<std::string>& letterNameOverrides() {
    static const std::set<std::string> words{"AI", "US"};
    return words;
}

}  // namespace nimbrel::EnglishInitialisms
