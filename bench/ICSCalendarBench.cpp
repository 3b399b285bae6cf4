// Reading an ICS feed the size of a busy work calendar into the meetings of
// the next seven days, as every feed refresh does: 2,000 events (single
// events over three years, weekly series with exclusions and moved
// occurrences, daily series started years ago, monthly "last weekday"
// series), about 1 MB of text, in Paris, New York and UTC. Reported as feed
// bytes per second and events per second ("items_per_second").
//
// The second benchmark expands one daily series started in 1990 over one
// week: periods before the window are skipped, so its cost does not grow with
// the series' age.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/PostCall/ICSCalendar.hpp"

namespace {

using namespace std::chrono;
using orvanta::ICSCalendar;

std::string stamp(int y, int m, int d, int h) {
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02dT%02d0000", y, m, d, h);
    return out;
}

std::string feed() {
    static const char* zones[] = {"Europe/Paris", "America/New_York", "UTC"};
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < 2000; ++i) {
        const char* zone = zones[i % 3];
        const int year = 2023 + i % 3;
        const int month = 1 + i % 12;
        const int day = 1 + i % 28;
        text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\n";
        text += "SUMMARY:Rendez-vous client numéro " + std::to_string(i) + "\r\n";
        text += "DTSTART;TZID=" + std::string(zone) + ":" + stamp(year, month, day, 9 + i % 8) + "\r\n";
        text += "DTEND;TZID=" + std::string(zone) + ":" + stamp(year, month, day, 10 + i % 8) + "\r\n";
        text += "ORGANIZER;CN=\"Roux, Léa\":mailto:lea.roux@nordel.fr\r\n";
        text += "ATTENDEE;CN=Paul Martin;PARTSTAT=ACCEPTED:mailto:paul.martin@example.com\r\n";
        text += "ATTENDEE;CUTYPE=ROOM;CN=Salle 3:mailto:salle3@nordel.fr\r\n";
        text += "LOCATION:Salle 3\\, Lyon\r\nDESCRIPTION:Ordre du jour : point d'étape\\, budget\\, planning. "
                "Merci de confirmer votre présence.\\nLien : https://visio.example/abc\r\n";
        if (i % 10 == 0) text += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\nEXDATE;TZID=" + std::string(zone) + ":" +
                                 stamp(year, month, day, 9 + i % 8) + "\r\n";
        if (i % 25 == 0) text += "RRULE:FREQ=DAILY;INTERVAL=2\r\n";
        if (i % 40 == 0) text += "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n";
        text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Rappel\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n";
        text += "END:VEVENT\r\n";
        if (i % 50 == 0)
            text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\nRECURRENCE-ID;TZID=" + zone + ":" +
                    stamp(year, month, day, 9 + i % 8) + "\r\nDTSTART;TZID=" + zone + ":" +
                    stamp(year, month, day, 15) + "\r\nSUMMARY:Déplacé\r\nEND:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

void BM_FeedToWeekOfMeetings(benchmark::State& state) {
    const std::string text = feed();
    const auto from = sys_days{year{2025} / March / 10} + hours{8};
    const auto to = from + hours{24 * 7};
    std::size_t found = 0;
    for (auto _ : state) {
        const auto meetings = ICSCalendar::meetings(text, from - seconds{600}, to, from, {});
        found = meetings.size();
        benchmark::DoNotOptimize(meetings.data());
    }
    state.counters["meetings"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_FeedToWeekOfMeetings)->Unit(benchmark::kMillisecond);

void BM_OldDailySeriesOverOneWeek(benchmark::State& state) {
    const ICSCalendar::Instant from{sys_days{year{2025} / March / 10}};
    const ICSCalendar::Engine engine(from, from + days{7}, {});
    const auto rule = ICSCalendar::Engine::parseRule("FREQ=DAILY");
    const auto zone = orvanta::platform::Calendar::inTimeZone("Europe/Paris");
    const ICSCalendar::LocalDT start{1990, 1, 1, 9, 0, 0, false, false};
    for (auto _ : state) {
        int count = 0;
        engine.expand(*rule, start, zone, [&](std::int64_t, ICSCalendar::Instant) { ++count; });
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_OldDailySeriesOverOneWeek)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
