#include "platform/Keychain/KeychainBackend.hpp"

#include <libsecret/secret.h>

#include <cstdlib>

namespace orvanta::platform {

namespace {

// Our own schema: only items written by this program match it.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.orvanta.app.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// The attribute table borrows the two strings, which outlive every call below.
class Attributes {
public:
    Attributes(std::string_view service, std::string_view account) : service_(service), account_(account) {
        table_ = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

private:
    std::string service_;
    std::string account_;
    GHashTable* table_;
};

// Error details are dropped on purpose: the texts may quote attributes, and
// callers only need the outcome.
KeychainStatus statusOf(GError* error) {
    if (!error) return KeychainStatus::success;
    const bool gone = error->domain == G_DBUS_ERROR &&
                      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                       error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_SERVER);
    // A collection still locked after the unlock prompt: the user dismissed it.
    const bool dismissed = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (gone) return KeychainStatus::unavailable;
    return dismissed ? KeychainStatus::cancelled : KeychainStatus::failed;
}

KeychainStatus store(std::string_view service, std::string_view account, std::string_view data) {
    Attributes attributes(service, account);
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    // A dismissed prompt ends with nothing stored: with no error (unlocking),
    // or, when the user declined to create the default keyring, with the
    // service saying that collection's object does not exist.
    if (!stored && !error) return KeychainStatus::cancelled;
    if (error && error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) {
        g_error_free(error);
        return KeychainStatus::cancelled;
    }
    return statusOf(error);
}

}  // namespace

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::connect() {
    // Without an explicit session bus, the bus library would try to launch one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    GError* error = nullptr;
    // Loading the collections makes the service answer at least once.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) {
        if (error) g_error_free(error);
        return nullptr;
    }
    g_object_unref(service);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain());
}

KeychainRead SecretServiceKeychain::read(std::string_view service, std::string_view account) {
    Attributes attributes(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &error);
    if (!value) {
        if (error) return {statusOf(error), std::nullopt};
        return {KeychainStatus::notFound, std::nullopt};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    KeychainRead result{KeychainStatus::success, std::string(bytes ? bytes : "", bytes ? length : 0)};
    secret_value_unref(value);
    if (error) g_error_free(error);
    return result;
}

KeychainStatus SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                             std::string_view data) {
    // The secret service replaces an item with the same attributes, so an
    // update is a store once the item is known to exist.
    KeychainRead existing = read(service, account);
    if (existing.status != KeychainStatus::success) return existing.status;
    return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::add(std::string_view service, std::string_view account, std::string_view data) {
    return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    Attributes attributes(service, account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    if (error) return statusOf(error);
    return removed ? KeychainStatus::success : KeychainStatus::notFound;
}

}  // namespace orvanta::platform
