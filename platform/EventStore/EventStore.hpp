#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::events {

// The user's own calendars as the desktop keeps them: whether the program may
// read them, and the events of a time span.

enum class AuthorizationStatus { notDetermined, restricted, denied, fullAccess, writeOnly };

enum class EventStatus { none, confirmed, tentative, cancelled };

struct Participant {
    std::optional<std::string> name;
    std::string url;  // as the calendar gives it, usually "mailto:…"
    bool isCurrentUser = false;
    bool operator==(const Participant&) const = default;
};

// One event, or one occurrence of a repeating event (each with its own start).
struct Event {
    std::optional<std::string> identifier;  // shared by the occurrences of a series
    std::optional<std::string> title;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    bool isAllDay = false;
    EventStatus status = EventStatus::none;
    std::optional<std::string> notes;
    std::vector<Participant> attendees;
    bool operator==(const Event&) const = default;
};

// The calendar store could not be reached or refused the request.
class EventStoreError : public std::exception {
public:
    explicit EventStoreError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Every function blocks; call it off the user-interface thread.
class EventStore {
public:
    virtual ~EventStore() = default;

    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks for the right to read every calendar; true when granted. Throws
    // EventStoreError when the store cannot be asked.
    virtual bool requestFullAccess() = 0;
    // The events of every calendar that overlap [start, end), each
    // occurrence of a series on its own, in the store's order. Empty without
    // full access. Throws EventStoreError when the store cannot be read.
    virtual std::vector<Event> events(std::chrono::system_clock::time_point start,
                                      std::chrono::system_clock::time_point end) = 0;

protected:
    EventStore() = default;
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;
};

}  // namespace orvanta::platform::events
