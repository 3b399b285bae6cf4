#pragma once

// Private to PortalColorScheme.cpp: the receiver of the portal's signal
// (a Qt object, so that the bus can call its slot).

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include "app/Platform/Appearance/ColorScheme.hpp"

namespace orvanta::platform::appearance {

class PortalColorScheme final : public QObject, public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorScheme(QDBusConnection bus);
    ColorScheme current() const override { return scheme_; }

private Q_SLOTS:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void set(ColorScheme scheme);

    QDBusConnection bus_;
    ColorScheme scheme_ = ColorScheme::noPreference;
};

}  // namespace orvanta::platform::appearance
