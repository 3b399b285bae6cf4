/*
 * Builds a PDF by hand in one string. The page texts become content streams in a list of objects,
 * the list is written out in order while the byte offset of each object is noted, and the
 * cross-reference table and trailer are made from those offsets. Objects name each other by
 * number, and a number is the object's index in the list plus one, so the order of the pushes must
 * match the numbers written into the references.
 */
#include "platform/tests/support/MiniPdf.hpp"

#include <cstdio>

namespace orvanta::testing {
namespace {

// UTF-8 (Latin-1 range) to a PDF string literal in WinAnsi bytes.
std::string pdfString(const std::string& utf8) {
    std::string out = "(";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // Joins a two-byte sequence into one byte: "é" is C3 A9, and (0x03 << 6) | 0x29 gives
        // 0xE9. Only the lead bytes C2 and C3 give values that fit; higher ones lose their top
        // bits in the cast.
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            c = static_cast<unsigned char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    }
    return out + ")";
}

}  // namespace

std::string miniPdf(const std::vector<std::string>& pageTexts, bool encrypted) {
    const int pages = static_cast<int>(pageTexts.size());
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per text, then the encryption.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // With two pages the kids are objects 4 and 6, and their contents 5 and 7.
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        // One text line per line of the text, 14 points apart.
        std::string content = "BT /F1 12 Tf 14 TL 72 720 Td";
        const std::string& text = pageTexts[static_cast<std::size_t>(i)];
        // `<=` gives an empty text, or the end after a trailing newline, one empty line. "a\nb"
        // runs with start 0 and 2, then stops at 4.
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            content += ' ';
            content += pdfString(text.substr(start, end - start));
            content += " Tj T*";
            start = end + 1;
        }
        content += " ET";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    // Taken before the push, so it is the number the dictionary is about to get: 8 with two pages.
    const int encryptObject = static_cast<int>(objects.size()) + 1;
    if (encrypted)
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') +
                          "> /P -4 >>");

    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // Each entry must be exactly 20 bytes, since readers find it by multiplying; the buffer
        // also holds the terminating zero.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    if (encrypted)
        pdf += " /Encrypt " + std::to_string(encryptObject) + " 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
               "<00112233445566778899AABBCCDDEEFF>]";
    pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace orvanta::testing
