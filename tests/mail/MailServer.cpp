/*
 * Runs the SMTP test server as a python3 child process in its own temporary folder, learns its
 * port from the first line the child prints, and reads each received message back from the JSON
 * files it leaves in that folder. start() must succeed before port(), waitForMessage() or
 * messageCount() mean anything. The destructor closes the child's input to stop it and kills it if
 * it does not end in time. UnusedPort asks the system for a free loopback port and releases it at
 * once.
 */
#include "tests/mail/MailServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

namespace ov::test {

MailServer::MailServer(Options options) : m_options(std::move(options)) {}

MailServer::~MailServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel(); // the server ends when its input closes
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool MailServer::start(int timeoutMs)
{
    QStringList args{QStringLiteral(OV_SMTP_SERVER_SCRIPT), QStringLiteral("--dir"), m_dir.path()};
    // Both TLS modes need a certificate made in the temporary folder before the server starts;
    // when both flags are set, implicit TLS is chosen.
    if (m_options.starttls || m_options.implicitTls) {
        m_tls = MakeSelfSignedCert(m_dir.path() + QStringLiteral("/tls"));
        args << (m_options.implicitTls ? QStringLiteral("--implicit") : QStringLiteral("--starttls"))
             << QStringLiteral("--cert") << m_tls.certFile << QStringLiteral("--key") << m_tls.keyFile;
    }
    // With an empty user the AUTH flags are left out, so the server takes mail without a login.
    if (!m_options.user.isEmpty())
        args << QStringLiteral("--user") << m_options.user << QStringLiteral("--password") << m_options.password;
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    // One deadline covers both the process start and the wait for the port line, so timeoutMs
    // bounds the whole of start().
    QDeadlineTimer deadline(timeoutMs);
    if (!m_process.waitForStarted(int(deadline.remainingTime()))) {
        m_error = m_process.errorString();
        return false;
    }
    // Waits for a whole line, not just some bytes, because the port number may arrive in pieces.
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired() ||
            !m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            // A line may have arrived with the last read just as the child ended or the deadline
            // ran out; it still counts.
            if (m_process.canReadLine())
                break;
            // The child's stderr is the most useful reason; a fixed text is used only when it
            // wrote nothing.
            m_error = QString::fromUtf8(m_process.readAllStandardError());
            if (m_error.isEmpty())
                m_error = QStringLiteral("the SMTP test server did not start");
            return false;
        }
    }
    // A first line that is not a number gives 0, which start() reports as failure with m_error
    // left empty.
    m_port = quint16(QString::fromUtf8(m_process.readLine()).trimmed().toUInt());
    return m_port != 0;
}

int MailServer::messageCount() const
{
    // Counts the message files present right now; it does not wait for messages still on their
    // way.
    return int(QDir(m_dir.path()).entryList({QStringLiteral("msg-*.json")}, QDir::Files).size());
}

QJsonObject MailServer::waitForMessage(int n, int timeoutMs)
{
    // Files are numbered from 1 by arrival, so n = 1 looks for msg-1.json.
    const QString path = m_dir.filePath(QStringLiteral("msg-%1.json").arg(n));
    QDeadlineTimer deadline(timeoutMs);
    // The server writes the file by renaming it into place: once it exists it is complete.
    while (!QFile::exists(path)) {
        if (deadline.hasExpired())
            return {};
        QThread::msleep(20); // polls for the file until the deadline, not a fixed wait
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A file that is not valid JSON gives an empty object, the same result as a timeout.
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The port is free only at the moment it is returned; the mail tests use it as an address where a
// connection is refused.
quint16 UnusedPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; if listen fails, serverPort() is 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace ov::test
