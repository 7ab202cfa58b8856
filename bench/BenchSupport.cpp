/*
 * Helpers for benchmarks that run whole programs: they start ovc and ovserver as child processes,
 * make a throw-away certificate with openssl, and time repeated operations. Server and
 * SeededServer each own a temporary data folder and a QProcess. Their constructors block until the
 * server prints where it listens, and SeededServer also waits for the ids it seeded. Their
 * destructors stop the process. Rate times an operation in batches of 20; InterleavedRates
 * alternates two such measurements per round, and the Report functions print aligned lines to
 * stdout, flushed at once.
 */
#include "bench/BenchSupport.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace ov::bench {

void UsePrivateHome(const QTemporaryDir &home)
{
    // qputenv changes this process's own environment, so children started afterwards with the
    // system environment, which RunOvc uses by default, get the private home.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
}

QByteArray RunOvc(const QStringList &args, const QByteArray &input, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OV_OVC_BIN), args);
    // Closing the write channel after the input gives ovc end of file on stdin; without it, a
    // command that reads to the end would wait until the timeout.
    p.write(input);
    p.closeWriteChannel();
    // A run that does not end in 600000 ms, or any non-zero exit code, counts as a failure; the
    // process is killed so that it is not left running.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        throw std::runtime_error(
            ("ovc " + args.join(QLatin1Char(' ')) + " failed: " + QString::fromLocal8Bit(p.readAllStandardError()))
                .toStdString());
    }
    // Only standard output is returned; stderr is read only for the failure message.
    return p.readAllStandardOutput();
}

Certificate MakeCertificate(const QString &folder)
{
    // The file names inside folder are fixed, so a second call for the same folder writes over the
    // first pair.
    Certificate c{folder + QStringLiteral("/cert.pem"), folder + QStringLiteral("/key.pem")};
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), c.keyFile, QStringLiteral("-out"), c.certFile});
    // Success needs exit code 0 within 60 s and the certificate file on disk; the key file is not
    // checked.
    if (!p.waitForFinished(60000) || p.exitCode() != 0 || !QFileInfo::exists(c.certFile))
        throw std::runtime_error("openssl could not make a certificate");
    return c;
}

Server::Server(const Certificate *tls, const QStringList &extraArgs)
{
    // Port 0 lets ovserver choose a free port, which is then read back from its first output line;
    // m_dir is built before this body runs, so its path exists already.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_dir.path()};
    args += extraArgs;
    if (tls)
        args << QStringLiteral("--tls-cert") << tls->certFile << QStringLiteral("--tls-key") << tls->keyFile;
    // Forwarding stderr to this process leaves only stdout, which carries the listening line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(OV_SERVER_BIN), args);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("ovserver did not start");
    QByteArray line;
    // Output can arrive in pieces, so reading goes on until a whole line has come, waiting up to
    // 30 s each time.
    while (!line.contains('\n')) {
        if (!m_process.waitForReadyRead(30000))
            throw std::runtime_error("ovserver printed no listening line");
        line += m_process.readLine();
    }
    const qsizetype colon = line.lastIndexOf(':');
    m_port = quint16(line.mid(colon + 1).trimmed().toUInt());
    if (!line.startsWith("listening on ") || m_port == 0)
        throw std::runtime_error("unexpected first line from ovserver");
}

Server::~Server()
{
    m_process.terminate();
    // The server first gets 5 s to exit after terminate, then it is killed and waited for again.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

SeededServer::SeededServer(const QString &files, const QStringList &extraArgs)
{
    QStringList args{QStringLiteral("--port"),           QStringLiteral("0"),
                     QStringLiteral("--data"),           m_dir.path(),
                     QStringLiteral("--no-demo"),        QStringLiteral("--add-user"),
                     QStringLiteral("bench:bench:Team"), QStringLiteral("--add-folder"),
                     QStringLiteral("bench:Up")};
    if (!files.isEmpty()) {
        // Only files directly in files are added, each as bench:Up:<path>; subfolders are skipped.
        for (const QString &name : QDir(files).entryList(QDir::Files))
            args << QStringLiteral("--add-file") << QStringLiteral("bench:Up:") + QDir(files).filePath(name);
    }
    // extraArgs come after the seeding arguments.
    m_process.start(QStringLiteral(OV_SERVER_BIN), args + extraArgs);
    QByteArray all;
    while (!all.contains("\nready")) {
        // Seeding many files takes a while.
        if (!m_process.waitForReadyRead(files.isEmpty() ? 30000 : 300000))
            throw std::runtime_error("ovserver did not get ready");
        all += m_process.readAllStandardOutput();
    }
    // Lines are told apart by field count, e.g. "folder 7 x Up" has four fields and sets
    // folders["Up"] to "7", and a three-field "user" line sets user from its second field.
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line.startsWith("listening on "))
            port = line.mid(line.lastIndexOf(':') + 1).toUShort();
        else if (f.size() == 3 && f[0] == "user")
            user = QString::fromLatin1(f[1]);
        else if (f.size() == 4 && f[0] == "folder")
            folders[QString::fromLatin1(f[3])] = QString::fromLatin1(f[1]);
    }
    // folder stays empty when no Up line came, because QMap::value returns an empty QString for a
    // missing key.
    folder = folders.value(QStringLiteral("Up"));
}

SeededServer::~SeededServer()
{
    m_process.terminate();
    m_process.waitForFinished(30000);
}

double Rate(const std::function<void()> &op, double seconds)
{
    // Twenty calls come before the clock starts, so first-call setup does not count.
    for (int i = 0; i < 20; ++i) // warm up
        op();
    QElapsedTimer t;
    t.start();
    long n = 0;
    const qint64 limitNs = qint64(seconds * 1e9);
    // The clock is checked only after each batch of 20, so the run can exceed the limit by one
    // batch. Dividing by the real elapsed time keeps the rate right, e.g. 4000 calls in 2.0 s give
    // 2000 per second.
    while (t.nsecsElapsed() < limitNs) {
        for (int i = 0; i < 20; ++i)
            op();
        n += 20;
    }
    return double(n) / (double(t.nsecsElapsed()) / 1e9);
}

void Report(const char *name, double value, const char *unit)
{
    // The name is left-aligned in 44 columns and the value right-aligned in 12, so the lines of
    // several reports line up.
    std::printf("%-44s %12.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

void ReportRatio(const char *name, double ratio, double goal)
{
    // The goal is a lower bound: a ratio equal to goal is met.
    std::printf("%-44s %12.2f   (goal >= %.2f: %s)\n", name, ratio, goal, ratio >= goal ? "met" : "NOT MET");
    std::fflush(stdout);
}

Rounds InterleavedRates(const std::function<void()> &baseline, const std::function<void()> &subject, double seconds,
                        int rounds)
{
    Rounds r;
    // Each side gets seconds / rounds per round, e.g. 10 s and 5 rounds give 2 s for each side, so
    // 20 s in all.
    const double each = seconds / rounds;
    for (int i = 0; i < rounds; ++i) {
        r.baseline.push_back(Rate(baseline, each));
        r.subject.push_back(Rate(subject, each));
        // A ratio above 1 means the subject ran more operations per second than the baseline in
        // that round.
        r.ratios.push_back(r.subject.back() / r.baseline.back());
    }
    return r;
}

void ReportRatioRounds(const char *name, const std::vector<double> &ratios, double goal)
{
    // Empty input prints nothing; minmax_element would return end iterators, which cannot be
    // dereferenced.
    if (ratios.empty())
        return;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    const double m = Median(ratios);
    std::printf("%-44s %12.2f   (rounds %.2f .. %.2f; goal >= %.2f: %s)\n", name, m, *lo, *hi, goal,
                m >= goal ? "met" : "NOT MET");
    std::fflush(stdout);
}

} // namespace ov::bench
