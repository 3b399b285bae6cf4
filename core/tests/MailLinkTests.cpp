/*
 * Checks the compose links that url builds for a desktop mail program and three web mail clients,
 * mostly by comparing or searching the finished text. Recipient, subject and body are treated as
 * outside text: the address is kept or dropped whole, and the other two are encoded so that they
 * cannot add to the link. Most tests go through link, which expects a result; url is called
 * directly where no link is the right answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/PostCall/MailLink.hpp"

namespace mailLinkTests {

namespace {

using orvanta::MailClient;
using orvanta::MailLink::url;
using orvanta::MailLink::WebMailHosts;

// Records a failure if there is no link, then returns an empty string so that the caller's own
// checks still run. Without hosts, the default ones apply.
std::string link(std::string_view to, std::string_view subject, std::string_view body, MailClient client,
                 const WebMailHosts& hosts = {}) {
    const auto out = url(to, subject, body, client, hosts);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
}

// Counts matches that do not overlap, resuming after each one. The part must not be empty, or the
// search would never move forward.
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(MailLink, EachClientGetsItsComposeLink) {
    // In the mailto: form the address stands before the question mark with its at sign bare, and a
    // line feed becomes %0D%0A. The web links carry the address as a parameter, so the at sign
    // becomes %40, and the line feed stays %0A.
    EXPECT_EQ(link("alice@acme.fr", "Suivi & prochaine étape", "Bonjour,\nMerci.", MailClient::appleMail),
              "mailto:alice@acme.fr?subject=Suivi%20%26%20prochaine%20%C3%A9tape&body=Bonjour%2C%0D%0AMerci.");
    EXPECT_EQ(link("alice@acme.fr", "Suivi & prochaine étape", "Bonjour,\nMerci.", MailClient::outlook),
              "https://outlook.office.com/mail/deeplink/compose?to=alice%40acme.fr"
              "&subject=Suivi%20%26%20prochaine%20%C3%A9tape&body=Bonjour%2C%0AMerci.");
    EXPECT_EQ(link("alice@acme.fr", "Suivi", "Ok", MailClient::outlookLive),
              "https://outlook.live.com/mail/0/deeplink/compose?to=alice%40acme.fr&subject=Suivi&body=Ok");
    // The inner mailto: link is encoded once more: its punctuation twice, its
    // accented letters once, when the URL is formed.
    EXPECT_EQ(link("alice@acme.fr", "Prix é", "a=b", MailClient::gmail),
              "https://mail.google.com/mail/?extsrc=mailto&url="
              "mailto%3Aalice%40acme.fr%3Fsubject%3DPrix%2520%C3%A9%26body%3Da%253Db");
}

// A recipient that is refused leaves the field empty, but the link is still made with its subject
// and body.
TEST(MailLink, OnlyOneWellFormedAddressIsKept) {
    struct Case {
        const char* to;
        const char* recipient;
    };
    const Case cases[] = {
        {" \talice@acme.fr\t ", "alice@acme.fr"},
        {"a.b+tag@mail.acme.co.uk", "a.b+tag@mail.acme.co.uk"},
        {"alice@acme", ""},                  // no dot after the at sign
        {"alice@acme.", ""},                 // nothing after the dot
        {"ali ce@acme.fr", ""},              // a space inside
        {"alice@acme.fr;bob@acme.fr", ""},   // a list
        {"alice@acme.fr, bob@acme.fr", ""},
        {"alice@acme.fr?cc=eve@evil.fr", ""},  // would add a header of its own
        {"alice@acme.fr&bcc=eve@evil.fr", ""},
        {"alice@acme.fr\nBcc: eve@evil.fr", ""},
        {"alice@acme.fr%0Abcc=eve@evil.fr", ""},
        {"alice@@acme.fr", ""},
        {"alice\xC2\xA0@acme.fr", ""},  // no-break space is white space too
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string mail = link(c.to, "Suivi", "", MailClient::appleMail);
        // Comparing the whole link shows that no piece of a refused recipient slips through.
        EXPECT_EQ(mail, std::string("mailto:") + c.recipient + "?subject=Suivi&body=");
    }
}

TEST(MailLink, OutsideTextCannotAddParametersOrHeaders) {
    const std::string subject = "Offre&bcc=eve@evil.fr&body=remplacé";
    const std::string body = "Voir?x=1#ancre\r\nBcc: eve@evil.fr\n%0A+/:";
    for (MailClient client : {MailClient::appleMail, MailClient::gmail, MailClient::outlook, MailClient::outlookLive}) {
        const std::string out = link("alice@acme.fr", subject, body, client);
        SCOPED_TRACE(out);
        // These are the separators of the link itself: mailto: has one, between subject and body;
        // Gmail has one, before url=, since those of the inner link are encoded; Outlook has two,
        // around the subject.
        EXPECT_EQ(occurrences(out, "&"), client == MailClient::appleMail || client == MailClient::gmail ? 1u : 2u);
        EXPECT_EQ(occurrences(out, "?"), 1u);
        EXPECT_EQ(out.find('#'), std::string::npos);
        EXPECT_EQ(out.find("bcc="), std::string::npos);
        // Only visible ASCII may remain, 0x21 to 0x7E: no space, control character or raw accented
        // byte.
        for (unsigned char c : out) EXPECT_TRUE(c > 0x20 && c < 0x7F) << "not URL text: " << int(c);
    }
    // A literal "%0A" in the body becomes %250A, so decoding gives back the three characters and
    // not a line break. The CR LF pair and the lone line feed both end up as a single %0D%0A.
    EXPECT_NE(link("", subject, body, MailClient::appleMail)
                  .find("subject=Offre%26bcc%3Deve%40evil.fr%26body%3Dremplac%C3%A9&body=Voir%3Fx%3D1%23ancre%0D%0ABcc"
                        "%3A%20eve%40evil.fr%0D%0A%250A%2B%2F%3A"),
              std::string::npos);
}

TEST(MailLink, LettersOfAnyScriptStayLettersAndTheLinkIsAscii) {
    // Letters and digits of other scripts are kept by the value encoding and
    // only encoded once, as UTF-8, when the URL is formed; symbols and stray
    // bytes are encoded as they stand.
    const std::string out = link("", "日本 ١٢ e\xCC\x81 👍 \xFF", "", MailClient::gmail);
    // The space shows the double encoding: %20, then %2520. The letters, digits and combining
    // accent appear with plain % bytes, while the emoji and the stray FF byte carry %25.
    EXPECT_NE(out.find("subject%3D%E6%97%A5%E6%9C%AC%2520%D9%A1%D9%A2%2520e%CC%81%2520%25F0%259F%2591%258D%2520%25FF"),
              std::string::npos)
        << out;
}

TEST(MailLink, BodiesAreCutByCharactersPerClient) {
    // "é" written as e + combining accent: one character, two code points.
    const std::string accent = "e\xCC\x81";
    // 2000 characters lie between the two limits, 1800 for the web clients and 6000 for desktop
    // mail. They are also 4000 code points and 6000 bytes, so a cut by either of those would keep
    // fewer than 1800 accents on the web.
    const std::string mid = repeated(accent, 2000);
    const std::string big = repeated("a", 7000);

    EXPECT_EQ(occurrences(link("", "S", mid, MailClient::appleMail), "e%CC%81"), 2000u);
    EXPECT_EQ(occurrences(link("", "S", mid, MailClient::outlook), "e%CC%81"), 1800u);
    EXPECT_EQ(occurrences(link("", "S", mid, MailClient::outlookLive), "e%CC%81"), 1800u);
    EXPECT_EQ(occurrences(link("", "S", mid, MailClient::gmail), "e%CC%81"), 1800u);

    const std::string mail = link("", "S", big, MailClient::appleMail);
    // The 6 is the length of "&body=", which leaves the body alone: 7000 letters cut to 6000.
    EXPECT_EQ(mail.size() - mail.find("&body=") - 6, 6000u);

    // The subject is never cut; CR LF counts as one character.
    const std::string longSubject = repeated("b", 3000);
    EXPECT_NE(link("", longSubject, "", MailClient::outlook).find("&subject=" + longSubject + "&body="),
              std::string::npos);
    // 3500 pairs of a letter and a line break make 7000 characters; the cut at 6000 keeps 3000
    // pairs. Counting CR LF as two would keep only 2000.
    const std::string crlf = link("", "S", repeated("x\n", 3500), MailClient::appleMail);
    EXPECT_EQ(occurrences(crlf, "x"), 3000u);
    EXPECT_EQ(occurrences(crlf, "%0D%0A"), 3000u);
}

TEST(MailLink, DesktopMailGetsCrLfLineBreaksNeverDoubled) {
    // Only a line feed without a carriage return before it gains one. The existing pair stays
    // single, and the lone carriage return stays %0D.
    EXPECT_EQ(link("", "S", "a\r\nb\nc\rd", MailClient::appleMail), "mailto:?subject=S&body=a%0D%0Ab%0D%0Ac%0Dd");
    // The web clients get the line breaks as they were written.
    EXPECT_EQ(link("", "S", "a\r\nb\nc", MailClient::outlook),
              "https://outlook.office.com/mail/deeplink/compose?to=&subject=S&body=a%0D%0Ab%0Ac");
}

TEST(MailLink, WebMailHostsAreConfiguration) {
    WebMailHosts hosts;
    // A port after the host name is accepted.
    hosts.gmail = "webmail.example.test:8443";
    hosts.outlook = "owa.example.test";
    EXPECT_EQ(link("a@b.fr", "S", "B", MailClient::gmail, hosts).rfind("https://webmail.example.test:8443/mail/?", 0),
              0u);
    EXPECT_EQ(link("a@b.fr", "S", "B", MailClient::outlook, hosts).rfind("https://owa.example.test/mail/deeplink/", 0),
              0u);

    // A setting that is not a host name gives no link rather than a redirected one.
    for (const char* bad : {"", "evil.example/x?", "user@evil.example", "a b", "h\xC3\xA9te.fr", "evil.example#"}) {
        hosts.outlookLive = bad;
        // Calls url directly, because link would record a failure for the missing result expected
        // here.
        EXPECT_EQ(url("a@b.fr", "S", "B", MailClient::outlookLive, hosts), std::nullopt) << bad;
    }
}

}  // namespace

}  // namespace mailLinkTests
