#include "platform/EventStore/EdsEventStore.hpp"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/Files/Files.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta::platform::events {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

struct ObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// The sync calls of the store run their signals on the calling thread's
// default context; a context of our own keeps them off whatever the caller runs.
class PrivateContext {
public:
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    GMainContext* context_;
};

std::string takeMessage(GError* error, const char* fallback) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

Ref<ESourceRegistry> openRegistry() {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (registry == nullptr)
        throw EventStoreError("le calendrier du système ne répond pas : " + takeMessage(error, "registre absent"));
    return Ref<ESourceRegistry>(registry);
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string withoutMailto(const std::string& url) {
    const std::string lower = lowerAscii(url);
    return lower.starts_with("mailto:") ? lower.substr(7) : lower;
}

std::set<std::string> identityAddresses(ESourceRegistry* registry) {
    std::set<std::string> out;
    GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* item = sources; item != nullptr; item = item->next) {
        auto* extension = static_cast<ESourceMailIdentity*>(
            e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        const gchar* address = e_source_mail_identity_get_address(extension);
        if (address != nullptr && *address != '\0') out.insert(lowerAscii(address));
    }
    g_list_free_full(sources, g_object_unref);
    return out;
}

TimePoint toTimePoint(const ICalTime* time, ICalTimezone* fallback) {
    ICalTimezone* zone = i_cal_time_get_timezone(time);
    const time_t seconds = i_cal_time_as_timet_with_zone(time, zone != nullptr ? zone : fallback);
    return std::chrono::system_clock::from_time_t(seconds);
}

EventStatus statusOf(ICalComponent* component) {
    switch (i_cal_component_get_status(component)) {
        case I_CAL_STATUS_CANCELLED: return EventStatus::cancelled;
        case I_CAL_STATUS_TENTATIVE: return EventStatus::tentative;
        case I_CAL_STATUS_CONFIRMED: return EventStatus::confirmed;
        default: return EventStatus::none;
    }
}

std::vector<Participant> attendeesOf(ICalComponent* component, const std::set<std::string>& own) {
    std::vector<Participant> out;
    for (ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY);
         property != nullptr; property = i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
        Participant participant;
        const gchar* value = i_cal_property_get_attendee(property);
        participant.url = value != nullptr ? value : "";
        // The scheme in lower case, as addresses are given everywhere else.
        if (lowerAscii(participant.url.substr(0, 7)) == "mailto:") participant.url.replace(0, 7, "mailto:");
        if (ICalParameter* cn = i_cal_property_get_first_parameter(property, I_CAL_CN_PARAMETER)) {
            if (const gchar* name = i_cal_parameter_get_cn(cn)) participant.name = name;
            g_object_unref(cn);
        }
        participant.isCurrentUser = own.contains(withoutMailto(participant.url));
        out.push_back(std::move(participant));
        g_object_unref(property);
    }
    return out;
}

struct Collector {
    std::vector<Event>* events;
    const std::set<std::string>* own;
    ICalTimezone* zone;
};

gboolean collect(ICalComponent* component, ICalTime* instanceStart, ICalTime* instanceEnd, gpointer data,
                 GCancellable*, GError**) {
    const auto& collector = *static_cast<Collector*>(data);
    Event event;
    if (const gchar* uid = i_cal_component_get_uid(component)) event.identifier = uid;
    if (const gchar* summary = i_cal_component_get_summary(component)) event.title = summary;
    event.isAllDay = i_cal_time_is_date(instanceStart) != 0;
    event.start = toTimePoint(instanceStart, collector.zone);
    event.end = instanceEnd != nullptr ? toTimePoint(instanceEnd, collector.zone) : event.start;
    event.status = statusOf(component);
    if (const gchar* description = i_cal_component_get_description(component)) event.notes = description;
    event.attendees = attendeesOf(component, *collector.own);
    collector.events->push_back(std::move(event));
    return true;
}

}  // namespace

EdsEventStore::EdsEventStore(Preferences& preferences) : EdsEventStore(preferences, Options{}) {}

EdsEventStore::EdsEventStore(Preferences& preferences, Options options)
    : preferences_(preferences), options_(options) {}

AuthorizationStatus EdsEventStore::authorizationStatus() const {
    return granted_ || preferences_.boolean(accessKey).value_or(false) ? AuthorizationStatus::fullAccess
                                                                       : AuthorizationStatus::notDetermined;
}

bool EdsEventStore::requestFullAccess() {
    PrivateContext context;
    openRegistry();
    granted_ = true;
    try {
        preferences_.setBool(accessKey, true);
    } catch (const files::FileError&) {
        // Not written (a full disk): asked again at the next start.
    }
    return true;
}

std::vector<Event> EdsEventStore::events(TimePoint start, TimePoint end) {
    std::vector<Event> out;
    if (authorizationStatus() != AuthorizationStatus::fullAccess || end <= start) return out;
    PrivateContext context;
    const Ref<ESourceRegistry> registry = openRegistry();
    const std::set<std::string> identities = identityAddresses(registry.get());

    // Floating times are the user's wall clock.
    const std::string zoneId = Calendar::current().timeZoneId();
    ICalTimezone* localZone = i_cal_timezone_get_builtin_timezone(zoneId.c_str());
    if (localZone == nullptr) localZone = i_cal_timezone_get_utc_timezone();

    const time_t from = std::chrono::system_clock::to_time_t(start);
    const time_t to = std::chrono::system_clock::to_time_t(end);
    GList* sources = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
    struct SourceList {
        GList* list;
        ~SourceList() { g_list_free_full(list, g_object_unref); }
    } owned{sources};
    for (GList* item = sources; item != nullptr; item = item->next) {
        GError* error = nullptr;
        EClient* client = e_cal_client_connect_sync(E_SOURCE(item->data), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                    options_.connectTimeout
                                                        ? static_cast<guint32>(options_.connectTimeout->count())
                                                        : static_cast<guint32>(-1),
                                                    nullptr, &error);
        if (client == nullptr) {
            // One calendar that cannot be opened (an account offline) does not hide the others.
            g_clear_error(&error);
            continue;
        }
        const Ref<EClient> owner(client);
        std::set<std::string> own = identities;
        gchar* address = nullptr;
        if (e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, nullptr,
                                               nullptr) &&
            address != nullptr && *address != '\0')
            own.insert(lowerAscii(address));
        g_free(address);

        e_cal_client_set_default_timezone(E_CAL_CLIENT(client), localZone);
        std::vector<Event> found;
        Collector collector{&found, &own, localZone};
        e_cal_client_generate_instances_sync(E_CAL_CLIENT(client), from, to, nullptr, &collect, &collector);
        std::stable_sort(found.begin(), found.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return out;
}

}  // namespace orvanta::platform::events
