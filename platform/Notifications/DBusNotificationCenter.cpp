/*
 * Keeps scheduled notifications in memory and shows them over D-Bus from one private thread that
 * runs a GLib main loop. Public methods either post a closure to that thread or, for categories
 * and the two callbacks, store a value under the mutex, so the schedule and the connection need no
 * lock. An added request gets its fire time at once, waits in the schedule until the timer finds
 * it due, passes the filter and is sent to the service. The id the service returns is kept so that
 * a later button signal can be traced back to its request. The connection is opened on first need
 * and replaced once it is found closed.
 */
#include "platform/Notifications/DBusNotificationCenter.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvanta::platform::notifications {

namespace {

using Clock = std::chrono::system_clock;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The timer wakes at least this often, so a changed wall clock is noticed.
constexpr std::chrono::seconds kLongestSleep{30};

// A request waiting for its time. The trigger is resolved to an absolute wall-clock time once,
// when the request is added, and is not evaluated again.
struct Scheduled {
    Request request;
    Clock::time_point fireAt;
};

}  // namespace

// State split by thread: the fields down to `shown` belong to the bus thread and have no lock, the
// last three are guarded by `mutex`. Closures hold a raw pointer to this object, which works
// because the destructor joins the thread before letting go of it.
struct DBusNotificationCenter::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // Touched on the bus thread only.
    GDBusConnection* connection = nullptr;
    guint actionSubscription = 0;
    guint closedSubscription = 0;
    GSource* timer = nullptr;
    // Asked once per connection, since it depends on the server that answers there.
    bool bodyMarkup = false;
    std::vector<Scheduled> scheduled;
    // Requests by the id the server gave them, from a successful Notify until the server reports
    // the notification closed or the connection is dropped.
    std::map<guint32, Request> shown;

    // Shared with callers.
    std::mutex mutex;
    std::vector<Category> categories;
    ResponseHandler responseHandler;
    PresentationFilter presentationFilter;

    // Runs `work` on the bus thread.
    void post(std::function<void()> work) {
        // The closure lives on the heap because it usually runs after this call returns. GLib
        // calls the deleter both after a run and when the context is destroyed with the closure
        // still queued, so it is freed either way.
        auto* heap = new std::function<void()>(std::move(work));
        // On the bus thread this runs the work immediately, before returning; from another thread
        // it is queued. A handler that calls add() therefore changes the schedule in the middle of
        // whatever called the handler.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool ensureConnection() {
        // A lost bus is noticed here, at the next use, not when it happens. The old connection is
        // then cleared away before a new one is made.
        if (connection != nullptr && !g_dbus_connection_is_closed(connection)) return true;
        dropConnection();
        GError* error = nullptr;
        gchar* address = options.busAddress.empty()
                             ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                             : g_strdup(options.busAddress.c_str());
        if (address == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // This connection is private to the object, so dropping it disturbs no other user of the
        // bus in the process.
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (connection == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // Losing the bus must not end the whole program.
        g_dbus_connection_set_exit_on_close(connection, false);
        // Signals are delivered to the context that is the thread default at this moment, so this
        // has to run on the bus thread. No sender is given, which is why the handlers must check
        // ids themselves.
        actionSubscription = g_dbus_connection_signal_subscribe(connection, nullptr, kInterface, "ActionInvoked", kPath,
                                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onAction,
                                                                this, nullptr);
        closedSubscription = g_dbus_connection_signal_subscribe(connection, nullptr, kInterface, "NotificationClosed",
                                                                kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onClosed,
                                                                this, nullptr);
        // Needs `connection` already set, as the query goes through call().
        bodyMarkup = hasCapability("body-markup");
        return true;
    }

    void dropConnection() {
        if (connection == nullptr) return;
        if (actionSubscription != 0) g_dbus_connection_signal_unsubscribe(connection, actionSubscription);
        if (closedSubscription != 0) g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
        actionSubscription = closedSubscription = 0;
        g_object_unref(connection);
        connection = nullptr;
        // Ids recorded on the old connection are forgotten, so a signal arriving on the next one
        // cannot match them.
        shown.clear();
    }

    // Blocks the bus thread for up to `callTimeout`; timers, signals and posted work wait
    // meanwhile. An error, a timeout or a reply of another type all come back as null, and a
    // non-null reply must be unreferenced by the caller.
    GVariant* call(const char* method, GVariant* parameters, const GVariantType* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kService, kPath, kInterface, method, parameters,
                                                      replyType, G_DBUS_CALL_FLAGS_NONE,
                                                      static_cast<gint>(options.callTimeout.count()), nullptr, &error);
        g_clear_error(&error);
        return reply;
    }

    bool hasCapability(const char* capability) {
        GVariant* reply = call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
        if (reply == nullptr) return false;
        bool found = false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_loop(iter, "&s", &name))
            if (g_strcmp0(name, capability) == 0) found = true;
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return found;
    }

    // Having a connection is not enough: the bus can be up with no notification service on it, so
    // a real call is made.
    bool serverAnswers() {
        if (!ensureConnection()) return false;
        GVariant* reply = call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }

    void show(const Request& request) {
        PresentationFilter filter;
        std::vector<Action> actions;
        {
            // The filter is copied and called after the lock is released, so it may itself call
            // the setters. Categories are looked up now rather than in add(), so ones registered
            // after the request was added still count. If two share an identifier, the last one
            // wins.
            std::lock_guard lock(mutex);
            filter = presentationFilter;
            for (const Category& category : categories)
                if (!request.content.categoryIdentifier.empty() &&
                    category.identifier == request.content.categoryIdentifier)
                    actions = category.actions;
        }
        // A refused request is dropped, not postponed: rearm() has already taken it off the
        // schedule. Filtering first also spares the bus traffic.
        if (filter && !filter(request)) return;
        if (!ensureConnection()) return;

        // The protocol wants one flat list alternating key and label, so one category action gives
        // four strings: the default key, its label, the action's identifier, its title. The keys
        // are what onAction() gets back.
        GVariantBuilder actionList;
        g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actionList, "s", std::string(defaultActionIdentifier).c_str());
        g_variant_builder_add(&actionList, "s", options.defaultActionLabel.c_str());
        for (const Action& action : actions) {
            g_variant_builder_add(&actionList, "s", action.identifier.c_str());
            g_variant_builder_add(&actionList, "s", action.title.c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (request.content.sound)
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
        if (!options.desktopEntry.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options.desktopEntry.c_str()));

        // A server that reads markup in the body would otherwise take a
        // meeting title's "<" or "&" as markup of its own.
        gchar* body = bodyMarkup ? g_markup_escape_text(request.content.body.c_str(), -1)
                                 : g_strdup(request.content.body.c_str());
        // The 0 asks for a new notification instead of replacing one, and -1 leaves the display
        // time to the server. g_variant_new() consumes both builders, so they need no clearing.
        GVariant* reply = call("Notify",
                               g_variant_new("(susssasa{sv}i)", options.applicationName.c_str(), 0u, "",
                                             request.content.title.c_str(), body, &actionList, &hints, -1),
                               G_VARIANT_TYPE("(u)"));
        g_free(body);
        if (reply == nullptr) return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // Signals are dispatched by the loop, which is not running during the blocking call. A
        // click that comes right after the reply is thus handled only once the id is recorded
        // here.
        shown[id] = request;
    }

    static void onAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The type is checked first because g_variant_get() requires a matching format.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        // The signal can concern notifications of other programs; an id not recorded here is
        // ignored.
        const auto it = self->shown.find(id);
        if (it == self->shown.end()) return;
        Response response{it->second.identifier, key, it->second.content.userInfo};
        ResponseHandler handler;
        {
            std::lock_guard lock(self->mutex);
            // Copied out so the handler runs without the lock and may replace itself.
            handler = self->responseHandler;
        }
        if (handler) handler(response);
    }

    static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->shown.erase(id);
    }

    // Shows what is due, then sleeps until the next request falls due.
    void cancelTimer() {
        if (timer == nullptr) return;
        // Destroying detaches the source from the context; the unref then gives up the reference
        // held since its creation.
        g_source_destroy(timer);
        g_source_unref(timer);
        timer = nullptr;
    }

    // A handler called while showing may add or remove requests (and so
    // re-arm the timer itself): the timer is set only after that.
    void rearm() {
        const auto now = Clock::now();
        // Due requests are moved out before any is shown. Showing can re-enter this method through
        // the filter, which would invalidate an iterator into `scheduled`.
        std::vector<Request> due;
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (it->fireAt <= now) {
                due.push_back(std::move(it->request));
                it = scheduled.erase(it);
            } else {
                ++it;
            }
        }
        for (const Request& request : due) show(request);
        cancelTimer();
        if (scheduled.empty()) return;

        auto next = std::min_element(scheduled.begin(), scheduled.end(),
                                     [](const Scheduled& a, const Scheduled& b) { return a.fireAt < b.fireAt; })
                        ->fireAt;
        // Rounding up keeps the timer from waking just before the due time: 1.2 ms left becomes 2
        // ms. A request 45 s away first gives a 30 s sleep, after which nothing is due and the
        // remaining 15 s are set. A time that passed while others were shown gives 0.
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()),
                                     std::chrono::milliseconds(0), std::chrono::milliseconds(kLongestSleep));
        timer = g_timeout_source_new(static_cast<guint>(wait.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                // The reference is dropped and the field cleared before rearm(), which would
                // otherwise cancel the source now being dispatched. Returning G_SOURCE_REMOVE lets
                // the context discard it.
                g_source_unref(self->timer);
                self->timer = nullptr;
                self->rearm();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context);
    }
};

DBusNotificationCenter::DBusNotificationCenter() : DBusNotificationCenter(Options{}) {}

DBusNotificationCenter::DBusNotificationCenter(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, false);
    std::mutex started;
    std::condition_variable ready;
    bool running = false;
    impl_->thread = std::thread([impl = impl_.get(), &started, &ready, &running] {
        // Makes this thread the owner of the context, which lets post() run work directly here and
        // routes D-Bus signals to this loop.
        g_main_context_push_thread_default(impl->context);
        {
            std::lock_guard lock(started);
            running = true;
        }
        ready.notify_one();
        g_main_loop_run(impl->loop);
        // Timer and connection are released on the thread that used them, while its context is
        // still the default.
        impl->cancelTimer();
        impl->dropConnection();
        g_main_context_pop_thread_default(impl->context);
    });
    std::unique_lock lock(started);
    ready.wait(lock, [&] { return running; });
}

DBusNotificationCenter::~DBusNotificationCenter() {
    // Asked from inside the loop, so a quit cannot come before it runs.
    impl_->post([loop = impl_->loop] { g_main_loop_quit(loop); });
    // The object must not be destroyed from one of its own handlers, since a thread cannot join
    // itself. After the join nothing else uses the raw pointers.
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    // Work still queued is dropped with the context, without running.
    g_main_context_unref(impl_->context);
}

std::optional<Clock::time_point> DBusNotificationCenter::fireTime(const Trigger& trigger, Clock::time_point now,
                                                                  const Calendar& calendar) {
    if (const auto* interval = std::get_if<IntervalTrigger>(&trigger)) {
        // Written as a negation so that NaN is refused along with zero and negatives. The upper
        // bound keeps the conversion to clock ticks from overflowing: with nanosecond ticks, 1e9 s
        // is 1e18, well inside 64 bits.
        if (!(interval->seconds > 0) || !std::isfinite(interval->seconds) || interval->seconds > 1e9)
            return std::nullopt;
        return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval->seconds));
    }
    const auto& date = std::get<CalendarTrigger>(trigger);
    const auto at = calendar.localTime(date.year, date.month, date.day, date.hour, date.minute, 0);
    // Seconds are taken as 0 and the time must lie strictly ahead, so a 10:30 trigger added at
    // 10:30:20 that day gives nothing.
    if (!at || *at <= now) return std::nullopt;
    return at;
}

void DBusNotificationCenter::requestAuthorization(AuthorizationOptions, std::function<void(bool)> done) {
    // The requested options play no part in the answer. `done` runs on the bus thread, and not at
    // all if the object is destroyed while this is still queued.
    impl_->post([impl = impl_.get(), done = std::move(done)] {
        const bool granted = impl->serverAnswers();
        if (done) done(granted);
    });
}

void DBusNotificationCenter::setCategories(std::vector<Category> categories) {
    std::lock_guard lock(impl_->mutex);
    impl_->categories = std::move(categories);
}

void DBusNotificationCenter::add(Request request) {
    // Computed on the caller's thread, so an interval counts from this call even if the bus thread
    // is busy.
    const auto at = fireTime(request.trigger, Clock::now(), Calendar::current());
    impl_->post([impl = impl_.get(), request = std::move(request), at]() mutable {
        // An identifier is pending at most once: a new request replaces the old one. This happens
        // even when the new trigger never fires, so such an add just cancels its predecessor.
        std::erase_if(impl->scheduled, [&](const Scheduled& s) { return s.request.identifier == request.identifier; });
        if (at) impl->scheduled.push_back(Scheduled{std::move(request), *at});
        impl->rearm();
    });
}

void DBusNotificationCenter::getPendingRequests(std::function<void(std::vector<Request>)> done) {
    // Going through the same queue means that requests added earlier by the calling thread are
    // already in the list, unless they were due and have been taken off.
    impl_->post([impl = impl_.get(), done = std::move(done)] {
        std::vector<Request> out;
        for (const Scheduled& s : impl->scheduled) out.push_back(s.request);
        if (done) done(std::move(out));
    });
}

void DBusNotificationCenter::removePendingRequests(const std::vector<std::string>& identifiers) {
    // The identifiers are copied because the closure outlives the call. Notifications already on
    // screen are not withdrawn; only waiting ones are removed, and the timer is set again for what
    // remains.
    impl_->post([impl = impl_.get(), identifiers] {
        std::erase_if(impl->scheduled, [&](const Scheduled& s) {
            return std::find(identifiers.begin(), identifiers.end(), s.request.identifier) != identifiers.end();
        });
        impl->rearm();
    });
}

void DBusNotificationCenter::setResponseHandler(ResponseHandler handler) {
    // onAction() works on a copy, so the previous handler may still be finishing a call when this
    // returns.
    std::lock_guard lock(impl_->mutex);
    impl_->responseHandler = std::move(handler);
}

void DBusNotificationCenter::setPresentationFilter(PresentationFilter filter) {
    std::lock_guard lock(impl_->mutex);
    impl_->presentationFilter = std::move(filter);
}

}  // namespace orvanta::platform::notifications
