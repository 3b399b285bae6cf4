#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

namespace SpanishWordPhonologyTests {

namespace SG = nimbrel::SpanishG2P;
using SG::Stress;

TEST(SpanishWordPhonology, WordsFromTheirSpelling) {
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"ciudad", "θjudˈad"},      // two glides: the second is the vowel
        {"cuida", "kwˈida"},
        {"muy", "mˈuj"},
        {"hoy", "ˈoɪ"},
        {"rey", "rˈA"},
        {"aire", "ˈIɾe"},
        {"causa", "kˈWsa"},
        {"prohibir", "pɾˌoibˈiɾ"},  // the inner h keeps o and i apart
        {"hablar", "ablˈaɾ"},
        {"casa", "kˈasa"},
        {"joven", "xˈoben"},
        {"canción", "kanθjˈon"},
        {"siento", "sjˈɛnto"},
        {"bien", "bjˈen"},
        {"cliente", "kliˈɛnte"},    // hiatus after kl
        {"rápidamente", "rˈapidamˈente"},
        {"ping", "pˈiŋ"},
        {"guerra", "ɡˈera"},
        {"pingüino", "pinɡwˈino"},
        {"queso", "kˈeso"},
        {"chico", "ʧˈiko"},
        {"calle", "kˈaʎe"},
        {"niño", "nˈiɲo"},
        {"honra", "ˈonra"},
        {"taxi", "tˈaksi"},
        {"México", "mˈexiko"},        // the old spelling of /x/ in México and its family
        {"mexicana", "mˌexikˈana"},
        {"examen", "eksˈamen"},
        {"yo", "ʝˈo"},
        {"Ávila", "ˈabila"},
        {"çava", "kˈaba"},            // foreign letters folded
        {"internacionalización", "ˌinteɾnˌaθjonˌaliθaθjˈon"},
        {"pst", "pst"},               // no vowel at all
        // Letters no Spanish word writes together: a loan's or a name's.
        {"Raphaël", "rˌafaˈel"},       // ph is f
        {"Philips", "fˈilips"},
        {"backup", "bakˈup"},          // ck is one k
        {"shell", "ʃˈeʎ"},             // sh is ʃ
        {"flash", "flˈaʃ"},
        {"deshacer", "dˌesaθˈeɾ"},     // but des-, trans- keep their s before h
        {"transhumante", "tɾˌansumˈante"},
    };
    for (const auto& c : cases) EXPECT_EQ(SG::phonemizeWord(c.word, Stress::primary), c.expected) << c.word;
}

TEST(SpanishWordPhonology, SecondaryAndUnstressedWords) {
    EXPECT_EQ(SG::phonemizeWord("para", Stress::secondary), "pˌaɾa");
    EXPECT_EQ(SG::phonemizeWord("siento", Stress::secondary), "sjˌento");  // the open e only under primary stress
    EXPECT_EQ(SG::phonemizeWord("desde", Stress::none), "desde");
    EXPECT_EQ(SG::phonemizeWord("rápidamente", Stress::none), "rapidamente");
}

}  // namespace SpanishWordPhonologyTests
