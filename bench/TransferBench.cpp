// Upload and download of a large file through ovserver with the ovc program, plain and TLS, each
// beside copying the same bytes over a bare loopback socket (and a bare TLS socket) in the same
// run; and the peak memory of the ovc process during each transfer.
#include "bench/BenchSupport.h"
#include "tests/support/Loopback.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// environ is handed to posix_spawn in runProgram, so each child inherits the HOME and
// XDG_DATA_HOME that main sets and the DBUS_SESSION_BUS_ADDRESS it removes before anything is
// spawned.
extern char **environ;

using namespace ov;

namespace {

// Size of the stack buffer that each side of bareCopy moves per read and per send.
constexpr qint64 kChunk = 32768;

void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (qint64 done = 0; done < size; done += block.size()) {
        // fillRange counts 32-bit words, hence block.size() / 4.
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
}

// The bare copy: one thread reads the file and sends it, the other receives and writes it.
// sync: the receiver hands the copy to the disk before it ends, as a download that is made durable
// before use ("curl" followed by "sync FILE").
double bareCopy(const QString &source, const QString &target, SSL_CTX *serverTls, SSL_CTX *clientTls, bool sync = false)
{
    // ListenLoopback is given port while it is still 0, and ConnectLoopback below dials that same
    // variable.
    quint16 port = 0;
    const int listener = test::ListenLoopback(port, 1);

    // The clock starts before the receiver thread exists and is read only after the thread has
    // joined, so the figure covers the handshake, the whole copy and, with sync, the fsync.
    QElapsedTimer t;
    t.start();
    std::thread receiver([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        SSL *ssl = nullptr;
        if (serverTls) {
            ssl = SSL_new(serverTls);
            SSL_set_fd(ssl, c);
            // With TLS the server half of the handshake runs here, paired with SSL_connect on the
            // sending thread.
            SSL_accept(ssl);
        }
        const int out = ::open(target.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        char buf[kChunk];
        for (;;) {
            // The loop ends when recv or SSL_read returns 0 or less, which the sender's shutdown
            // after its last write brings about.
            const long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            (void)!::write(out, buf, size_t(n));
        }
        // Only the durable variant pays for fsync; otherwise the data may still sit in the page
        // cache when the time is taken.
        if (sync)
            ::fsync(out);
        ::close(out);
        if (ssl)
            SSL_free(ssl);
        ::close(c);
    });
    const int s = test::ConnectLoopback(port);
    SSL *ssl = nullptr;
    if (clientTls) {
        ssl = SSL_new(clientTls);
        SSL_set_fd(ssl, s);
        SSL_connect(ssl);
    }
    const int in = ::open(source.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    char buf[kChunk];
    for (;;) {
        // A read of 0 at end of file, or an error, ends the sending loop.
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0)
            break;
        if (ssl)
            SSL_write(ssl, buf, int(n));
        else
            ::send(s, buf, size_t(n), MSG_NOSIGNAL);
    }
    ::close(in);
    // SSL_shutdown ends SSL_read on the other side and the write shutdown makes a plain recv
    // return 0; the socket itself stays open until the receiver has drained it and joined.
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(s, SHUT_WR);
    receiver.join();
    ::close(s);
    ::close(listener);
    // Seconds elapsed; main turns this into MiB/s as mb / seconds.
    return double(t.nsecsElapsed()) / 1e9;
}

// Result of one runProgram call; exitCode stays -1 when the spawn fails or the child does not exit
// normally.
struct Run {
    int exitCode = -1;
    double seconds = 0;
    // Filled from ru_maxrss, which Linux reports in KiB; main divides by 1024 to print MiB.
    long maxRssKiB = 0;
};

// Runs a program and reports its time and peak resident memory.
Run runProgram(const QStringList &argv, const QByteArray &input = {})
{
    // posix_spawn needs a null-terminated array of char pointers; the QByteArrays stay alive in
    // bytes for as long as args points into them.
    std::vector<QByteArray> bytes;
    for (const QString &a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> args;
    for (QByteArray &b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    // The child's stdin is the read end of this pipe and its stdout goes to /dev/null, so its
    // printing costs no time here.
    int pipeFds[2];
    (void)!::pipe(pipeFds);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    // The child closes its copy of the write end, so it sees end of file once the parent closes
    // its own after writing the input.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Timing starts before the spawn, so the program's start-up is counted.
    QElapsedTimer t;
    t.start();
    pid_t pid = -1;
    Run r;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return r;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    // Input, such as the login password, is written whole before the pipe is closed; an empty
    // input gives the child an immediate end of file.
    if (!input.isEmpty())
        (void)!::write(pipeFds[1], input.constData(), size_t(input.size()));
    ::close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    // wait4 blocks until this child ends and fills usage with that child's figures alone.
    wait4(pid, &status, 0, &usage);
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

// Runs ovc ls 5 101 and returns the first tab-separated field of the first line ending in big.bin,
// or an empty string if none does; main counts an empty key as a failed transfer.
QString lastKey(const QString &ovc)
{
    // The upload prints "uploaded KEY PATH"; read it again from ls.
    QProcess p;
    p.start(ovc, {QStringLiteral("ls"), QStringLiteral("5"), QStringLiteral("101")});
    p.waitForFinished(60000);
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray &l : lines)
        if (l.endsWith("big.bin"))
            return QString::fromLatin1(l.split('\t').value(0));
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // argv[2] is a size in GiB, truncated to a whole number before scaling: "2" gives 2 * 1024 *
    // 1024 * 1024 = 2147483648 bytes; with no argument the size is 1 GiB.
    const qint64 size = qint64(argc > 2 ? std::atof(argv[2]) : 1024.0) * 1024 * 1024;
    // The work directory lies under the current directory, so every file of the run is on that
    // disk.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-transfer-XXXXXX"));
    const QString source = work.filePath(QStringLiteral("big.bin"));
    makeFile(source, size);
    // This machine's memory is slow the first time the page cache grows into it: touch as much as
    // the runs will use before timing anything, so the first measurement is not the odd one out.
    const QString warm = work.filePath(QStringLiteral("warm-up.bin"));
    makeFile(warm, 3 * size);
    QFile::remove(warm);
    const bench::Certificate cert = bench::MakeCertificate(work.path());
    const QString ovc = QStringLiteral(OV_OVC_BIN);
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // ovc writes its configuration under this home (the ovc.sys path below), and every spawned
    // program inherits these variables through environ.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::printf("file size %.0f MiB\n", double(size) / 1048576.0);

    // The plain pass runs before the TLS pass; each pass starts its own server, logs in afresh and
    // runs its own rounds.
    for (bool tls : {false, true}) {
        SSL_CTX *sctx = nullptr, *cctx = nullptr;
        if (tls) {
            sctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(sctx, cert.certFile.toLocal8Bit().constData());
            SSL_CTX_use_PrivateKey_file(sctx, cert.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
            cctx = SSL_CTX_new(TLS_client_method());
        }
        // Interleaved rounds (bare copy, upload, download): each round's ratios, their median and
        // spread; the page cache makes single runs swing widely.
        std::vector<double> bareRates, upRates, downRates, upRatios, downRatios;
        // Plain only: the bare copy made durable, and another build's ovc (OV_BENCH_OVC_BEFORE).
        std::vector<double> syncedRates, vsSynced, beforeRates, vsBefore;
        // The other build is compared only in the plain pass, and only when OV_BENCH_OVC_BEFORE is
        // set.
        const QString before = tls ? QString() : QString::fromLocal8Bit(qgetenv("OV_BENCH_OVC_BEFORE"));
        long upPeak = 0, downPeak = 0;
        // File size in MiB, 1024 by default; every rate below is mb / seconds.
        const double mb = double(size) / 1048576.0;
        QString key;
        bench::Server server(tls ? &cert : nullptr,
                             {QStringLiteral("--set"), QStringLiteral("upload_limit_mb=1000000")});
        // The throw-away certificate is trusted by pinning it in the configuration before the login.
        const QString cfg = home + QStringLiteral("/.local/share/Ov/ovc.sys");
        QDir().mkpath(QFileInfo(cfg).absolutePath());
        // Removing the file makes each pass log in from an empty configuration, so the TLS pass
        // does not start from the plain pass's settings.
        QFile::remove(cfg);
        if (tls) {
            QProcess fp;
            fp.start(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                      QStringLiteral("-sha256"), QStringLiteral("-in"), cert.certFile});
            fp.waitForFinished();
            // Keeps what follows the first '=' of openssl's fingerprint line, trimmed.
            const QString pin = QString::fromLatin1(fp.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
            const QString text = QStringLiteral("[TlsPin]%1[/TlsPin]\r\n").arg(pin);
            // The file is these two bytes followed by the text's 16-bit code units exactly as
            // utf16() holds them, two bytes per character.
            QByteArray bytes("\xFF\xFE");
            bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
            QFile f(cfg);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(bytes);
        }
        QStringList login{ovc,
                          QStringLiteral("login"),
                          QStringLiteral("--server"),
                          QStringLiteral("127.0.0.1:%1").arg(server.port()),
                          QStringLiteral("--user"),
                          QStringLiteral("demo"),
                          QStringLiteral("--password-stdin")};
        if (tls)
            login << QStringLiteral("--tls");
        // The password reaches ovc on stdin; a failed login ends the benchmark with 1.
        if (runProgram(login, "demo\n").exitCode != 0) {
            std::printf("login failed\n");
            return 1;
        }
        // Each round runs in this order: bare copy, upload, download, then in the plain pass the
        // durable copy and the other build's download.
        for (int round = 0; round < 3; ++round) {
            const double bareNow = bareCopy(source, work.filePath(QStringLiteral("copy.bin")), sctx, cctx);
            // A copy shorter than the source means the receiver stopped early, and its rate would
            // be meaningless.
            if (QFileInfo(work.filePath(QStringLiteral("copy.bin"))).size() != size) {
                std::printf("the bare copy is incomplete\n");
                return 1;
            }
            QFile::remove(work.filePath(QStringLiteral("copy.bin")));

            // A new modification time makes the second round a real upload (a new version).
            {
                QFile f(source);
                f.open(QIODevice::ReadWrite);
                // Round 0 stamps the current time, round 1 ten seconds later, round 2 twenty
                // seconds later, so no two uploads see the same modification time.
                f.setFileTime(QDateTime::currentDateTime().addSecs(round * 10), QFileDevice::FileModificationTime);
            }
            const Run upNow =
                runProgram({ovc, QStringLiteral("upload"), QStringLiteral("5"), QStringLiteral("101"), source});
            // The key is read again after every upload and serves both downloads of the round.
            key = lastKey(ovc);
            const Run downNow = runProgram({ovc, QStringLiteral("download"), key,
                                            work.filePath(QStringLiteral("back.bin")), QStringLiteral("--replace")});
            QFile::remove(work.filePath(QStringLiteral("back.bin")));
            if (!tls) {
                const double synced =
                    bareCopy(source, work.filePath(QStringLiteral("copy.bin")), nullptr, nullptr, true);
                QFile::remove(work.filePath(QStringLiteral("copy.bin")));
                syncedRates.push_back(mb / synced);
                // synced / downNow.seconds: a durable copy of 4 s beside a download of 5 s gives
                // 0.8.
                vsSynced.push_back(synced / downNow.seconds);
            }
            if (!before.isEmpty()) {
                const Run old = runProgram({before, QStringLiteral("download"), key,
                                            work.filePath(QStringLiteral("back.bin")), QStringLiteral("--replace")});
                QFile::remove(work.filePath(QStringLiteral("back.bin")));
                if (old.exitCode == 0) {
                    beforeRates.push_back(mb / old.seconds);
                    // Above 1 means this build's download was faster: 6 s for the other build and
                    // 5 s here give 1.2.
                    vsBefore.push_back(old.seconds / downNow.seconds);
                }
            }
            // Failures are checked only after the round's extra runs, so those have already run
            // when the benchmark returns 1.
            if (upNow.exitCode != 0 || downNow.exitCode != 0 || key.isEmpty()) {
                std::printf("transfer failed (upload %d, download %d)\n", upNow.exitCode, downNow.exitCode);
                return 1;
            }
            bareRates.push_back(mb / bareNow);
            upRates.push_back(mb / upNow.seconds);
            downRates.push_back(mb / downNow.seconds);
            // bareNow / upNow.seconds is ovc's rate over the bare rate: a bare copy of 2 s and an
            // upload of 2.5 s give 0.8.
            upRatios.push_back(bareNow / upNow.seconds);
            downRatios.push_back(bareNow / downNow.seconds);
            // The peak kept is the largest of the three rounds.
            upPeak = std::max<long>(upPeak, long(upNow.maxRssKiB));
            downPeak = std::max<long>(downPeak, long(downNow.maxRssKiB));
        }
        if (tls) {
            SSL_CTX_free(sctx);
            SSL_CTX_free(cctx);
        }
        const char *mode = tls ? "TLS" : "plain";
        std::printf("-- %s\n", mode);
        bench::ReportSpread("bare socket copy", bareRates, "MiB/s");
        bench::ReportSpread("ovc upload through ovserver", upRates, "MiB/s");
        bench::ReportSpread("ovc download through ovserver", downRates, "MiB/s");
        // The figure given is 0.9 for plain and 0.8 for TLS.
        bench::ReportRatioRounds("upload ratio (ovc / bare)", upRatios, tls ? 0.8 : 0.9);
        bench::ReportRatioRounds("download ratio (ovc / bare)", downRatios, tls ? 0.8 : 0.9);
        if (!tls) {
            // ovc's download is durable before it takes its name: beside a copy made durable too.
            bench::ReportSpread("bare socket copy, then a sync of the file", syncedRates, "MiB/s");
            bench::ReportRatioRounds("download ratio (ovc / bare copy and sync)", vsSynced, 1.2);
            bench::ReportSpread("the other build's ovc download", beforeRates, "MiB/s");
            bench::ReportSpread("download ratio (ovc / the other build)", vsBefore, "");
        }
        bench::Report("ovc peak memory, upload", double(upPeak) / 1024.0, "MiB (goal < 32)");
        bench::Report("ovc peak memory, download", double(downPeak) / 1024.0, "MiB (goal < 32)");
    }
    return 0;
}
