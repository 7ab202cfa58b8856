#pragma once
// A real SMTP server for the mail tests (aiosmtpd, tests/mail/smtp_server.py) on a loopback port,
// and what it received.
#include "tests/support/ServerProcess.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ov::test {

class MailServer {
public:
    struct Options {
        bool starttls = false;
        bool implicitTls = false; // TLS from the first byte (instead of STARTTLS)
        QString user;             // set: AUTH required
        QString password;
    };

    explicit MailServer(Options options);
    ~MailServer();
    MailServer(const MailServer &) = delete;
    MailServer &operator=(const MailServer &) = delete;

    // False with error() when the server did not come up within the deadline.
    bool start(int timeoutMs = 30000);
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    // The test CA: the server's self-signed certificate (with STARTTLS).
    const TlsFiles &tls() const { return m_tls; }

    // Waits until the n-th message (1-based) has arrived; empty when none came within the deadline.
    QJsonObject waitForMessage(int n, int timeoutMs = 30000);
    int messageCount() const;

private:
    Options m_options;
    QTemporaryDir m_dir;
    TlsFiles m_tls;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A loopback port that nothing listens on.
quint16 UnusedPort();

} // namespace ov::test
