#pragma once
// Shared pieces of the whole-process benchmarks: starting ovserver, a throw-away certificate,
// timing loops.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace ov::bench {

struct Certificate {
    QString certFile;
    QString keyFile;
};
// A self-signed RSA-2048 certificate for 127.0.0.1 (the common kind of server certificate) made
// with the openssl command.
Certificate MakeCertificate(const QString &folder);

class Server {
public:
    // Starts ovserver with demo data in a fresh folder; TLS when a certificate is given.
    explicit Server(const Certificate *tls = nullptr, const QStringList &extraArgs = {});
    ~Server();
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Runs op repeatedly for about the given time; returns operations per second.
double Rate(const std::function<void()> &op, double seconds);

void Report(const char *name, double value, const char *unit);
void ReportRatio(const char *name, double ratio, double goal);

} // namespace ov::bench
