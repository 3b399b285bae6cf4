// The written-to-spoken classes inside whole sentences, through the C
// interface: longest spans win and sentence punctuation survives.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "textnorm.h"

namespace tnSentenceTests {

namespace {

// The C interface returns a buffer that has to go back through textnorm_free_string. The
// unique_ptr does this on every path, after the text has been copied into the returned string.
std::string speak(const std::string& text) {
    std::unique_ptr<char, void (*)(char*)> out(textnorm_tn_normalize_sentence(text.c_str()),
                                               textnorm_free_string);
    // Building a std::string from a null pointer is undefined, so a null result becomes a marker
    // that fails the comparison visibly.
    return out ? std::string(out.get()) : std::string("(null)");
}

}  // namespace

// Neighbouring words steer the reading: in one sentence IV after "Chapter" is a cardinal and VIII
// after "Henry" an ordinal. Length matters as well, since 101 is read as a number and 12345 digit
// by digit.
TEST(TnSentence, ClassesRewriteTheirSpansInContext) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Meet me at 3:30 p.m. on Jan. 5th, 2024 at 123 Main St, Springfield, IL 62704.",
         "Meet me at three thirty PM on january fifth, twenty twenty four at one twenty three "
         "Main Street, Springfield, Illinois six two seven zero four."},
        {"Chapter IV of Henry VIII weighs 5-10 kg.",
         "Chapter four of Henry eighth weighs five to ten kilograms."},
        {"Email sales.team@example.co.uk or visit https://www.example.org/docs.",
         "Email sales dot team at example dot co dot UK or visit HTTPS colon slash slash WWW dot "
         "example dot org slash docs."},
        {"We grew 20% in the 1990s and in 2Q 2024.",
         "We grew twenty percent in the nineteen nineties and in the second quarter of twenty "
         "twenty four."},
        {"Drive 60 km/h for 1 1/2 hours.", "Drive sixty kilometers per hour for one and a half hours."},
        {"The 21st item costs $1,250.50 at 10.0.0.1",
         "The twenty first item costs one thousand two hundred and fifty dollars fifty cents at "
         "one zero dot zero dot zero dot one"},
        {"Room 101 holds 12345 files.", "Room one hundred and one holds one two three four five files."},
    };
    for (const auto& [written, spoken] : cases) EXPECT_EQ(speak(written), spoken);
}

// The closing point touches the amount or telephone number, so a span that took it in would
// swallow the end of the sentence. Each expected text therefore still ends in a full stop.
TEST(TnSentence, AFinalFullStopStaysAfterMoneyAndTelephoneNumbers) {
    EXPECT_EQ(speak("It costs $5."), "It costs five dollars.");
    EXPECT_EQ(speak("Call 555-123-4567."), "Call five five five, one two three, four five six seven.");
    EXPECT_EQ(speak("Call (555) 123-4567."), "Call five five five, one two three, four five six seven.");
    EXPECT_EQ(speak("Prices run $5-$10."), "Prices run five dollars to ten dollars.");
}

}  // namespace tnSentenceTests
