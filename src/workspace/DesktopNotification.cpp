/*
 * Builds one Notify call for the notification service and queues it on the bus, after checking
 * that the service can be reached.
 */
#include "workspace/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "workspace/ProgramSettings.h"

namespace tessivane::workspace {

bool SendDesktopNotification(const QDBusConnection& bus, const QString& summary, const QString& body) {
  if (!bus.isConnected()) return false;
  const QDBusConnectionInterface* names = bus.interface();
  if (!names || !names->isServiceRegistered(kNotificationService).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationService, "/org/freedesktop/Notifications",
                                                     kNotificationService, "Notify");
  // Types count as much as order here: 0u goes out unsigned and -1 signed, as Notify's signature
  // has them.
  QVariantMap hints;
  hints.insert("desktop-entry", QString(kAppId));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  call << QString(kProductName) << 0u << QString(kAppId) << summary << body << QStringList() << hints << -1;
  // True means the message was queued, not that a notification appeared.
  return bus.send(call);
}

}  // namespace tessivane::workspace
