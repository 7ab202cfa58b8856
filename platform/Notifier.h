#pragma once
// Desktop notifications (org.freedesktop.Notifications on the session bus). A notification
// carries a default action, so a click on it comes back as activated() with the key given when
// it was sent; the caller decides which window that opens.
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

namespace ov {

struct DesktopNotice {
    QString summary;
    QString body;
    // An icon name of the theme or an absolute file path; empty: none.
    QString icon;
    // Handed back by activated() when the user clicks the notification; empty: not clickable.
    QString actionKey;
};

class Notifier : public QObject {
    Q_OBJECT
public:
    // The application name the notification server shows beside each notice.
    explicit Notifier(const QString &appName, QObject *parent = nullptr);
    Notifier(const QString &appName, const QDBusConnection &bus, QObject *parent = nullptr);

    // Sends without waiting for the server; a bus or server that is missing is logged, never
    // raised (a notification is never worth a failed job).
    void send(const DesktopNotice &notice);
    // Sends and waits (at most timeoutMs) for the server's id; 0 when it did not take it, with
    // the reason in error. For short-lived programs that end right after sending.
    uint sendAndWait(const DesktopNotice &notice, QString *error = nullptr, int timeoutMs = 5000);

Q_SIGNALS:
    void activated(const QString &actionKey);

private:
    QDBusMessage message(const DesktopNotice &notice) const;
    void remember(uint id, const QString &actionKey);

private Q_SLOTS:
    // D-Bus signals are matched by name: these are slots for that reason.
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    QString m_appName;
    QDBusConnection m_bus;
    // Notifications sent with an action that are still on screen: id -> action key.
    QHash<uint, QString> m_actions;
};

} // namespace ov
