/*
 * Sends notices through the notification service's Notify method and maps clicks back to their
 * action keys. The constructor subscribes to the service's ActionInvoked and NotificationClosed
 * signals. message() builds each call, and send() or sendAndWait() passes the server's reply id to
 * remember(), which fills m_actions. A click looks its id up there to emit activated(), and a
 * close removes it. With no connected bus nothing is subscribed and every send returns early.
 */
#include "platform/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVariantMap>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcNotifier, "ov.platform.notifier", QtWarningMsg)

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action servers run when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");

} // namespace

Notifier::Notifier(const QString &appName, QObject *parent) : Notifier(appName, QDBusConnection::sessionBus(), parent)
{
}

Notifier::Notifier(const QString &appName, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_appName(appName), m_bus(bus)
{
    // The subscriptions are made only here, so a bus that connects later never delivers clicks to
    // this object.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QDBusMessage Notifier::message(const DesktopNotice &notice) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Actions go as key and label pairs; the summary serves as the label of the default action.
    QStringList actions;
    if (!notice.actionKey.isEmpty())
        actions << kDefaultAction << notice.summary;
    QVariantMap hints;
    // A file path goes as an image hint: servers take only theme names as app_icon for sure.
    QString icon = notice.icon;
    // A theme name such as "dialog-information" is not absolute and stays app_icon;
    // "/usr/share/pixmaps/a.png" moves to the image-path hint and app_icon is sent empty.
    if (QFileInfo(icon).isAbsolute()) {
        hints.insert(QStringLiteral("image-path"), icon);
        icon.clear();
    }
    // Notify's argument order: app name, replaced id (0 asks for a new notice), icon, summary,
    // body, actions, hints, and expiry (-1 leaves it to the server).
    m << m_appName << uint(0) << icon << notice.summary << notice.body << actions << hints << int(-1);
    return m;
}

void Notifier::send(const DesktopNotice &notice)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcNotifier) << "no session bus: notification dropped:" << notice.summary;
        return;
    }
    // Parented to this, so an unanswered watcher still goes with the notifier; the key is copied
    // because the notice reference need not outlive the call.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message(notice)), this);
    const QString key = notice.actionKey;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            qCInfo(lcNotifier) << "the notification server did not take it:" << reply.error().message();
        else
            remember(reply.value(), key);
        w->deleteLater();
    });
}

uint Notifier::sendAndWait(const DesktopNotice &notice, QString *error, int timeoutMs)
{
    if (!m_bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return 0;
    }
    // Blocks the calling thread until the reply or the timeout; a timeout comes back as an invalid
    // reply and so returns 0.
    const QDBusReply<uint> reply = m_bus.call(message(notice), QDBus::Block, timeoutMs);
    if (!reply.isValid()) {
        if (error)
            *error = reply.error().message();
        return 0;
    }
    remember(reply.value(), notice.actionKey);
    return reply.value();
}

void Notifier::remember(uint id, const QString &actionKey)
{
    // Id 0 is never stored, and a notice without a key carries no action, so nothing for it can
    // ever be clicked.
    if (id && !actionKey.isEmpty())
        m_actions.insert(id, actionKey);
}

void Notifier::onActionInvoked(uint id, const QString &action)
{
    // Every client on the bus hears every click: only our own notifications count.
    const auto it = m_actions.constFind(id);
    // Only the default action is ever offered, so any other action name is dropped.
    if (it == m_actions.constEnd() || action != kDefaultAction)
        return;
    Q_EMIT activated(it.value());
}

void Notifier::onClosed(uint id, uint)
{
    // Removing an id that was never stored does nothing; this keeps m_actions limited to notices
    // still on screen.
    m_actions.remove(id);
}

} // namespace ov
