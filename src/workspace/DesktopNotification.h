// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on a D-Bus connection.
#pragma once

#include <QString>

class QDBusConnection;

namespace tessivane::workspace {

// The well-known name of the notification service.
inline constexpr const char* kNotificationService = "org.freedesktop.Notifications";

// Sends one notification with the program's name and icon to the notification service on `bus`
// and returns at once (the service's answer is not awaited). False, with nothing sent, when the
// bus is not connected or no notification service is registered on it.
bool SendDesktopNotification(const QDBusConnection& bus, const QString& summary, const QString& body);

}  // namespace tessivane::workspace
