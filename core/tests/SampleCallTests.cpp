/*
 * Checks the built-in sample call: its fixed lines, the record made from them and how the call
 * store treats that record. SampleCall::record takes the moment the call ended and works back to
 * its start. The record is marked as a sample, and CallStore accepts it without writing anything.
 */
#include "core/PostCall/SampleCall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/PostCall/CallStore.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace sampleCallTests {

using namespace std::chrono;
using orvanta::CallRecord;
using orvanta::Speaker;
namespace SampleCall = orvanta::SampleCall;

TEST(SampleCall, NineFixedLinesWithinTheCall) {
    const auto& lines = SampleCall::lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines.front().speaker, Speaker::me);
    EXPECT_EQ(lines.front().offset, 5);
    EXPECT_EQ(lines.front().text,
              "Bonjour Alice, merci de m'accorder ce cr\u00E9neau. Vous cherchez un outil pour accompagner vos "
              "commerciaux ?");
    EXPECT_EQ(lines[3].speaker, Speaker::other);
    EXPECT_EQ(lines[3].text,
              "Autour de trente euros par commercial et par mois. Mais la confidentialit\u00E9 est un point bloquant "
              ": nos clients sont dans la banque.");
    EXPECT_EQ(lines.back().offset, 125);
    EXPECT_EQ(lines.back().text, "Jeudi quatorze heures, c'est not\u00E9. Merci Alice, \u00E0 tr\u00E8s vite.");
    // The offsets are whole numbers, which a double holds exactly, so plain equality is enough.
    // They rise to 125, inside the 130 seconds of the call.
    const double offsets[] = {5, 15, 30, 38, 60, 80, 95, 110, 125};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].offset, offsets[i]) << i;
        EXPECT_EQ(lines[i].speaker, i % 2 == 0 ? Speaker::me : Speaker::other) << i;
    }
}

TEST(SampleCall, RecordOfACallThatJustEnded) {
    // The extra 250 ms reveal any rounding of the start time: 15:00:00.250 less 130 seconds must
    // give 14:57:50.250.
    const auto now = sys_days{year{2025} / March / 5} + hours{15} + milliseconds{250};
    const CallRecord first = SampleCall::record(now);
    const CallRecord second = SampleCall::record(now);

    EXPECT_EQ(first.startedAt, now - seconds(130));
    EXPECT_EQ(first.duration, 130);
    EXPECT_EQ(first.lines, SampleCall::lines());
    EXPECT_EQ(first.isSample, true);
    // The fields are joined with "or", so one that is set makes the check fail.
    EXPECT_FALSE(first.summary || first.summaryError || first.sentToCRM || first.advisoryReport ||
                 first.advisoryAt || first.mailOpenedAt);
    EXPECT_NE(first.contactEmail.find("@"), std::string::npos);
    // The .example domain is reserved, so mail to this address reaches nobody.
    EXPECT_TRUE(first.contactEmail.ends_with(".example"));

    // The same moment still gives a new id each time. Once the id is copied over the records
    // compare equal, so nothing else differs.
    EXPECT_NE(first.id, second.id);
    CallRecord sameId = second;
    sameId.id = first.id;
    EXPECT_EQ(sameId, first);
}

TEST(SampleCall, TheStoreNeverKeepsIt) {
    orvanta::testing::TempDir root;
    orvanta::CallStore store(root / "Calls");
    CallRecord record = SampleCall::record(system_clock::now());
    record.summary = orvanta::CallSummary{};
    record.summary->headline = "D\u00E9mo Acme Logistique";
    // Saving reports success although no file appears, so a true result does not prove that the
    // record is on disk.
    EXPECT_TRUE(store.save(record));
    // is_empty throws for a missing path, so this also requires the store to have created its
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(root / "Calls"));
    EXPECT_TRUE(store.list(50).empty());
}

}  // namespace sampleCallTests
