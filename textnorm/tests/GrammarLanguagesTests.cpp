// Our grammars, language by language, through the grammar normaliser: one
// table per language of written text and its spoken form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fst/languages.hpp"

namespace textnorm::fst::grammarLanguagesTests {
namespace {

// Both halves are views, so a case never owns its text. That works because the tables are written
// as string literals, which live as long as the program; a view of a temporary string would
// dangle.
struct Case {
    std::string_view written;
    std::string_view spoken;
};

// Runs each written text through `tn_fst` under one language code. EXPECT rather than ASSERT lets
// the loop go on after a mismatch, so one run shows every failing row of a table.
void expect_cases(std::string_view language, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // `tn_fst` returns an optional, so the spoken text is wrapped to match. A call that gives
        // no value then fails the row as well. The language and the written text go into the
        // message because all rows fail on this same line.
        EXPECT_EQ(tn_fst(c.written, language), std::optional<std::string>(std::string(c.spoken)))
            << language << ": " << c.written;
    }
}

// Marks around a number must stay where they were: "5pm!" becomes "five PM!" with the exclamation
// mark still attached, and the bracket before "call" is kept.
TEST(GrammarEnglish, DriverExamples) {
    expect_cases("en", {
        {"I have 23 apples.", "I have twenty three apples."},
        {"$5.50 please", "five dollars fifty cents please"},
        {"-5", "minus five"},
        {"(call me) at 5pm!", "(call me) at five PM!"},
    });
}

// Numbers are read without "and", and neighbours stay separate, so "100 101 110" gives three
// readings in a row. Commas count only between groups of three digits. Twelve digits are still
// read, thirteen are not; leading zeros, digits glued to letters and a short group such as "1,00"
// also leave the text alone.
TEST(GrammarEnglish, Cardinals) {
    expect_cases("en", {
        {"0", "zero"},
        {"7 12 40 99", "seven twelve forty ninety nine"},
        {"100 101 110", "one hundred one hundred one one hundred ten"},
        {"1,000,000", "one million"},
        {"2,000,001", "two million one"},
        {"1234567", "one million two hundred thirty four thousand five hundred sixty seven"},
        {"999999999999", "nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety "
                         "nine thousand nine hundred ninety nine"},
        {"I counted 5, 6 and 7.", "I counted five, six and seven."},
        // Not numbers we read: kept as written.
        {"007 23apples 1,00 1234567890123", "007 23apples 1,00 1234567890123"},
    });
}

// The suffix has to fit the last two digits: 11, 12 and 13 take "th" although 21, 22 and 23 take
// "st", "nd" and "rd". Only the last word turns ordinal, so "101st" is "one hundred first". A
// wrong suffix leaves the token as written.
TEST(GrammarEnglish, OrdinalsNeedTheirOwnSuffix) {
    expect_cases("en", {
        {"1st 2nd 3rd 4th", "first second third fourth"},
        {"11th 12th 13th 21st 22nd 23rd", "eleventh twelfth thirteenth twenty first twenty second twenty third"},
        {"100th 101st 111th 1,000th", "one hundredth one hundred first one hundred eleventh one thousandth"},
        {"1th 11st 2rd", "1th 11st 2rd"},
    });
}

// Digits after a plain decimal point are read singly, so 2.05 ends in "zero five", while in money
// they form one number of cents or pence. A zero part is dropped: "$0.50" has no dollars and
// "$5.00" no cents. One takes the singular, and yen has no plural form.
TEST(GrammarEnglish, DecimalsAndMoney) {
    expect_cases("en", {
        {"3.14", "three point one four"},
        {"0.5 and -2.05", "zero point five and minus two point zero five"},
        {"$1.01", "one dollar one cent"},
        {"$0.50", "fifty cents"},
        {"$1 or $5.00", "one dollar or five dollars"},
        {"£3.20", "three pounds twenty pence"},
        {"€1,000", "one thousand euros"},
        {"¥500", "five hundred yen"},
        {"$1,000,000", "one million dollars"},
    });
}

// With slashes the month comes first, so 01/05 is January fifth. Years are read in pairs, 1999 as
// 19 and 99, with "oh" for a zero in 1905; 2000 and 2005 use "two thousand" instead, while 2024 is
// back to pairs.
TEST(GrammarEnglish, Dates) {
    expect_cases("en", {
        {"January 5, 2024", "January fifth twenty twenty four"},
        {"5 January 2024", "the fifth of January twenty twenty four"},
        {"2024-01-05", "January fifth twenty twenty four"},
        {"01/05/2024", "January fifth twenty twenty four"},
        {"Jan 1st", "January first"},
        {"Dec. 31, 1999", "December thirty first nineteen ninety nine"},
        {"May 7, 1905", "May seventh nineteen oh five"},
        {"June 1, 2005", "June first two thousand five"},
        {"March 2000", "March two thousand"},
        {"Meet me on January 5, 2024.", "Meet me on January fifth twenty twenty four."},
    });
}

// A zero before the last minute digit is spoken "oh", as in 10:05. Full hours differ: 5:00 takes
// "o'clock" but 18:00 is "eighteen hundred". The dots of "p.m." belong to the time and vanish with
// it.
TEST(GrammarEnglish, Times) {
    expect_cases("en", {
        {"5pm", "five PM"},
        {"5 pm", "five PM"},
        {"5:30 p.m.", "five thirty PM"},
        {"10:05am", "ten oh five AM"},
        {"17:45", "seventeen forty five"},
        {"5:00", "five o'clock"},
        {"18:00", "eighteen hundred"},
        {"12 AM", "twelve AM"},
    });
}

// The article follows the sound of the spoken number, so 8, 11, 18 and 80 turn "a" into "an" and 7
// does not. Its capital is kept, and the last letter of "banana" must not be taken for an article.
TEST(GrammarEnglish, ArticleBeforeAVowelSound) {
    expect_cases("en", {
        {"a 8 hour day", "an eight hour day"},
        {"A 11 year old", "An eleven year old"},
        {"a 80 page book and a 18th birthday", "an eighty page book and an eighteenth birthday"},
        {"a 7 day week", "a seven day week"},
        {"banana 8", "banana eight"},
    });
}

// A full stop after a number can make it an ordinal, and the words around it choose the ending:
// "Am" and "zum" give "dritten" and "zwanzigsten", "der" and "Das" give "erste" and "achte", and a
// date with no article gives "fünfter".
TEST(GrammarGerman, NumbersOrdinalsDecimalsMoneyDates) {
    // Stops group thousands and the comma marks decimals. Everything below a million is one word,
    // with units before tens: 1.234.567 splits into "eine Million" and a single word for 234
    // thousand 567. The year 1990 counts in hundreds, 2024 in thousands.
    expect_cases("de", {
        {"Ich habe 23 Äpfel.", "Ich habe dreiundzwanzig Äpfel."},
        {"1 11 16 17 21 30 99", "eins elf sechzehn siebzehn einundzwanzig dreißig neunundneunzig"},
        {"100 101 1000 1001", "einhundert einhunderteins eintausend eintausendeins"},
        {"1.234.567", "eine Million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
        {"2000000 1000000000", "zwei Millionen eine Milliarde"},
        {"3000000005", "drei Milliarden fünf"},
        {"Am 3. Tag", "Am dritten Tag"},
        {"der 1. Platz", "der erste Platz"},
        {"Das 8. Kapitel und zum 20. Mal", "Das achte Kapitel und zum zwanzigsten Mal"},
        // At the end a number and a full stop stay a number.
        {"Ich bin 3.", "Ich bin drei."},
        {"am 5. Januar 2024", "am fünften Januar zweitausendvierundzwanzig"},
        {"5. Januar 2024", "fünfter Januar zweitausendvierundzwanzig"},
        {"der 05.01.2024", "der fünfte Januar zweitausendvierundzwanzig"},
        {"3. März 1990", "dritter März neunzehnhundertneunzig"},
        {"3,14", "drei Komma eins vier"},
        {"-0,5", "minus null Komma fünf"},
        {"5,50 €", "fünf Euro fünfzig Cent"},
        {"1 € und 0,01 €", "ein Euro und ein Cent"},
        {"$20", "zwanzig Dollar"},
    });
}

// "quatre-vingts" and "cents" lose their s before another number word, as in 81, 201 and
// "quatre-vingt mille", but keep it before "millions". Decimals are read as one number, 14 as
// "quatorze", unless they start with zero: 05 is "zéro cinq".
TEST(GrammarFrench, NumbersOrdinalsDecimalsMoneyDates) {
    expect_cases("fr", {
        {"J'ai 23 pommes.", "J'ai vingt-trois pommes."},
        {"71 80 81 91", "soixante et onze quatre-vingts quatre-vingt-un quatre-vingt-onze"},
        {"200, 201, 1000, 2000", "deux cents, deux cent un, mille, deux mille"},
        // A space also groups digits: "200 201" is one number.
        {"200 201", "deux cent mille deux cent un"},
        {"200 000", "deux cent mille"},
        {"80 000", "quatre-vingt mille"},
        {"1 000 000 et 200 000 000", "un million et deux cents millions"},
        {"2 000 000 000", "deux milliards"},
        {"1er 1re 2e 21e", "premier première deuxième vingt et unième"},
        {"80e 100e 1000e", "quatre-vingtième centième millième"},
        {"3,14 et 3,05", "trois virgule quatorze et trois virgule zéro cinq"},
        {"5,50 €", "cinq euros cinquante centimes"},
        {"1 € et 0,01 €", "un euro et un centime"},
        {"$3", "trois dollars"},
        {"1er janvier 2024", "premier janvier deux mille vingt-quatre"},
        {"05/01/2024", "cinq janvier deux mille vingt-quatre"},
        {"14 juillet", "quatorze juillet"},
        {"-5", "moins cinq"},
    });
}

// One is shortened before a noun or "mil", giving "un euro" and "veintiún mil", and 100 is "cien"
// only when nothing is added to it. The ordinal mark sets the form: º "primero", ª "segunda", er
// "tercer". Day 1 of a month is "primero"; day 5 stays a cardinal.
TEST(GrammarSpanish, NumbersOrdinalsDecimalsMoneyDates) {
    expect_cases("es", {
        {"Tengo 23 manzanas.", "Tengo veintitrés manzanas."},
        {"1 16 21 31", "uno dieciséis veintiuno treinta y uno"},
        {"100 101 115 500", "cien ciento uno ciento quince quinientos"},
        {"1000 2000 21000", "mil dos mil veintiún mil"},
        {"1.000.000 y 2.500.000", "un millón y dos millones quinientos mil"},
        {"1000000000", "mil millones"},
        {"1º 2ª 3er 21º 10ª", "primero segunda tercer vigésimo primero décima"},
        {"3,14", "tres coma catorce"},
        {"5,50 €", "cinco euros con cincuenta céntimos"},
        {"1 € y 21 €", "un euro y veintiún euros"},
        {"$1 y 0,01 €", "un dólar y un céntimo"},
        {"5 de enero de 2024", "cinco de enero de dos mil veinticuatro"},
        {"1 de mayo", "primero de mayo"},
        {"05/01/2024", "cinco de enero de dos mil veinticuatro"},
        {"¿Tienes 100?", "¿Tienes cien?"},
        {"-5", "menos cinco"},
    });
}

// Above a thousand the groups have two digits: 12,34,567 is 12 lakh, 34 thousand and 567.
// Devanagari digits read like ASCII ones. One rupee is "रुपया", more are "रुपये". Slashed dates
// put the day first, and 1947 is read as nineteen hundred forty seven.
TEST(GrammarHindi, NumbersOrdinalsDecimalsMoneyDates) {
    expect_cases("hi", {
        {"मेरे पास 5 सेब हैं।", "मेरे पास पाँच सेब हैं।"},
        {"0 10 25 99", "शून्य दस पच्चीस निन्यानबे"},
        {"100 101 250", "एक सौ एक सौ एक दो सौ पचास"},
        {"1,000", "एक हज़ार"},
        {"12,34,567", "बारह लाख चौंतीस हज़ार पाँच सौ सड़सठ"},
        {"1,00,00,000", "एक करोड़"},
        {"१२३", "एक सौ तेईस"},
        {"1ला 2री 4था 6ठा", "पहला दूसरी चौथा छठा"},
        {"5वाँ 21वीं", "पाँचवाँ इक्कीसवीं"},
        {"3.14", "तीन दशमलव एक चार"},
        {"₹50", "पचास रुपये"},
        {"₹1", "एक रुपया"},
        {"Rs. 5.50", "पाँच रुपये पचास पैसे"},
        {"$5", "पाँच डॉलर"},
        {"5 जनवरी 2024", "पाँच जनवरी दो हज़ार चौबीस"},
        {"15/08/1947", "पंद्रह अगस्त उन्नीस सौ सैंतालीस"},
        // The post-processing grammar closes the space before the danda.
        {"उम्र 5।", "उम्र पाँच।"},
        {"-5", "ऋण पाँच"},
    });
}

// Numbers group by ten thousand, so 1,234,567 is 123 times 万 plus 4567. 10, 100 and 1000 have no
// leading 一, but 10000 does. Zero is 零 before the decimal point and 〇 after it. A year is read as
// a full number.
TEST(GrammarJapanese, NumbersOrdinalsDecimalsMoneyDates) {
    expect_cases("ja", {
        {"今日は123円です。", "今日は百二十三円です。"},
        {"0 10 11 20", "零 十 十一 二十"},
        {"100 1000 10000", "百 千 一万"},
        {"12345", "一万二千三百四十五"},
        {"100000000", "一億"},
        {"1,234,567", "百二十三万四千五百六十七"},
        {"第1回", "第一回"},
        {"3番目", "三番目"},
        {"3.14", "三点一四"},
        {"0.05", "零点〇五"},
        {"¥1,000", "千円"},
        {"$5.50", "五ドル五十セント"},
        {"2024年1月5日", "二千二十四年一月五日"},
        {"2024/01/05", "二千二十四年一月五日"},
        {"12月25日", "十二月二十五日"},
        {"-5", "マイナス五"},
    });
}

TEST(GrammarChinese, NumbersOrdinalsDecimalsMoneyDates) {
    expect_cases("zh", {
        {"我有123个苹果。", "我有一百二十三个苹果。"},
        {"10 12 20", "十 十二 二十"},
        {"105 110", "一百零五 一百一十"},
        {"1005 1050", "一千零五 一千零五十"},
        {"10005 20000", "一万零五 二万"},
        {"100000005 100005000", "一亿零五 一亿零五千"},
        {"1,234", "一千二百三十四"},
        {"第1名", "第一名"},
        {"3.14", "三点一四"},
        {"¥5.50", "五元五角"},
        {"5.05元", "五元零五分"},
        {"¥0.05", "五分"},
        {"123元", "一百二十三元"},
        {"$5", "五美元"},
        {"2024年1月5日", "二零二四年一月五日"},
        {"2024-01-05", "二零二四年一月五日"},
        {"-5", "负五"},
    });
}

}  // namespace
}  // namespace textnorm::fst::grammarLanguagesTests
