#pragma once
// Shared pieces of the whole-process benchmarks: starting ovserver, a throw-away certificate,
// timing loops.
#include "bench/Rounds.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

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

// ovserver without demo data, with the user bench (password bench, group Team) and its folder
// Up, in a fresh data folder; stopped with the object. Every file of files (when given) is in Up;
// extraArgs seed more (--add-folder bench:X gives folders["X"]).
class SeededServer {
public:
    explicit SeededServer(const QString &files = {}, const QStringList &extraArgs = {});
    ~SeededServer();
    quint16 port = 0;
    QString user, folder;
    QMap<QString, QString> folders; // name -> id

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Points HOME and the XDG folders at home, so that configuration and indexes stay in the run.
void UsePrivateHome(const QTemporaryDir &home);

// Runs ovc and returns what it printed; throws when it fails or does not end in ten minutes.
QByteArray RunOvc(const QStringList &args, const QByteArray &input = {},
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Runs op repeatedly for about the given time; returns operations per second.
double Rate(const std::function<void()> &op, double seconds);

void Report(const char *name, double value, const char *unit);
void ReportRatio(const char *name, double ratio, double goal);

// Rates of a baseline and a subject measured in alternating rounds (baseline, subject, ...;
// seconds / rounds each), and each round's ratio subject / baseline: a machine that is busy for
// a while slows both sides of the rounds it falls into, not one side of the comparison.
struct Rounds {
    std::vector<double> baseline, subject, ratios;
};
Rounds InterleavedRates(const std::function<void()> &baseline, const std::function<void()> &subject, double seconds,
                        int rounds = 5);
// The median of the per-round ratios with their spread, and whether it meets goal (at least).
void ReportRatioRounds(const char *name, const std::vector<double> &ratios, double goal);

} // namespace ov::bench
