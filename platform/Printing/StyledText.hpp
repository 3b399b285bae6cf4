#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::printing {

struct Color {
    double red = 0, green = 0, blue = 0;  // sRGB, 0 to 1
    bool operator==(const Color&) const = default;
};

struct TextStyle {
    // A font asked for by name; when the system has none of that name, the
    // system font with the weight and slant below.
    std::optional<std::string> fontName;
    double pointSize = 11;
    bool semibold = false;
    bool italic = false;
    Color color;
    bool operator==(const TextStyle&) const = default;
};

// A piece of text in one style; "\n" ends a paragraph.
struct TextRun {
    std::string text;
    TextStyle style;
    bool operator==(const TextRun&) const = default;
};

// Rich text for print: runs in order, one paragraph style for all of them.
struct StyledText {
    std::vector<TextRun> runs;
    double lineSpacing = 0;       // points added between the lines of a paragraph
    double paragraphSpacing = 0;  // points after each paragraph
    bool operator==(const StyledText&) const = default;

    std::string plainText() const {
        std::string out;
        for (const auto& run : runs) out += run.text;
        return out;
    }
};

// A page in points, with its margins; the text flows over as many pages as it needs.
struct PageSetup {
    double width = 595;  // A4
    double height = 842;
    double margin = 56;  // on all four sides
    bool operator==(const PageSetup&) const = default;
};

}  // namespace orvanta::platform::printing
