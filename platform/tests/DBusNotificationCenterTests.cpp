/*
 * Runs DBusNotificationCenter against a fake desktop on a private session bus. A test adds a
 * request, the center waits for its trigger and calls Notify, and RecordingNotificationServer
 * stores the call on its own GLib thread, where the test collects it with received(). Clicks
 * travel the other way, as ActionInvoked signals that the center turns into responses. Answers
 * arrive on other threads, so Later and received() wait for them under a mutex, for at most kWait.
 * Desktop ties bus, server and center together in the order they depend on each other.
 */
#include "platform/Notifications/DBusNotificationCenter.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/PrivateSessionBus.hpp"

namespace dBusNotificationCenterTests {

using namespace std::chrono;
namespace notifications = orvanta::platform::notifications;
using notifications::DBusNotificationCenter;

namespace {

constexpr auto kWait = seconds{20};  // a bound for things that happen at once; never reached when all is well

// GDBus checks incoming calls against this description before they reach onCall, which can
// therefore unpack the Notify arguments without testing their types. A method or argument missing
// here is refused by GDBus itself.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification service on the test's bus that records what it is sent and
// plays the user's clicks.
class RecordingNotificationServer {
public:
    // One Notify call, held as owned copies because the strings in the message do not outlive the
    // call.
    struct Received {
        std::uint32_t id = 0;
        std::string application;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        // Hints of other types are left out, so a comparison with the whole map says nothing about
        // them.
        std::map<std::string, std::string> hints;  // string hints
    };

    // Returns only when the service can be found on the bus. The thread connects, registers the
    // object and asks for the name, then sets ready. Waiting for that also keeps the referenced
    // promise alive while the thread uses it, and makes connection_ visible to the test thread.
    RecordingNotificationServer(const std::string& address, std::vector<std::string> capabilities)
        : capabilities_(std::move(capabilities)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, false);
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            // GDBus delivers method calls to the context that is the thread's default at
            // registration. Pushing this one first makes onCall run on this thread, inside the
            // loop below.
            g_main_context_push_thread_default(context_);
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&RecordingNotificationServer::onCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            // The registration keeps its own reference to the interface description, so the parsed
            // node can go.
            g_dbus_node_info_unref(node);
            // The object is registered before the name is requested, so whoever finds the name
            // also finds something that answers.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            ready.set_value();
            g_main_loop_run(loop_);
            g_object_unref(connection_);
            g_main_context_pop_thread_default(context_);
        });
        started.wait();
    }

    ~RecordingNotificationServer() {
        // The quit runs through the loop's own context. Only after the join are the loop and the
        // context released, since the thread uses both until it ends.
        g_main_context_invoke(
            context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Waits until `count` notifications have arrived (or the bound passes).
    std::vector<Received> received(std::size_t count = 0) {
        // With the default count of 0 the condition already holds, so the call is an immediate
        // snapshot. After a timeout it returns what there is, which is why tests assert the size
        // before they index.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
        return received_;
    }

    // Plays a click by broadcasting the signal, with no particular receiver. Called from the test
    // thread, which GDBusConnection allows.
    void invokeAction(std::uint32_t id, const std::string& key) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, key.c_str()), nullptr);
    }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<RecordingNotificationServer*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& c : self->capabilities_) g_variant_builder_add(&list, "s", c.c_str());
            // The "as" format consumes the builder, and the invocation takes over the floating
            // result, so neither is freed here.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "tests", "1", "1.2"));
        } else if (name == "Notify") {
            Received r;
            const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            gint32 timeout = 0;
            // The "&s" formats borrow text from parameters without copying, whereas the array and
            // the dictionary each yield a new iterator that must be freed below.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            r.application = application;
            r.summary = summary;
            r.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_loop(actions, "&s", &action)) r.actions.emplace_back(action);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // g_variant_iter_loop releases the previous value at each step, and the last one when
            // it ends; leaving the loop early would leak a value.
            while (g_variant_iter_loop(hints, "{&sv}", &key, &value))
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) r.hints[key] = g_variant_get_string(value, nullptr);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            {
                std::lock_guard lock(self->mutex_);
                // Ids start at 1, because the notification specification never uses 0 for a shown
                // notification.
                r.id = ++self->lastId_;
                self->received_.push_back(r);
            }
            self->changed_.notify_all();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
        } else {
            // Only CloseNotification can get here, the one other method in the description, and it
            // returns nothing.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::vector<std::string> capabilities_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::uint32_t lastId_ = 0;
};

// Results that come back on the center's thread.
template <typename T>
class Later {
public:
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }
        ready_.notify_all();
    }
    std::optional<T> get() {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, kWait, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

bool authorize(notifications::NotificationCenter& center) {
    Later<bool> granted;
    center.requestAuthorization({.alert = true, .sound = true}, [&](bool g) { granted.set(g); });
    // No answer in time counts as not granted.
    return granted.get().value_or(false);
}

std::vector<std::string> pendingIds(notifications::NotificationCenter& center) {
    Later<std::vector<std::string>> ids;
    center.getPendingRequests([&](std::vector<notifications::Request> pending) {
        std::vector<std::string> out;
        for (const auto& r : pending) out.push_back(r.identifier);
        // Sorted so that comparisons do not depend on the order in which the center lists its
        // requests.
        std::sort(out.begin(), out.end());
        ids.set(out);
    });
    // The placeholder keeps a missing answer from passing for an empty list, which one test
    // expects.
    return ids.get().value_or(std::vector<std::string>{"(no answer)"});
}

// Builds a request that falls due after a fraction of a second, so tests see it delivered without
// a long wait. Its category is the one Desktop registers, which gives it a button.
notifications::Request soon(std::string id, std::string body = "Dans 10 minutes", double seconds = 0.2) {
    notifications::Request r;
    r.identifier = std::move(id);
    r.content.title = "Point Nordel";
    r.content.body = std::move(body);
    r.content.categoryIdentifier = "ORVA_BRIEF";
    r.content.userInfo = {{"meeting", "m1"}};
    r.trigger = notifications::IntervalTrigger{seconds};
    return r;
}

notifications::Request nextYear(std::string id) {
    notifications::Request r = soon(std::move(id));
    const auto now = orvanta::platform::Calendar::current().dateTime(system_clock::now());
    // Even on 31 December this lies about two weeks ahead, so the request stays pending for the
    // whole test.
    r.trigger = notifications::CalendarTrigger{now.year + 1, 1, 15, 9, 0};
    return r;
}

// Member order matters: server and center are built from the bus address, and destruction runs
// backwards, so the center goes first and the bus last.
struct Desktop {
    explicit Desktop(std::vector<std::string> capabilities = {"actions", "body", "sound"})
        : server(bus.address(), std::move(capabilities)),
          center(DBusNotificationCenter::Options{.busAddress = bus.address()}) {
        center.setCategories({{"ORVA_BRIEF", {{"prepare", "Préparer la fiche", true}}}});
    }
    orvanta::testing::PrivateSessionBus bus;
    RecordingNotificationServer server;
    DBusNotificationCenter center;
};

}  // namespace

TEST(DBusNotificationCenter, FireTimesFollowTheTrigger) {
    const auto paris = orvanta::platform::Calendar::inTimeZone("Europe/Paris");
    // Half a minute past nine, so that a trigger for 9:00 is already 30 seconds late and one for
    // 9:01 is 30 seconds ahead.
    const auto now = *paris.localTime(2025, 3, 10, 9, 0, 30);
    struct Case {
        notifications::Trigger trigger;
        std::optional<system_clock::time_point> expected;
    };
    const Case cases[] = {
        {notifications::IntervalTrigger{5}, now + seconds{5}},
        {notifications::IntervalTrigger{0}, std::nullopt},
        {notifications::IntervalTrigger{-1}, std::nullopt},
        {notifications::CalendarTrigger{2025, 3, 10, 9, 1}, *paris.localTime(2025, 3, 10, 9, 1, 0)},
        {notifications::CalendarTrigger{2025, 3, 10, 9, 0}, std::nullopt},  // this minute has begun
        {notifications::CalendarTrigger{2025, 3, 9, 9, 30}, std::nullopt},
        {notifications::CalendarTrigger{2025, 2, 30, 9, 30}, std::nullopt},
        {notifications::CalendarTrigger{2025, 3, 30, 2, 30}, *paris.localTime(2025, 3, 30, 3, 30, 0)},
    };
    // The last case falls in the hour that Paris skips on 30 March 2025, when 2:00 becomes 3:00:
    // 2:30 does not exist and moves to 3:30. 30 February, in contrast, is no date at all and gives
    // no fire time.
    for (const Case& c : cases) EXPECT_EQ(DBusNotificationCenter::fireTime(c.trigger, now, paris), c.expected);
}

TEST(DBusNotificationCenter, AuthorisationNeedsANotificationService) {
    Desktop with;
    EXPECT_TRUE(authorize(with.center));

    // Two ways to have no service: a bus on which nobody owns the name, and an address where no
    // bus listens. The limit of 2 seconds is well inside kWait, so the center can still give its
    // own answer.
    orvanta::testing::PrivateSessionBus emptyBus;
    DBusNotificationCenter alone(DBusNotificationCenter::Options{.busAddress = emptyBus.address(),
                                                                 .callTimeout = milliseconds{2000}});
    EXPECT_FALSE(authorize(alone));
    DBusNotificationCenter noBus(DBusNotificationCenter::Options{.busAddress = "unix:path=/nonexistent/bus"});
    EXPECT_FALSE(authorize(noBus));
}

TEST(DBusNotificationCenter, ShowsDueRequestsWithTheirCategorysButtons) {
    Desktop s;
    s.center.add(soon("orva.meeting.m1"));
    const auto received = s.server.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].application, "Orvanta");
    EXPECT_EQ(received[0].summary, "Point Nordel");
    EXPECT_EQ(received[0].body, "Dans 10 minutes");
    EXPECT_EQ(received[0].actions,
              (std::vector<std::string>{"default", "Ouvrir", "prepare", "Préparer la fiche"}));
    EXPECT_EQ(received[0].hints, (std::map<std::string, std::string>{{"desktop-entry", "orvanta"},
                                                                     {"sound-name", "message-new-instant"}}));
    EXPECT_TRUE(pendingIds(s.center).empty());  // delivered, no longer pending

    // Without a category: only the click on the notification; without sound: no sound hint.
    auto plain = soon("orva.digest.1");
    plain.content.categoryIdentifier.clear();
    plain.content.sound = false;
    s.center.add(plain);
    // The server keeps everything it received, so the second notification is awaited as a total of
    // two and found at index 1.
    const auto second = s.server.received(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].actions, (std::vector<std::string>{"default", "Ouvrir"}));
    EXPECT_FALSE(second[1].hints.contains("sound-name"));
}

TEST(DBusNotificationCenter, KeepsPendingRequestsByIdentifier) {
    Desktop s;
    s.center.add(nextYear("orva.meeting.a"));
    s.center.add(nextYear("orva.meeting.b"));
    s.center.add(nextYear("orva.meeting.a"));  // replaces
    auto past = soon("orva.meeting.past");
    past.trigger = notifications::CalendarTrigger{2001, 1, 1, 9, 0};
    s.center.add(past);  // never fires, so never pending
    EXPECT_EQ(pendingIds(s.center), (std::vector<std::string>{"orva.meeting.a", "orva.meeting.b"}));
    s.center.removePendingRequests({"orva.meeting.a", "unknown"});
    EXPECT_EQ(pendingIds(s.center), std::vector<std::string>{"orva.meeting.b"});

    // A request removed before it falls due is never shown.
    s.center.add(soon("orva.mail.x", "x", 0.5));
    s.center.removePendingRequests({"orva.mail.x"});
    s.center.add(soon("orva.mail.y", "y", 0.6));
    // Had x survived its removal, it would have been due 0.1 seconds before y and so come first.
    // The extra 300 ms leave time for a late one before the count is checked.
    const auto received = s.server.received(1);
    std::this_thread::sleep_for(milliseconds{300});
    ASSERT_EQ(s.server.received().size(), 1u);
    EXPECT_EQ(received[0].body, "y");
}

TEST(DBusNotificationCenter, ClicksAndButtonsComeBackAsResponses) {
    Desktop s;
    Later<notifications::Response> answer;
    // Set before the request is added, so that no click can come without a handler.
    s.center.setResponseHandler([&](const notifications::Response& r) { answer.set(r); });
    s.center.add(soon("orva.meeting.m1"));
    const auto received = s.server.received(1);
    ASSERT_EQ(received.size(), 1u);
    // The signal carries only the server's id and the action key, so the identifier and userInfo
    // in the response must come from what the center remembered for that id.
    s.server.invokeAction(received[0].id, "prepare");
    const auto response = answer.get();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, (notifications::Response{"orva.meeting.m1", "prepare", {{"meeting", "m1"}}}));
}

TEST(DBusNotificationCenter, AFilterCanKeepANotificationOffScreen) {
    Desktop s;
    s.center.setPresentationFilter([](const notifications::Request& r) { return r.identifier != "hidden"; });
    // Due before the shown one, so if the filter let it through it would arrive first and the body
    // check would fail.
    s.center.add(soon("hidden", "caché", 0.1));
    s.center.add(soon("shown", "montré", 0.3));
    const auto received = s.server.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, "montré");
}

TEST(DBusNotificationCenter, BodiesAreEscapedForServersThatReadMarkup) {
    for (bool markup : {true, false}) {
        // Each turn needs a fresh desktop because the server's capabilities are fixed when it is
        // built. Without "body-markup" the text must go out unchanged, or users would read "&amp;"
        // on screen.
        Desktop s(markup ? std::vector<std::string>{"actions", "body", "body-markup"}
                       : std::vector<std::string>{"actions", "body"});
        s.center.add(soon("x", "Dans 10 minutes · <b>Léa</b> & Paul"));
        const auto received = s.server.received(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].body, markup ? "Dans 10 minutes · &lt;b&gt;Léa&lt;/b&gt; &amp; Paul"
                                           : "Dans 10 minutes · <b>Léa</b> & Paul");
    }
}

}  // namespace dBusNotificationCenterTests
