/*
 * Builds the dashboard's agenda card: a header with paging and a scope choice, a week strip or
 * month grid, and the meetings and tasks of the selected day. build() reads scope, page offset and
 * selected date from the state and creates a fresh widget tree from them. Clicks write to the
 * state or call an action and never touch the widgets, so a change becomes visible only in a card
 * built afterwards.
 */
#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/UI/BrandBadge.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Dashboard/DashboardCallPieces.hpp"
#include "app/UI/Dashboard/DashboardCalendarCard.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Theme.hpp"
#include "app/UI/WrapLayout.hpp"
#include "core/Brand.hpp"
#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

// The caller passes one instant for the whole build, so the title, the highlight of today and the
// day list cannot disagree around midnight. The card is returned without a parent, and the caller
// has to place it in a layout or otherwise own it.
QWidget* DashboardCalendarCard::build(Clock::time_point now) {
    const auto& calendar = env.calendar;
    const CalendarViewScope scope = state.calendarScope.get();
    const int offset = state.calendarPageOffset.get();
    const auto days = dashboard::calendarDays(scope, offset, now, calendar);
    const auto meetings = dashboard::allKnownMeetings(model);
    // The selection is independent of the visible page. Paging leaves it alone, so the list at the
    // bottom may describe a day that is not among the cells above.
    const auto selected = state.selectedCalendarDate.get();

    auto* content = w::column(12);
    auto* header = w::row(8);
    header->addWidget(w::icon("calendar", 13, FontWeight::semibold, Theme::brand));
    auto* title = w::text("AGENDA & ÉCHÉANCES · " +
                              dashboard::upperCased(dashboard::calendarMonthLabel(days, scope, now, calendar)),
                          11, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::standard, 0.6);
    title->setObjectName("calendarTitle");
    header->addWidget(title);
    header->addStretch(1);
    // The button is left out only when today is selected and the page offset is 0. With today
    // selected but the offset at 1 it still appears, as the way back.
    if (!(dashboard::sameDay(selected, now, calendar) && offset == 0)) {
        auto* today = w::glassButton("Aujourd'hui", false, true, [this] {
            // Asks for the time again at the click, because the card may have been built on an
            // earlier day than the one on which the button is pressed.
            state.selectedCalendarDate = env.now();
            state.calendarPageOffset = 0;
        });
        today->setObjectName("calendarToday");
        header->addWidget(today);
    }
    auto* pill = w::row(2);
    // One loop makes both arrows, with -1 for the previous page and 1 for the next. The handler
    // reads the offset at click time and adds its step, so from 2 the arrows lead to 1 and 3.
    for (int step : {-1, 1}) {
        auto* label = w::row(0);
        label->addWidget(w::icon(step < 0 ? "chevron.left" : "chevron.right.page", 11, FontWeight::semibold, Theme::ink), 0,
                         Qt::AlignCenter);
        auto* button = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                    [this, step] { state.calendarPageOffset = state.calendarPageOffset.get() + step; });
        button->setObjectName(step < 0 ? "calendarPrevious" : "calendarNext");
        button->setFixedSize(24, 24);
        pill->addWidget(button);
    }
    header->addWidget(w::panel(pill, w::plainSurface(&Theme::paper2, 8), 0, 0));
    ui::ChipPicker<CalendarViewScope> picker;
    picker.options = {CalendarViewScope::week, CalendarViewScope::month};
    picker.selection = scope;
    picker.title = [](const CalendarViewScope& s) { return std::string(toRaw(s)); };
    // calendarDays() interprets the offset together with the scope, so an offset reached in one
    // scope must not carry over to the other. Resetting it to 0 starts the new scope on its
    // current page.
    picker.onSelect = [this](const CalendarViewScope& s) {
        state.calendarScope = s;
        state.calendarPageOffset = 0;
    };
    // The picker itself is a local that ends with this function; make() copies the options and the
    // callback into the strip, so later taps still work.
    auto* chips = picker.make();
    chips->setObjectName("calendarScope");
    header->addWidget(chips);
    content->addLayout(header);

    if (scope == CalendarViewScope::week) {
        auto* strip = w::row(6);
        for (std::size_t i = 0; i < days.size(); ++i) {
            // The string lives for one pass of the loop. That is enough, since calendarDayCell()
            // reads it during the call and does not keep the pointer.
            const std::string letter(dashboard::dayLetters[i % 7]);
            strip->addWidget(calendarDayCell(days[i], &letter, false, meetings, now), 1);
        }
        content->addLayout(strip);
    } else {
        // In month scope the letters stand once above the grid, so the cells get a null letter.
        // This row uses the same spacing of 6 and the same equal stretch as the grid, which keeps
        // each letter over its column.
        auto* letters = w::row(6);
        for (const auto letter : dashboard::dayLetters) {
            auto* label = w::text(std::string(letter), 10, FontWeight::semibold, Theme::muted);
            label->setAlignment(Qt::AlignCenter);
            letters->addWidget(label, 1);
        }
        content->addLayout(letters);
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        // Seven cells to a row: index 9 lands in row 1, column 2, counting from 0.
        for (std::size_t i = 0; i < days.size(); ++i)
            grid->addWidget(calendarDayCell(days[i], nullptr, true, meetings, now), static_cast<int>(i / 7),
                            static_cast<int>(i % 7));
        // Equal stretch shares spare width evenly, whatever each column contains.
        for (int c = 0; c < 7; ++c) grid->setColumnStretch(c, 1);
        content->addLayout(grid);
    }

    auto* dayRow = w::row(12);
    dayRow->setContentsMargins(0, 2, 0, 0);
    auto* dayTitle = w::text(dashboard::selectedDayTitle(selected, now, calendar), 12, FontWeight::semibold);
    dayTitle->setObjectName("selectedDayTitle");
    dayRow->addWidget(dayTitle);
    dayRow->addStretch(1);
    // The legend must use the same two colours as the markers in calendarDayCell(), brand for
    // meetings and amber for due tasks.
    for (const auto& [color, legend] : {std::pair{&Theme::brand, "RDV"}, std::pair{&Theme::amber, "Échéance"}}) {
        auto* item = w::row(4);
        item->addWidget(w::dot(6, color));
        item->addWidget(w::text(legend, 10.5, FontWeight::regular, Theme::muted));
        dayRow->addLayout(item);
    }
    // Offered only while the model reports the calendar as not available; the meetings and tasks
    // already known are listed either way.
    if (!model.calendarOK.get()) {
        auto* connect = w::glassButton("Connecter l'agenda", false, true, [this] { actions.setup.openCalendarSettings(); });
        connect->setObjectName("calendarConnect");
        dayRow->addWidget(connect);
    }
    content->addLayout(dayRow);

    const auto dayMeetings = dashboard::meetingsOn(meetings, selected, calendar);
    const auto dayTasks = dashboard::tasksOn(model.tasks.get(), selected, calendar);
    if (dayMeetings.empty() && dayTasks.empty()) {
        auto* none = w::text("Aucun rendez-vous ni échéance ce jour.", 12.5, FontWeight::regular, Theme::muted);
        none->setObjectName("calendarEmpty");
        none->setContentsMargins(0, 4, 0, 4);
        content->addWidget(none);
    } else {
        auto* list = w::column(6);
        // Meetings come first and tasks after them; the two lists are not merged by time.
        for (const auto& meeting : dayMeetings) list->addWidget(agendaRow(meeting));
        for (const auto& item : dayTasks) list->addWidget(dueRow(item));
        content->addLayout(list);
    }
    auto* box = ui::glassCard(content, 16, 14);
    box->setObjectName("calendarCard");
    return box;
}

// Makes one day cell for either scope. The week passes a letter to show above the number; the
// month passes null and asks for the compact sizes. Selected takes precedence over today
// throughout, so when today is the selected day it gets the filled look rather than the soft one.
QWidget* DashboardCalendarCard::calendarDayCell(Clock::time_point day, const std::string* letter, bool compact,
                                                const std::vector<UpcomingMeeting>& meetings, Clock::time_point now) {
    const auto& calendar = env.calendar;
    const bool selected = dashboard::sameDay(day, state.selectedCalendarDate.get(), calendar);
    const bool today = dashboard::sameDay(day, now, calendar);
    const bool hasMeeting = !dashboard::meetingsOn(meetings, day, calendar).empty();
    const bool hasTask = !dashboard::tasksOn(model.tasks.get(), day, calendar).empty();
    auto* stack = w::column(compact ? 3 : 4);
    if (letter != nullptr) {
        auto* label = w::text(*letter, 10, FontWeight::semibold,
                              selected ? Theme::onBrand : today ? Theme::brand : Theme::muted, false, selected ? 0.85 : 1);
        label->setAlignment(Qt::AlignCenter);
        stack->addWidget(label);
    }
    // A calendar day converts to a number only through an explicit cast, and the cast also gives a
    // plain "5" without a leading zero.
    auto* number = w::text(std::to_string(static_cast<unsigned>(calendar.day(day).day())), compact ? 12.5 : 14,
                           selected || today ? FontWeight::bold : FontWeight::semibold,
                           selected ? Theme::onBrand : today ? Theme::brand : Theme::ink);
    number->setAlignment(Qt::AlignCenter);
    number->setObjectName("dayNumber");
    stack->addWidget(number);
    auto* markers = w::row(3);
    markers->addStretch(1);
    // On the selected cell both markers switch to the on-brand colour, because a brand dot would
    // vanish against the brand fill.
    if (hasMeeting) markers->addWidget(w::dot(5, selected ? &Theme::onBrand : &Theme::brand));
    if (hasTask) markers->addWidget(w::dot(5, selected ? &Theme::onBrand : &Theme::amber, selected ? 0.85 : 1));
    // A dot without a colour takes up the marker row's space, so cells with and without events
    // keep the same height.
    if (!hasMeeting && !hasTask) markers->addWidget(w::dot(5, nullptr));
    markers->addStretch(1);
    stack->addLayout(markers);
    const auto surface = selected ? w::plainSurface(&Theme::brand, 10, &Theme::brand)
                         : today  ? w::plainSurface(&Theme::brandSoft, 10, &Theme::brand, 1, 0.5)
                                  : w::plainSurface(&Theme::paper, 10);
    // The handler keeps its own copy of the time point. Its time of day does not matter, since
    // selections are compared with sameDay().
    auto* cell = w::pressable(stack, surface, 0, compact ? 6 : 8, [this, day] { state.selectedCalendarDate = day; });
    cell->setObjectName(selected ? "dayCellSelected" : today ? "dayCellToday" : "dayCell");
    // The properties expose which markers are shown, so that a lookup need not inspect the dots.
    cell->setProperty("meetingMarker", hasMeeting);
    cell->setProperty("taskMarker", hasTask);
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An explicit minimum overrides the one derived from the content, so seven columns can still
    // shrink in a narrow window.
    cell->setMinimumWidth(10);
    return cell;
}

// The button captures the meeting's id by value. The meeting belongs to a list local to build(),
// which is gone by the time anyone clicks.
QWidget* DashboardCalendarCard::agendaRow(const UpcomingMeeting& meeting) {
    auto* layout = w::row(12);
    auto* time = w::text(dashboard::shortTime(meeting.start, env.calendar), 12.5, FontWeight::bold, Theme::brand);
    // A fixed width for the time lines up the titles of successive rows.
    time->setFixedWidth(46);
    layout->addWidget(time);
    auto* texts = w::column(1);
    auto* title = w::text(meeting.title, 13, FontWeight::semibold);
    texts->addWidget(title);
    // The attendee line is limited to 2 and left out when empty, so a meeting without attendees
    // takes a single line of text.
    if (const auto people = dashboard::attendeeLine(meeting.attendees, 2); !people.empty())
        texts->addWidget(w::text(people, 11.5, FontWeight::regular, Theme::muted));
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    auto* prepare = w::glassButton("Préparer", false, true, [this, id = meeting.id] { actions.today.prepareMeeting(id); });
    prepare->setObjectName("agendaPrepare");
    layout->addWidget(prepare);
    auto* row = w::panel(layout, w::plainSurface(&Theme::paper, 10), 12, 8);
    row->setObjectName("agendaRow");
    return row;
}

// A task is identified by its call and its index within that call, so the button copies both
// rather than refer to the item, which does not outlive build().
QWidget* DashboardCalendarCard::dueRow(const BoardItem& item) {
    auto* layout = w::row(10);
    layout->addWidget(w::dot(7, &Theme::amber));
    layout->addWidget(w::text(item.task, 12.5, FontWeight::medium));
    if (!item.contact.empty()) layout->addWidget(w::text("· " + item.contact, 12, FontWeight::regular, Theme::muted));
    layout->addStretch(1);
    auto* done = w::glassButton("Fait", false, true,
                                [this, call = item.callID, index = item.index] { actions.calls.toggleTask(call, static_cast<int>(index)); });
    done->setObjectName("dueDone");
    layout->addWidget(done);
    auto* row = w::panel(layout, w::plainSurface(&Theme::paper, 9), 10, 7);
    row->setObjectName("dueRow");
    return row;
}

}  // namespace orvanta
