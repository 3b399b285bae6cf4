/*
 * Checks where the assistant's system prompt comes from. PromptStore walks a list of candidate
 * paths in order and returns the first usable file, with its path as the source; if none is usable
 * it falls back to the built-in text. The default list starts with the user's own file and, in
 * this build, ends with one under the working folder. Because those defaults depend on the
 * environment and the current folder, the tests point both at a temporary folder first.
 */
#include "core/Prompts.hpp"

#include "core/SecurityKit/Utf8.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace promptStoreTests {

using orvanta::SystemPrompt;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
namespace fs = std::filesystem;
namespace PromptStore = orvanta::PromptStore;

TEST(PromptStore, BuiltInText) {
    EXPECT_EQ(PromptStore::builtInText,
              "Tu es Orvanta, un assistant discret qui écoute un appel vidéo et souffle à l'utilisateur des aides "
              "ultra-courtes.\n"
              "Réponds par UNE seule ligne, au format `ANSWER: …`, `INSIGHT: …`, `RECALL: …`, ou `NONE` si aucune "
              "aide n'est utile.\n"
              "Maximum 2 lignes, aucune politesse, dans la langue de la question.");
    TempDir tmp;
    EXPECT_EQ(PromptStore::systemPrompt({tmp / "missing.md", tmp / "also-missing.md"}),
              (SystemPrompt{std::string(PromptStore::builtInText), "repli intégré"}));
    // The vector type is spelled out to pass an empty list of candidates, which is not the same as
    // the call without arguments that uses the default ones.
    EXPECT_EQ(PromptStore::systemPrompt(std::vector<fs::path>{}).source, "repli intégré");
}

TEST(PromptStore, FirstUsableCandidateWinsExactlyAsRead) {
    TempDir tmp;
    const fs::path blank = tmp / "blank.md";
    const fs::path unicodeBlank = tmp / "unicode-blank.md";
    const fs::path notUtf8 = tmp / "latin1.md";
    const fs::path folder = tmp / "folder.md";
    const fs::path good = tmp / "good.md";
    const fs::path later = tmp / "later.md";
    writeFile(blank, " \n\t\r\n  \n");
    // No-break, em and ideographic spaces: a blank check limited to ASCII would take this file as
    // a prompt.
    writeFile(unicodeBlank, "\u00A0\u2003\n\u3000");
    // The literal is split after \xE7 because a hex escape takes every hex digit that follows, and
    // the "a" of "ais" is one. The bytes are Latin-1, invalid as UTF-8.
    writeFile(notUtf8, "R\xE9ponds en fran\xE7" "ais.");
    fs::create_directories(folder);
    writeFile(good, "\n\nMon prompt à moi.\n\n");
    writeFile(later, "Jamais lu.");

    const auto prompt = PromptStore::systemPrompt({tmp / "missing.md", blank, unicodeBlank, notUtf8, folder, good, later});
    // Blankness decides whether a file is used, but the text itself is not trimmed.
    EXPECT_EQ(prompt.text, "\n\nMon prompt à moi.\n\n");
    EXPECT_EQ(prompt.source, good.string());
}

TEST(PromptStore, UnreadableOverrideIsSkipped) {
    TempDir tmp;
    // A folder where the file should be cannot be read by anyone, root included.
    fs::create_directory(tmp / "folder.md");
    writeFile(tmp / "next.md", "suivant");
    EXPECT_EQ(PromptStore::systemPrompt({tmp / "folder.md", tmp / "next.md"}).text, "suivant");
    if (::geteuid() != 0) {  // permissions bind everyone else
        writeFile(tmp / "locked.md", "secret");
        fs::permissions(tmp / "locked.md", fs::perms::none);
        EXPECT_EQ(PromptStore::systemPrompt({tmp / "locked.md", tmp / "next.md"}).text, "suivant");
    }
}

TEST(PromptStore, DefaultCandidates) {
    TempDir tmp;
    ScopedEnv dataHome("XDG_DATA_HOME", (tmp / "data").string());
    ScopedEnv dataRoot("ORVA_DATA_DIR", (tmp / "elsewhere").string());  // does not move the prompt file
    EXPECT_EQ(PromptStore::userOverrideURL(), tmp / "data" / "Orvanta" / "system_prompt.md");

    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    const auto candidates = PromptStore::candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), PromptStore::userOverrideURL());
    // This is a developer build: the working-folder file comes last.
    EXPECT_EQ(candidates.back(), tmp / "Prompts" / "system_prompt.md");

    // Neither file has been written yet, so the default list yields nothing. The files are then
    // added from the lowest priority to the highest, each one taking over from the previous
    // result.
    EXPECT_EQ(PromptStore::systemPrompt().source, "repli intégré");
    writeFile(tmp / "Prompts" / "system_prompt.md", "du dossier courant");
    EXPECT_EQ(PromptStore::systemPrompt().text, "du dossier courant");
    writeFile(PromptStore::userOverrideURL(), "de l'utilisateur");
    EXPECT_EQ(PromptStore::systemPrompt(), (SystemPrompt{"de l'utilisateur", PromptStore::userOverrideURL().string()}));
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);
}

TEST(PromptStore, ShippedResourceKeepsTheReplyFormat) {
    const fs::path resource = orvanta::testing::sourcePath("core/Resources/system_prompt.md");
    const std::string text = orvanta::platform::files::readFile(resource);
    EXPECT_TRUE(orvanta::Utf8::isValid(text));
    for (const char* tag : {"`ANSWER: …`", "`INSIGHT: …`", "`RECALL: …`", "`NONE`"})
        EXPECT_NE(text.find(tag), std::string::npos) << tag;
    // Loading through the store must give the file's exact bytes, which also shows that it is not
    // passed over for the built-in text.
    EXPECT_EQ(PromptStore::systemPrompt({resource}).text, text);
}

}  // namespace promptStoreTests
