/*
 * Keeps the desktop portal's colour-scheme preference up to date over D-Bus. The constructor
 * subscribes to changes before it sends its first read, so a change made in between is not missed.
 * The read's answer and the change signal both pass through schemeFrom() and end in set(), which
 * stores the value and tells listeners only when it differs.
 */
#include "app/Platform/Appearance/PortalColorScheme.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvanta::platform::appearance {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one variant (two with the older Read call).
ColorScheme schemeFrom(QVariant value) {
    // Takes off as many layers as there are, so the read and the signal can share this function: a
    // 1 inside two variants takes two turns and gives preferDark.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QDBusVariant inner;
        value.value<QDBusArgument>() >> inner;
        value = inner.variant();
    }
    bool ok = false;
    const uint raw = value.toUInt(&ok);
    // A value that is not a number reads as no preference, as does a number other than 1 and 2.
    if (!ok) return ColorScheme::noPreference;
    switch (raw) {
    case 1: return ColorScheme::preferDark;
    case 2: return ColorScheme::preferLight;
    default: return ColorScheme::noPreference;
    }
}

}  // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // The slot's variant argument must be a known type before the bus looks
    // the slot up, or the connection is refused without a word.
    qRegisterMetaType<QDBusVariant>();
    // The slot is found at run time by this signature text, so a change to onSettingChanged's name
    // or parameters must be repeated here.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString,QString,QDBusVariant)));
    // Asked without waiting: the answer lands on the event loop.
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    // As a child of this object the watcher dies with it, and a late answer then calls nothing.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusMessage reply = call->reply();
        // An error reply, such as when no portal runs, leaves the preference as it was.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            set(schemeFrom(reply.arguments().first()));
        // Deleted later because the watcher is still emitting this very signal.
        call->deleteLater();
    });
}

// The portal sends this signal for its other settings too, so both names must match.
void PortalColorScheme::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns == appearanceNamespace && key == colorSchemeKey) set(schemeFrom(value.variant()));
}

void PortalColorScheme::set(ColorScheme scheme) {
    if (scheme == scheme_) return;
    // Stored before emitting, so listeners run with the new value already in place.
    scheme_ = scheme;
    changed.emit(scheme);
}

std::unique_ptr<ColorSchemeSource> makePortalColorScheme(const std::string& busAddress) {
    if (busAddress.empty()) return std::make_unique<PortalColorScheme>(QDBusConnection::sessionBus());
    return std::make_unique<PortalColorScheme>(
        QDBusConnection::connectToBus(QString::fromStdString(busAddress), QStringLiteral("orvanta-appearance")));
}

}  // namespace orvanta::platform::appearance
