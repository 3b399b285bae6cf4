// Reads arbitrary bytes as English text for the Orbenne front end: the
// normaliser (punctuation, abbreviations, numbers, money, ordinals) and the
// G2P over small tables with context variants, phrases, homographs, flag sets
// and letter names. Neither step fails; the G2P's output is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace {

// Columns: headword, mid, final, unstr, vowel, pause, start, r-variant.
constexpr std::string_view lexicon =
    "the\tðə\tðˈiː\tðə\tði\n"
    "a\tə\tˈeɪ\tə\n"
    "to\ttə\ttˈuː\ttə\ttu\n"
    "of\tʌv\tˈʌv\təv\n"
    "and\tænd\tˈænd\tənd\n"
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\n"
    "read\tɹˈiːd\n"
    "record\tɹˈɛkɚd\n"
    "have\thˈæv\n"
    "has\thˈæz\n"
    "supposed\tsəpˈoʊzd\n"
    "one\twˈʌn\n"
    "two\ttˈuː\n"
    "three\tθɹˈiː\n"
    "twenty\ttwˈɛnti\n"
    "hundred\thˈʌndɹəd\n"
    "thousand\tθˈaʊzənd\n"
    "dollars\tdˈɑːlɚz\n"
    "percent\tpɚsˈɛnt\n"
    "first\tfˈɜːst\n"
    "cat\tkˈæt\n"
    "NASA\tnˈæsə\n"
    "HTML\teɪtʃtˌiːˌɛmˈɛl\n"
    "parser\tpˈɑːɹsɚ\n"
    "don't\tdˈoʊnt\n"
    "or\tɔːɹ\tˈɔːɹ\tɚ\n"
    "well\twˈɛl\n";

constexpr std::string_view aux = R"({
  "phrases": {
    "have to": {"mid": "hˈæf tə", "final": "hˈæf tuː"},
    "supposed to": {"mid": "səpˈoʊst tə", "final": "səpˈoʊst tuː", "flags": ["$atend", "x"]},
    "of the": {"mid": "ʌv ðə", "start": "ˈʌv ðə", "startcap": "ˈʌv ðə", "vowel": "ʌv ði", "r": "ʌv ðə"}
  },
  "homographs": {
    "read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"},
    "record": {"noun": "ɹˈɛkɚd", "verb": "ɹɪkˈɔːɹd"}
  },
  "flag_sets": {
    "abbrev": ["ok", "uk"], "allcaps": ["nasa"], "brk": ["or"], "nounf": ["a", "the"],
    "pastf": ["have", "has"], "pause": ["well"], "verbextend": ["to"], "verbf": ["to"], "verbsf": ["it"]
  },
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "h": "ˈeɪtʃ", "l": "ˈɛl", "m": "ˈɛm", "s": "ˈɛs",
              "t": "tˈiː", "u": "jˈuː", "k": "kˈeɪ", "o": "ˈoʊ", "x": "ˈɛks"}
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const nimbrel::OrbenneG2p g2p = nimbrel::OrbenneG2p::fromText(lexicon, aux);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)nimbrel::OrbenneEnglishNormalizer::normalize(text);
    const std::string phonemes = g2p.phonemize(text);
    if (!orvanta::platform::isValidUtf8(phonemes)) std::abort();
    return 0;
}
