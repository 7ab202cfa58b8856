/*
 * Gives each runner its own temporary home, with HOME and the XDG data, config and cache folders
 * pointed into it, so ovc keeps its configuration there. run() starts the binary with that
 * environment, writes any input, closes standard input and collects the exit code and both
 * streams; if ovc fails to start or times out, exitCode stays -1 and err holds the reason.
 */
#include "tests/e2e/OvcSupport.h"

#include <QProcess>

namespace ov::test {

OvcRunner::OvcRunner() : m_env(QProcessEnvironment::systemEnvironment())
{
    const QString h = m_home.path();
    m_env.insert(QStringLiteral("HOME"), h);
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), h + QStringLiteral("/.cache"));
    // Without a session bus address ovc has no keychain unless a test inserts one through
    // environment().
    m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_env.remove(QStringLiteral("OVCLIENT_CODEPAGE"));
    m_env.remove(QStringLiteral("OVCLIENT_TEXTKEY"));
    m_env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
}

QString OvcRunner::configFile() const
{
    return m_home.path() + QStringLiteral("/.local/share/Ov/ovc.sys");
}

OvcResult OvcRunner::run(const QStringList &args, const QByteArray &input, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(QStringLiteral(OV_OVC_BINARY), args);
    OvcResult r;
    if (!p.waitForStarted(timeoutMs)) {
        r.err = p.errorString();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("ovc did not finish");
        return r;
    }
    // A crash or kill counts as -1, the same as the default, so it never passes for a clean exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace ov::test
