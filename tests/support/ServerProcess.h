#pragma once
// Runs ovserver for a test: an ephemeral loopback port, a temporary data folder (or a given
// one, to restart on the same data), optional TLS with a fresh self-signed certificate. The
// process is stopped when the object goes.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace ov::test {

struct TlsFiles {
    QString certFile;
    QString keyFile;
    QString sha256; // certificate fingerprint, 64 uppercase hex digits
};

// A self-signed certificate for localhost and 127.0.0.1 and its key (PEM) in folder.
// Raises std::runtime_error when OpenSSL fails.
TlsFiles MakeSelfSignedCert(const QString &folder);

class ServerProcess {
public:
    struct Options {
        QStringList args; // extra arguments (seeding, --no-demo, settings, ...)
        bool tls = false;
        QString dataDir; // empty: a temporary folder owned by this object
    };

    ServerProcess();
    explicit ServerProcess(Options options);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the process and waits (at most timeoutMs) until it reports "ready".
    bool start(int timeoutMs = 30000);
    // SIGTERM, then waits for the exit (kills after a deadline).
    void stop();
    // After stop(): the process ended by itself with exit code 0 (it was not killed).
    bool stoppedCleanly() const;
    bool isRunning() const;
    qint64 pid() const { return m_process.processId(); }

    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dataDir; }
    const TlsFiles &tls() const { return m_tls; }
    // Every stdout line up to "ready"; standard error of a failed start.
    QStringList lines() const { return m_lines; }
    QString error() const { return m_error; }
    // The id of a seeded object from the printed lines: kind "user", "group", "folder" or
    // "file", name the login, group path, folder path or file name; 0 when not printed.
    qint64 idOf(const QString &kind, const QString &name) const;

    static QString binary();

private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_dataDir;
    TlsFiles m_tls;
    QProcess m_process;
    QStringList m_lines;
    QString m_error;
    quint16 m_port = 0;
};

} // namespace ov::test
