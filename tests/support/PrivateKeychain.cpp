/*
 * Starts a private D-Bus session bus, and optionally a gnome-keyring-daemon with the secrets
 * component on it, so keychain tests never touch the user's own session. The bus gets a generated
 * config in the object's folder and reports its address on stdout. The keychain is started with
 * that address and polled on the bus until it owns its name. ForThisProcess keeps one instance for
 * the whole run and points DBUS_SESSION_BUS_ADDRESS at it. Both child processes receive SIGTERM
 * when the test process ends, and the destructor stops them as well.
 */
#include "tests/support/PrivateKeychain.h"

#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace ov::test {

namespace {

// A session bus that activates nothing.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks the process to end, and kills it only if it has not finished within 5 s.
void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// The programs end with the test process, however it ends.
void endWithParent(QProcess &p)
{
    // The modifier runs in the child before exec. PR_SET_PDEATHSIG sends it SIGTERM when its
    // parent ends, even if the destructor never runs.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace

PrivateKeychain &PrivateKeychain::ForThisProcess()
{
    // Built once, in full keychain mode. The environment is changed only on success, so D-Bus
    // clients created later in this process use the private bus.
    static PrivateKeychain *shared = [] {
        auto *k = new PrivateKeychain(WithKeychain);
        if (k->ok())
            qputenv("DBUS_SESSION_BUS_ADDRESS", k->address().toLocal8Bit());
        return k;
    }();
    return *shared;
}

bool PrivateKeychain::available()
{
    // All three programs must be found on PATH. Checking first avoids starting a bus that could
    // not be used.
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

PrivateKeychain::PrivateKeychain(Mode mode)
{
    if (!available()) {
        m_error = QStringLiteral("dbus-daemon, dbus-send or gnome-keyring-daemon is not installed");
        return;
    }
    // In BusOnly mode the keychain is not started. On any failure m_ok stays false and m_error
    // says why.
    m_ok = startBus() && (mode == BusOnly || startKeychain());
}

PrivateKeychain::~PrivateKeychain()
{
    // The keychain, a client of the bus, is stopped before the bus itself.
    stopProcess(m_keychain);
    stopProcess(m_bus);
}

bool PrivateKeychain::startBus()
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    // %1 in the config becomes the folder path, so the bus socket is created inside that folder.
    WriteFileBytes(config, QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8());
    endWithParent(m_bus);
    // --nofork keeps the daemon as this child, and --print-address=1 writes its address as a line
    // on stdout.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    const QDeadlineTimer deadline(20000);
    // Waits for that line, but gives up after 20 s or when the daemon exits.
    while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() != QProcess::NotRunning)
        m_bus.waitForReadyRead(200);
    m_address = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    // An empty line means no address came back. The daemon's stderr is kept in the error.
    if (m_address.isEmpty()) {
        m_error =
            QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_bus.readAllStandardError());
        return false;
    }
    return true;
}

bool PrivateKeychain::startKeychain()
{
    // The keychain's files stay in the test's home; its own password is not anybody's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The keychain registers on the private bus, not on the one in the inherited environment.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_keychain.setProcessEnvironment(env);
    endWithParent(m_keychain);
    m_keychain.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keychain.waitForStarted(10000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // With --unlock the daemon reads its password from stdin. Closing the write channel ends that
    // input.
    m_keychain.write("test-keyring");
    m_keychain.waitForBytesWritten(5000);
    m_keychain.closeWriteChannel();
    // Ready once its name is on the bus.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_keychain.state() != QProcess::NotRunning) {
        // Each round asks the bus whether org.freedesktop.secrets has an owner, and stops at the
        // first reply containing boolean true.
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        ask.waitForFinished(5000);
        if (ask.readAllStandardOutput().contains("boolean true"))
            return true;
        QThread::msleep(50); // polls the bus until the deadline; the daemon gives no ready signal
    }
    // The error records whether the daemon ended, its exit code and its output, to show why it
    // never registered.
    m_error = QStringLiteral("the keychain did not come up on the bus (%1, exit %2): ")
                  .arg(m_keychain.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
                  .arg(m_keychain.exitCode()) +
              QString::fromLocal8Bit(m_keychain.readAllStandardError() + m_keychain.readAllStandardOutput());
    return false;
}

} // namespace ov::test
