// The batch task notifications on a private session bus, received by a notification server of
// the test's own, for a task run against ovserver.
#include "desktop/BatchNotices.h"
#include "batch/BatchController.h"
#include "batch/BatchTranConfig.h"
#include "foundation/ClientConfig.h"
#include "platform/Notifier.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Pumps the event loop in 20 ms slices while polling, so that queued D-Bus calls and controller
// signals are delivered between checks of cond. It gives up and returns false after 120 seconds.
bool waitFor(const std::function<bool()> &cond)
{
    QDeadlineTimer deadline(120000);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// Takes notifications as a desktop's notification server does, and keeps them.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        uint id;
        QString app, icon, summary, body;
        QStringList actions;
    };
    QList<Notice> received;

public Q_SLOTS:
    // Numbers notifications from 1 in the order they arrive, so the first one received gets id 1.
    // The replaced id, the hints and the timeout are ignored, and a replacement is stored as a new
    // notice.
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        const uint id = uint(received.size()) + 1;
        received.append({id, app, icon, summary, body, actions});
        return id;
    }
    // Advertises "actions", so a client may attach the "default" action that the test later looks
    // for.
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

Q_SIGNALS:
    // Never emitted by this class itself. The test emits these to stand in for a user's click or
    // close.
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

namespace {

// A session bus of the test's own.
class PrivateBus {
public:
    // The daemon prints its address as the first line of output. If it fails to start, or exits
    // before printing, m_address stays empty, and the test asserts against that.
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        if (m_daemon.waitForStarted() &&
            waitFor([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Waits for the daemon to exit, so no bus outlives the test.
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

class BatchNoticesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess::Options o;
        // Creates only alice and her folder Up, which uploadTask targets by looking up their ids.
        o.args =
            QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                        QStringLiteral("--add-folder"), QStringLiteral("alice:Up")};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // ovc logs in where this program's configuration lives.
        OvcRunner ovc;
        const QString home = TestHome();
        QProcessEnvironment &env = ovc.environment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        // The password is fed on standard input, and login must succeed before any batch task can
        // reach the server.
        const OvcResult login = ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                                         QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--user"),
                                         QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                                        "secret\n");
        ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
        RecreateClientConfig();
        // Sets English so that the notice's summary and body match the English strings checked
        // below.
        ClientConfig().SetSysLanguage(HSL_ENG);
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("src"))));
        // Three files whose contents are their own names, so each upload run reports "3 of 3".
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            WriteFileBytes(m_dir.filePath(QStringLiteral("src/") + QLatin1String(name)), name);
    }

    // Builds a task that uploads the src folder into alice's folder Up. The id given becomes the
    // task number shown in the notice summary, such as "Batch task 42".
    TBatchTransport uploadTask(std::int32_t id) const
    {
        TBatchTransport t = TBatchTranConfig::NewTaskRecord();
        t.Id = id;
        t.TranStyle = TS_Upload;
        t.FF = 2;
        t.DestOwnerId = std::int32_t(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        t.DestFolderId = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Up"));
        t.DestFolderName = QStringLiteral("Up\\");
        t.SourceFolderName = m_dir.filePath(QStringLiteral("src")) + QLatin1Char('/');
        t.St = 1;
        return t;
    }

    std::unique_ptr<ServerProcess> m_server;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(BatchNoticesE2E, FinishedTaskIsAnnouncedWithItsCountsUnlessItsWindowIsInFront)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Two connections with different names on the same private bus, so the notifier's calls travel
    // through the daemon to the server object rather than staying inside one connection.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notification-server"));
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
    ASSERT_TRUE(serverBus.isConnected() && clientBus.isConnected());
    NotificationServer server;
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    // Exporting the signals is needed so that the ActionInvoked emitted below reaches the notifier
    // over clientBus.
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

    Notifier notifier(QStringLiteral("OvClient"), clientBus);
    BatchController controller(std::make_unique<TBatchTranConfig>(m_dir.filePath(QStringLiteral("btr.sys"))));
    // With no pause at the end of a run, runOver follows each run promptly and the waits stay
    // short.
    controller.setEndOfRunPause(0);
    bool inFront = true;
    // The lambda is read when a run ends to decide whether to notify. Flipping inFront between the
    // two runs gives one run that is suppressed and one that is announced.
    BatchNotices notices(controller, notifier, HSL_ENG, [&] { return inFront; });
    int over = 0;
    QObject::connect(&controller, &BatchController::runOver, [&] { ++over; });

    // While the batch window is in front the run shows there, and nowhere else.
    ASSERT_TRUE(controller.appendTask(uploadTask(41)));
    ASSERT_TRUE(waitFor([&] { return over == 1; }));
    // A notification sent would have arrived before the next run's: none may have.
    inFront = false;
    ASSERT_TRUE(controller.appendTask(uploadTask(42)));
    ASSERT_TRUE(waitFor([&] { return !server.received.isEmpty(); }));
    // Exactly one notice arrived, and it belongs to task 42, so task 41, run while the window was
    // in front, sent nothing.
    ASSERT_EQ(server.received.size(), 1);
    const NotificationServer::Notice &n = server.received.first();
    EXPECT_EQ(n.summary, QStringLiteral("Batch task 42 finished"));
    EXPECT_EQ(n.body, QStringLiteral("3 of 3 file(s) transferred."));
    EXPECT_EQ(n.icon, QStringLiteral("ovclient"));
    EXPECT_EQ(n.app, QStringLiteral("OvClient"));
    EXPECT_TRUE(n.actions.contains(QStringLiteral("default")));

    // A click on it asks for the batch window; a click on someone else's notification does not.
    QStringList activated;
    QObject::connect(&notifier, &Notifier::activated, [&](const QString &key) { activated << key; });
    // An id the notifier never received must be ignored. It is emitted first, so a wrongly
    // accepted click would appear in activated ahead of the real one.
    Q_EMIT server.ActionInvoked(n.id + 100, QStringLiteral("default"));
    Q_EMIT server.ActionInvoked(n.id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return !activated.isEmpty(); }));
    // The click is reported as kBatchNoticeAction, not as the raw "default" key the server sent.
    EXPECT_EQ(activated, QStringList{QString::fromLatin1(kBatchNoticeAction)});
    controller.shutdown(false);
}

#include "BatchNoticesTest.moc"
