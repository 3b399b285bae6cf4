#pragma once

// Texts for the tests that compare a fast path with the general one: random
// strings drawn from pieces that meet every rule of the split patterns, and
// real prose in many scripts (sentences kept here, and the Debian Reference
// in every language installed, when it is).

#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace pellomar::testing {

// Contractions in any case (long s included), letters of several scripts,
// digits of several systems, white space of every kind and line ends, marks
// alone and after letters, emoji, punctuation and ill-formed bytes.
inline const std::vector<std::string>& trickyPieces() {
    static const std::vector<std::string> pieces = {
        "'", "s", "t", "re", "ve", "m", "ll", "d", "S", "T", "RE", "Ve", "LL", "D", "\u017F", "\u212A", "k",
        "a", "Z", "é", "ж", "中", "こ", "한", "ع", "ש", "ก", "e\u0301", "\u0301", "\u0915\u093F", "1", "42",
        "٣", "७", "Ⅻ", "½", "²", " ", "  ", "\t", "\n", "\r", "\r\n", "\n\n", " \n", "\u00a0", "\u3000",
        "\u2028", "\u0085", "\u000B", "\u200B", ",", "!", "...", "€", "$", "/", "-", "_", "\"", "(", ")",
        "🙂", "👍🏽", "🇫🇷", "\xff", "\xe2\x82", "\xc3", "\xed\xa0\x80", "<", "|", ">", "\U00010400",
        "\U0001D7CE"};
    return pieces;
}

inline std::string randomText(std::mt19937& random, std::size_t longest = 24) {
    const auto& pieces = trickyPieces();
    std::string text;
    const std::size_t length = random() % (longest + 1);
    for (std::size_t k = 0; k < length; ++k) {
        text += pieces[random() % pieces.size()];
    }
    return text;
}

// A few sentences of running text in many scripts.
inline const std::vector<std::string>& proseSamples() {
    static const std::vector<std::string> samples = {
        "The quick brown fox can't jump over the lazy dog's 3 kennels; it'll try again at 10:45 p.m.\n",
        "L'été dernier, nous n'avions pas prévu qu'il ferait 38 °C à l'ombre… Ça va ?\r\n",
        "Über die Brücke gingen 1.250 Menschen — „schön“, sagte sie.\n\n    Einrückung folgt.",
        "Съешь же ещё этих мягких французских булок, да выпей чаю. 2024 год.",
        "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\t\tΤέλος.",
        "صِف خَلقَ خَودِ كَمِثلِ الشَمسِ إِذ بَزَغَت ١٢٣",
        "עטלף אבק נס דרך מזגן שהתפוצץ כי חם",
        "ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश करने वाले विष्णुवतार भगवान श्रीराम",
        "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน",
        "我能吞下玻璃而不伤身体。Debian 是一个自由的操作系统（OS）。",
        "いろはにほへと　ちりぬるを。パッケージを２つインストールします。",
        "다람쥐 헌 쳇바퀴에 타고파. 버전 12.4",
        "int main() {\n    return x->y[0] + 42;  // done\n}\n",
        "Emoji 👍🏽 and flags 🇫🇷🇩🇪 and ZWJ 👩‍💻 sequences!!!   \n\n\n",
        "IT'S THE USER'S FILE, ISN'T IT? We'LL SEE. I'M SURE THEY'VE DONE IT, THEY'D SAY.",
        "Numbers: 3.14159, 1,000,000, 0x1F, ⅔, ², ٣٤٥, १२३.",
    };
    return samples;
}

// The Debian Reference in every installed language, cut to `each` bytes
// apiece; empty where it is not installed.
inline std::vector<std::string> debianReference(std::size_t each = 200'000) {
    std::vector<std::string> out;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it("/usr/share/debian-reference", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().find(".txt") != std::string::npos) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        gzFile file = gzopen(path.c_str(), "rb");
        if (file == nullptr) {
            continue;
        }
        std::string text(each, '\0');
        const int n = gzread(file, text.data(), static_cast<unsigned>(each));
        gzclose(file);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (!text.empty()) {
            out.push_back(std::move(text));
        }
    }
    return out;
}

}  // namespace pellomar::testing
