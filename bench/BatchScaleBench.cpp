// Batch work at scale, beside the tools a user would pick instead, each in interleaved rounds
// (baseline, subject, baseline, subject ...) with the median of the per-round ratios and their
// spread:
//  (1) first upload of 10,000 files of 1 KiB with ovc batch run --transfers 4, beside rsync
//      --fsync to an rsync daemon and rclone over sftp to a local sshd (all on loopback);
//  (2) the same first upload through a relay that delays each direction by 10 ms and charges
//      every new connection its handshake's round trip, with the count of files at once left to
//      ovc, beside rsync --fsync and rclone over sftp (1,000 files: it takes long) through
//      the same kind of relay;
//  (3) the unchanged re-run of a periodic task over 10,000 and 100,000 files beside rsync's
//      unchanged re-run of the same trees, the growth from 10,000 to 100,000, and the peak
//      memory of those runs;
//  (4) a run-once task run a second time beside rsync's unchanged re-run of the same tree;
//  (5) first download of the 10,000 files with a batch task, on loopback and through the relay,
//      beside rclone over sftp and rsync --fsync fetching the same tree;
//  (6) first upload of 100,000 files of 1 KiB beside rsync --fsync, with ovc's peak memory.
//   bench_batch_scale [SECONDS] [ROUNDS] [PARTS, e.g. 1,3]
// (SECONDS, which scripts/bench gives every benchmark, is not used: each measurement is a whole
// run.) With OV_BENCH_OVC_BEFORE naming another build's ovc, (2) and (5) run it too, beside this
// one, for a before and after of a change.
// The peers' servers are started and stopped here; a peer that is missing is left out and said
// so. For (3) the task's index is written as a completed upload leaves it (every file done), so
// that 100,000 files need not be sent first.
#include "batch/BatchTranConfig.h"
#include "batch/FileIndex.h"
#include "batch/FileOperator.h"
#include "bench/BenchSupport.h"
#include "bench/LatencyProxy.h"
#include "foundation/Helper.h"
#include "tests/support/Loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ov;

namespace {

// "name  median unit  (rounds lo .. hi)"
void spread(const char *name, const std::vector<double> &v, const char *unit = "")
{
    // Prints nothing for an empty list, so a measurement that was left out leaves no row.
    if (v.empty())
        return;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("%-52s %10.2f %-8s (rounds %.2f .. %.2f)\n", name, bench::Median(v), unit, *lo, *hi);
    std::fflush(stdout);
}

void goal(const char *name, double value, const char *relation, double target)
{
    // Any relation other than ">=" is checked as "<=".
    const bool met = std::strcmp(relation, ">=") == 0 ? value >= target : value <= target;
    std::printf("%-52s %10.2f   (goal %s %.2f: %s)\n", name, value, relation, target, met ? "met" : "NOT MET");
    std::fflush(stdout);
}

// A child process run to its end: wall time, peak memory, exit code and output.
struct Ran {
    double seconds = 0;
    long maxRssKb = 0;
    int exitCode = -1;
    QByteArray out;
};

// Forks and execs program with its stdout on a pipe. stderr stays shared with this process. The
// wall time runs from before the fork until the child is reaped. The peak memory is wait4's
// ru_maxrss, which Linux gives in KiB. The exit code is -1 when the child ended by a signal, and
// 127 when exec failed.
Ran run(const QString &program, const QStringList &args)
{
    Ran r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    // These byte arrays hold the argument strings alive until exec. The argv pointers point into
    // them.
    std::vector<QByteArray> argv8{QFile::encodeName(program)};
    for (const QString &a : args)
        argv8.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argv8)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    // In the child, the pipe's write end becomes stdout and both original ends are closed. _exit
    // on a failed exec skips the parent's exit handlers and destructors.
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end above, so read returns 0 once the child closes its stdout.
    char buffer[65536];
    // All output is read before waiting, so a child that writes more than the pipe holds never
    // blocks.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        r.out.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.maxRssKb = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A non-zero exit is printed, but the result is returned anyway. Callers judge it by its output.
Ran mustRun(const QString &program, const QStringList &args)
{
    Ran r = run(program, args);
    if (r.exitCode != 0)
        std::printf("    %s %s: exit %d\n", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))), r.exitCode);
    return r;
}

QString ovc()
{
    return QStringLiteral(OV_OVC_BIN);
}

// Another build's ovc to run beside this one, or empty.
QString ovcBefore()
{
    // Empty when OV_BENCH_OVC_BEFORE is not set, which turns off every run of another build.
    return QString::fromLocal8Bit(qgetenv("OV_BENCH_OVC_BEFORE"));
}

// Files of 1 KiB in a tree, and the files of a batch run's summary line ("DONE/ALL").
bool completed(const Ran &r, int files)
{
    // Needs exit 0 and "N/N" in the output. For example, 10000 looks for "10000/10000".
    const QByteArray n = QByteArray::number(files);
    return r.exitCode == 0 && r.out.contains(n + '/' + n);
}

int countFiles(const QString &root)
{
    int n = 0;
    // Counts files only, through all subfolders.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// 500 files to a folder. A folder is made only at its first file. For example, i = 1234 goes to
// d2/f1234.bin. The fixed seed gives the same content every run.
void makeTree(const QString &root, int n)
{
    QRandomGenerator rng(11);
    QByteArray data(1024, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        const QString folder = QStringLiteral("%1/d%2").arg(root).arg(i / 500);
        if (i % 500 == 0)
            QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.bin").arg(folder).arg(i));
        f.open(QIODevice::WriteOnly);
        rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        f.write(data);
    }
}

quint16 freePort()
{
    quint16 port = 0;
    // The port is listened on and closed again, so that a daemon started next can bind it.
    const int fd = test::ListenLoopback(port);
    ::close(fd);
    return port;
}

// The seeded ovserver with ovc logged in to it (through via when given) and upload tasks of its
// own.
class OvServer : public bench::SeededServer {
public:
    // With via set, ovc logs in through the relay on that port, so the task's later connections go
    // there too. A login that fails within 60 s throws.
    void login(quint16 via = 0, const QString &program = ovc())
    {
        QProcess p;
        p.start(program, {QStringLiteral("login"), QStringLiteral("--server"),
                          QStringLiteral("127.0.0.1:%1").arg(via ? via : port), QStringLiteral("--user"),
                          QStringLiteral("bench"), QStringLiteral("--password-stdin")});
        p.write("bench\n");
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (p.exitCode() != 0)
            throw std::runtime_error("ovc login failed");
    }
    // An upload task of source; periodic when every is given.
    QString addTask(const QString &source, const QString &every = {})
    {
        // The task id is ovc's stdout, trimmed. every is passed on as --every.
        QStringList args{QStringLiteral("batch"),
                         QStringLiteral("add"),
                         QStringLiteral("upload"),
                         QStringLiteral("--source"),
                         source,
                         QStringLiteral("--owner"),
                         user,
                         QStringLiteral("--folder"),
                         folder};
        if (!every.isEmpty())
            args << QStringLiteral("--every") << every;
        return QString::fromLatin1(mustRun(ovc(), args).out.trimmed());
    }
    // A run-once task that downloads the upload folder into dest.
    QString addDownload(const QString &dest)
    {
        return QString::fromLatin1(mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("add"),
                                                   QStringLiteral("download"), QStringLiteral("--owner"), user,
                                                   QStringLiteral("--folder"), folder, QStringLiteral("--dest"), dest})
                                       .out.trimmed());
    }
};

// rsync's daemon on loopback, one module whose folder can be emptied between rounds.
class RsyncDaemon {
public:
    RsyncDaemon()
    {
        // Settings: no chroot, running as this user, and one writable module m whose path is dest.
        // --no-detach keeps the daemon as a child, so kill reaches it. The daemon then gets up to
        // 200 × 50 ms = 10 s to accept connections.
        m_port = freePort();
        QDir().mkpath(dest());
        QFile conf(m_dir.filePath(QStringLiteral("rsyncd.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(
            QStringLiteral("use chroot = no\nuid = %1\ngid = %2\npid file = %3\n[m]\npath = %4\nread only = no\n")
                .arg(::getuid())
                .arg(::getgid())
                .arg(m_dir.filePath(QStringLiteral("pid")), dest())
                .toLocal8Bit());
        conf.close();
        m_process.start(QStringLiteral("rsync"),
                        {QStringLiteral("--daemon"), QStringLiteral("--no-detach"), QStringLiteral("--address"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(m_port),
                         QStringLiteral("--config"), conf.fileName()});
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("rsync --daemon did not start");
        for (int i = 0; i < 200 && test::ConnectLoopback(m_port) < 0; ++i)
            QThread::msleep(50);
    }
    ~RsyncDaemon()
    {
        // The daemon takes its time over a polite end; it holds nothing worth waiting for.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString dest() const { return m_dir.filePath(QStringLiteral("dest")); }
    void clear()
    {
        // Emptying the module makes the next push a first upload again.
        QDir(dest()).removeRecursively();
        QDir().mkpath(dest());
    }
    quint16 port() const { return m_port; }
    // rsync -a [--fsync] source/ to the module (through a relay on via when given).
    Ran push(const QString &source, bool fsync, quint16 via = 0)
    {
        // The trailing slash copies the contents of source into the module, not a folder named
        // after it.
        QStringList args{QStringLiteral("-a")};
        if (fsync)
            args << QStringLiteral("--fsync");
        args << source + QLatin1Char('/') << QStringLiteral("rsync://127.0.0.1:%1/m/").arg(via ? via : m_port);
        return mustRun(QStringLiteral("rsync"), args);
    }
    // rsync -a --fsync from the module into target/.
    Ran pull(const QString &target, quint16 via = 0)
    {
        return mustRun(QStringLiteral("rsync"),
                       {QStringLiteral("-a"), QStringLiteral("--fsync"),
                        QStringLiteral("rsync://127.0.0.1:%1/m/").arg(via ? via : m_port), target + QLatin1Char('/')});
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// sshd on loopback with a key of its own, serving sftp to rclone.
class SftpServer {
public:
    SftpServer()
    {
        // Throws when sshd or rclone is missing. Every caller catches this and leaves rclone out.
        // Two ed25519 keys are made without a passphrase: the host key, and a user key whose
        // public half becomes the authorized keys.
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        if (!QFile::exists(sshd) || QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty())
            throw std::runtime_error("sshd or rclone is missing (scripts/install-deps installs them)");
        // The privilege-separation folder that the service would make.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        m_port = freePort();
        for (const char *key : {"host", "user"})
            mustRun(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                     QString(), QStringLiteral("-f"), m_dir.filePath(QLatin1String(key))});
        QFile::copy(m_dir.filePath(QStringLiteral("user.pub")), m_dir.filePath(QStringLiteral("authorized_keys")));
        const passwd *pw = ::getpwuid(::getuid());
        // Falls back to "root" when the user has no passwd entry.
        m_user = QString::fromLocal8Bit(pw ? pw->pw_name : "root");
        QFile conf(m_dir.filePath(QStringLiteral("sshd_config")));
        conf.open(QIODevice::WriteOnly);
        // Key login only, no PAM, no mode checks on the temporary folder, and the built-in sftp
        // server. -D keeps sshd in the foreground and -e logs to stderr.
        conf.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nAuthorizedKeysFile %3\n"
                                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                  "PermitRootLogin prohibit-password\nStrictModes no\nPidFile %4\n"
                                  "Subsystem sftp internal-sftp\n")
                       .arg(m_port)
                       .arg(m_dir.filePath(QStringLiteral("host")), m_dir.filePath(QStringLiteral("authorized_keys")),
                            m_dir.filePath(QStringLiteral("sshd.pid")))
                       .toLocal8Bit());
        conf.close();
        m_process.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), conf.fileName()});
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("sshd did not start");
        // Up to 200 × 50 ms = 10 s for sshd to accept connections.
        for (int i = 0; i < 200 && test::ConnectLoopback(m_port) < 0; ++i)
            QThread::msleep(50);
        QDir().mkpath(dest());
    }
    ~SftpServer()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    QString dest() const { return m_dir.filePath(QStringLiteral("dest")); }
    void clear()
    {
        QDir(dest()).removeRecursively();
        QDir().mkpath(dest());
    }
    quint16 port() const { return m_port; }
    // Without hash checks: rclone would run a command through ssh for every file.
    Ran push(const QString &source, quint16 via = 0) { return copy(source, QStringLiteral(":sftp:") + dest(), via); }
    // The server's folder into target (only what the filters take, when given).
    Ran pull(const QString &target, quint16 via = 0, const QStringList &filters = {})
    {
        return copy(QStringLiteral(":sftp:") + dest(), target, via, filters);
    }

private:
    Ran copy(const QString &from, const QString &to, quint16 via, const QStringList &filters = {})
    {
        // --config /dev/null keeps any rclone configuration of the user out. The port is via's
        // when a relay is given. Filters are added at the end.
        return mustRun(QStringLiteral("rclone"),
                       QStringList{QStringLiteral("copy"), from, to, QStringLiteral("--sftp-host"),
                                   QStringLiteral("127.0.0.1"), QStringLiteral("--sftp-port"),
                                   QString::number(via ? via : m_port), QStringLiteral("--sftp-user"), m_user,
                                   QStringLiteral("--sftp-key-file"), m_dir.filePath(QStringLiteral("user")),
                                   QStringLiteral("--sftp-disable-hashcheck"), QStringLiteral("--config"),
                                   QStringLiteral("/dev/null")} +
                           filters);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
};

// ---- (1) ----

void firstUpload(int rounds, const QString &tree, std::unique_ptr<OvServer> &kept, QString &keptTask)
{
    // Each round: an emptied rsync module, then a fresh server with --transfers 4, then the
    // adaptive count and the other build on servers of their own, then rclone. The last round's
    // server and task are handed back for part (4).
    std::printf("(1) first upload of 10,000 files of 1 KiB, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    RsyncDaemon rsync;
    std::unique_ptr<SftpServer> sftp;
    try {
        sftp = std::make_unique<SftpServer>();
    } catch (const std::exception &e) {
        std::printf("    rclone over sftp left out: %s\n", e.what());
    }
    std::vector<double> ovcRate, rsyncRate, rcloneRate, vsRsync, vsRclone, adaptiveRate, vsAdaptive, beforeRate,
        vsBefore;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        rsync.clear();
        const double rs = rsync.push(tree, true).seconds;
        auto server = std::make_unique<OvServer>();
        server->login();
        const QString id = server->addTask(tree);
        // --transfers 4 fixes the count of files at once.
        const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--transfers"),
                                      QStringLiteral("4"), id});
        if (!o.out.contains("10000/10000"))
            std::printf("    ovc did not complete: %s\n", o.out.constData());
        peak = std::max(peak, o.maxRssKb);
        ovcRate.push_back(10000 / o.seconds);
        // The count left to ovc, and another build's ovc, on a server of their own each.
        for (const QString &program : {ovc(), ovcBefore()}) {
            if (program.isEmpty())
                continue;
            OvServer other;
            other.login(0, program);
            const Ran a = mustRun(program, {QStringLiteral("batch"), QStringLiteral("run"), other.addTask(tree)});
            // An incomplete run adds to no list, so that round has no ratio here.
            if (!completed(a, 10000))
                continue;
            (program == ovc() ? adaptiveRate : beforeRate).push_back(10000 / a.seconds);
            // Speed ratios: the count left to ovc over --transfers 4; this build over the other.
            if (program == ovc())
                vsAdaptive.push_back(o.seconds / a.seconds);
            else
                vsBefore.push_back(a.seconds / o.seconds);
        }
        rsyncRate.push_back(10000 / rs);
        // A speed ratio, rsync's time over ovc's. For example, 6 s against 2 s gives 3.0, which
        // meets the goal of 2.
        vsRsync.push_back(rs / o.seconds);
        if (sftp) {
            sftp->clear();
            const double rc = sftp->push(tree).seconds;
            rcloneRate.push_back(10000 / rc);
            vsRclone.push_back(rc / o.seconds);
        }
        // Replacing the pointer destroys the previous round's server, so only the last one is
        // kept.
        kept = std::move(server);
        keptTask = id;
    }
    spread("(1) ovc batch run --transfers 4", ovcRate, "files/s");
    spread("(1) ovc batch run, count left to ovc", adaptiveRate, "files/s");
    spread("(1) the other build's ovc batch run", beforeRate, "files/s");
    spread("(1) count left to ovc / --transfers 4", vsAdaptive);
    spread("(1) this --transfers 4 / the other build's", vsBefore);
    spread("(1) rsync -a --fsync to its daemon", rsyncRate, "files/s");
    spread("(1) rclone copy over sftp", rcloneRate, "files/s");
    spread("(1) ovc / rsync --fsync", vsRsync);
    spread("(1) ovc / rclone sftp", vsRclone);
    goal("(1) ovc / rsync --fsync, median", bench::Median(vsRsync), ">=", 2.0);
    if (!vsRclone.empty())
        goal("(1) ovc / rclone sftp, median", bench::Median(vsRclone), ">=", 3.0);
    // KiB / 1024 gives MiB. The figure is the highest over all rounds.
    std::printf("%-52s %10.1f MiB\n", "(1) peak memory of ovc batch run, 10,000 files", peak / 1024.0);
}

// ---- (2) ----

constexpr int kRelayDelayMs = 10;

// One first upload of tree through a relay, by program (ovc or another build's), with the count
// of files at once left to it: seconds, or nothing when it did not complete.
std::optional<double> relayedUpload(const QString &tree, int files, const QString &program)
{
    OvServer server;
    // The relay lives until the function returns, through login, add and run.
    bench::LatencyProxy proxy(server.port, kRelayDelayMs);
    server.login(proxy.port(), program);
    const QString id = server.addTask(tree);
    const Ran o = mustRun(program, {QStringLiteral("batch"), QStringLiteral("run"), id});
    if (!completed(o, files)) {
        std::printf("    %s did not complete: %s\n", qPrintable(program), o.out.left(300).constData());
        return std::nullopt;
    }
    return o.seconds;
}

// rclone over the relay uploads only the 1000-file tree, so its ratio compares files per second,
// not times.
void latency(int rounds, const QString &tree, const QString &thousand)
{
    std::printf("(2) first upload of 10,000 files of 1 KiB through a relay adding %d ms each way and a round trip "
                "per connection, %d interleaved rounds\n",
                kRelayDelayMs, rounds);
    std::fflush(stdout);
    RsyncDaemon rsync;
    std::unique_ptr<SftpServer> sftp;
    try {
        sftp = std::make_unique<SftpServer>();
    } catch (const std::exception &e) {
        std::printf("    rclone over sftp left out: %s\n", e.what());
    }
    const QString before = ovcBefore();
    std::vector<double> ovcRate, beforeRate, rsyncRate, rcloneRate, vsRsync, vsRclone, vsBefore;
    for (int r = 0; r < rounds; ++r) {
        // The peers first on odd rounds.
        std::optional<double> o, b;
        double rs = 0, rc = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds run ovc first and odd rounds run the peers first. For r = 1, turn 0
            // gives (true) == (false), so the peers go first.
            if ((turn == 0) == (r % 2 == 0)) {
                o = relayedUpload(tree, 10000, ovc());
                if (!before.isEmpty())
                    b = relayedUpload(tree, 10000, before);
            } else {
                rsync.clear();
                // Each peer gets a relay of its own, destroyed at the end of its block.
                bench::LatencyProxy toRsync(rsync.port(), kRelayDelayMs);
                rs = rsync.push(tree, true, toRsync.port()).seconds;
                if (sftp) {
                    sftp->clear();
                    bench::LatencyProxy toSftp(sftp->port(), kRelayDelayMs);
                    const Ran run = sftp->push(thousand, toSftp.port());
                    // rc stays 0 when rclone failed, which leaves out its row for this round.
                    rc = run.exitCode == 0 ? run.seconds : 0;
                }
            }
        }
        // A failed ovc upload ends the whole part, and no summary is printed.
        if (!o)
            return;
        ovcRate.push_back(10000 / *o);
        rsyncRate.push_back(10000 / rs);
        vsRsync.push_back(rs / *o);
        if (rc > 0) {
            rcloneRate.push_back(1000 / rc);
            // Rate over rate, since the file counts differ. For example, 10,000 files in 20 s
            // (500/s) against 1000 in 100 s (10/s) gives 50.
            vsRclone.push_back((10000 / *o) / (1000 / rc));
        }
        if (b) {
            beforeRate.push_back(10000 / *b);
            vsBefore.push_back(*b / *o);
        }
    }
    spread("(2) ovc batch run (count left to ovc)", ovcRate, "files/s");
    spread("(2) the other build's ovc batch run", beforeRate, "files/s");
    spread("(2) rsync -a --fsync to its daemon", rsyncRate, "files/s");
    spread("(2) rclone copy over sftp, 1,000 files", rcloneRate, "files/s");
    spread("(2) ovc / the other build", vsBefore);
    spread("(2) ovc / rsync --fsync", vsRsync);
    spread("(2) ovc / rclone sftp (files per second)", vsRclone);
    goal("(2) ovc / rsync --fsync, median", bench::Median(vsRsync), ">=", 0.5);
    if (!vsRclone.empty())
        goal("(2) ovc / rclone sftp, median", bench::Median(vsRclone), ">=", 10.0);
}

// ---- (5) ----

// One first download of the server's files by program through via (0: directly): seconds, or
// nothing when it did not complete.
std::optional<double> batchDownload(OvServer &server, quint16 via, const QString &program, const QString &dest,
                                    int files)
{
    // Emptying dest makes every run a first download. The files on disk are counted as well as the
    // summary line.
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    server.login(via, program);
    const QString id = server.addDownload(dest);
    const Ran o = mustRun(program, {QStringLiteral("batch"), QStringLiteral("run"), id});
    const int got = countFiles(dest);
    if (!completed(o, files) || got != files) {
        std::printf("    %s did not complete (%d files): %s\n", qPrintable(program), got, o.out.left(300).constData());
        return std::nullopt;
    }
    return o.seconds;
}

void downloads(int rounds, const QString &tree)
{
    std::printf("(5) first download of 10,000 files of 1 KiB with a batch task, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    // The server is filled once by a batch upload. The rsync module and the sftp folder are filled
    // from the same tree, without fsync, before any round.
    OvServer server;
    server.login();
    const QString up = server.addTask(tree);
    if (!completed(mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), up}), 10000)) {
        std::printf("    the upload that fills the server did not complete\n");
        return;
    }
    RsyncDaemon rsync;
    rsync.push(tree, false);
    std::unique_ptr<SftpServer> sftp;
    try {
        sftp = std::make_unique<SftpServer>();
        sftp->push(tree);
    } catch (const std::exception &e) {
        std::printf("    rclone over sftp left out: %s\n", e.what());
    }
    QTemporaryDir work;
    const QString dest = work.filePath(QStringLiteral("dest"));
    const QString before = ovcBefore();
    // Two passes with the same rounds, first on loopback and then through a relay. Each pass
    // prints its own rows.
    for (const bool relayed : {false, true}) {
        const char *where = relayed ? "through the relay" : "on loopback";
        std::vector<double> ovcRate, beforeRate, rsyncRate, rcloneRate, vsRsync, vsRclone, vsBefore;
        for (int r = 0; r < rounds; ++r) {
            std::optional<double> o, b;
            double rs = 0, rc = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (r % 2 == 0)) {
                    // A new relay is made for each turn and destroyed when the turn ends.
                    std::unique_ptr<bench::LatencyProxy> relay;
                    if (relayed)
                        relay = std::make_unique<bench::LatencyProxy>(server.port, kRelayDelayMs);
                    o = batchDownload(server, relay ? relay->port() : 0, ovc(), dest, 10000);
                    if (!before.isEmpty())
                        b = batchDownload(server, relay ? relay->port() : 0, before, dest, 10000);
                } else {
                    std::unique_ptr<bench::LatencyProxy> relay;
                    QDir(dest).removeRecursively();
                    QDir().mkpath(dest);
                    if (relayed)
                        relay = std::make_unique<bench::LatencyProxy>(rsync.port(), kRelayDelayMs);
                    rs = rsync.pull(dest, relay ? relay->port() : 0).seconds;
                    if (sftp) {
                        QDir(dest).removeRecursively();
                        QDir().mkpath(dest);
                        // Through the relay rclone takes long: 1,000 files of the tree's first folders.
                        relay.reset();
                        if (relayed)
                            relay = std::make_unique<bench::LatencyProxy>(sftp->port(), kRelayDelayMs);
                        const QStringList firstThousand{QStringLiteral("--include"), QStringLiteral("/d0/**"),
                                                        QStringLiteral("--include"), QStringLiteral("/d1/**")};
                        const Ran run =
                            sftp->pull(dest, relay ? relay->port() : 0, relayed ? firstThousand : QStringList{});
                        // Seconds per file. For example, 1000 files in 50 s give 0.05.
                        rc = run.exitCode == 0 ? run.seconds / (relayed ? 1000 : 10000) : 0; // per file
                    }
                }
            }
            // A failed ovc download ends the part, including the loopback pass's pending rows when
            // this happens in the second pass.
            if (!o)
                return;
            ovcRate.push_back(10000 / *o);
            rsyncRate.push_back(10000 / rs);
            vsRsync.push_back(rs / *o);
            if (rc > 0) {
                // 1 / rc is rclone's files per second. rc × 10000 / o is ovc's rate over rclone's.
                // For example, rc = 0.05 and o = 20 s give 25.
                rcloneRate.push_back(1 / rc);
                vsRclone.push_back(rc * 10000 / *o);
            }
            if (b) {
                beforeRate.push_back(10000 / *b);
                vsBefore.push_back(*b / *o);
            }
        }
        // Builds row names such as "(5) ovc batch run, on loopback".
        auto row = [&](const char *what) {
            return QStringLiteral("(5) %1, %2").arg(QLatin1String(what), QLatin1String(where)).toLocal8Bit();
        };
        spread(row("ovc batch run").constData(), ovcRate, "files/s");
        spread(row("the other build's ovc").constData(), beforeRate, "files/s");
        spread(row("rsync -a --fsync from its daemon").constData(), rsyncRate, "files/s");
        spread(row(relayed ? "rclone copy over sftp, 1,000 files" : "rclone copy over sftp").constData(), rcloneRate,
               "files/s");
        spread(row("ovc / the other build").constData(), vsBefore);
        spread(row("ovc / rsync --fsync").constData(), vsRsync);
        spread(row("ovc / rclone sftp").constData(), vsRclone);
        // Through the relay both goals apply. On loopback only the rclone goal applies, with a
        // lower target.
        if (relayed) {
            goal(row("ovc / rsync --fsync, median").constData(), bench::Median(vsRsync), ">=", 0.5);
            if (!vsRclone.empty())
                goal(row("ovc / rclone sftp, median").constData(), bench::Median(vsRclone), ">=", 10.0);
        } else if (!vsRclone.empty()) {
            goal(row("ovc / rclone sftp, median").constData(), bench::Median(vsRclone), ">=", 3.0);
        }
    }
}

// ---- (3) ----

// Writes the task's index as a completed upload of source leaves it: every file done.
void markAllDone(std::int32_t id)
{
    // Builds the index the way an upload would, by scanning the task's source folder, and then
    // sets every file to state 100. The keys are all collected first, and the updates run only
    // after the listing has ended.
    const TBatchTransport task = TBatchTranConfig().GetTask(id);
    TFileIndex index;
    index.SetTaskId(id);
    index.Init();
    index.Load();
    TSearchFiles search;
    search.SetRoots({task.SourceFolderName});
    search.OnSaveFileInfos = [&](const QList<LocalFileInfo> &list) { index.AppendFileInfo(list); };
    search.Execute();
    QList<std::int64_t> keys;
    index.ListFiles([&](const TTidyFile &f) { keys.append(f.PathHash); });
    for (std::int64_t k : keys)
        index.UpdateState(100, k);
}

// Both time lists hold milliseconds per round, whatever their names say. ratios hold rsync's time
// over ovc's.
struct Rerun {
    std::vector<double> ovcSeconds, rsyncSeconds, ratios;
    long peakKb = 0;
};

Rerun unchangedRerun(int rounds, const QString &tree, int files)
{
    RsyncDaemon rsync;
    // rsync is primed without fsync, so each timed push finds every file unchanged.
    rsync.push(tree, false);
    OvServer server;
    server.login();
    const QString id = server.addTask(tree, QStringLiteral("24"));
    markAllDone(id.toInt());
    Rerun out;
    const QByteArray summary = QByteArray::number(files) + '/' + QByteArray::number(files);
    for (int r = 0; r < rounds; ++r) {
        const double rs = rsync.push(tree, true).seconds;
        const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--now"), id});
        // An unchanged re-run must still report every file and must not print " Start
        // Transmission". Output that breaks either is printed.
        if (!o.out.contains(summary) || o.out.contains(" Start Transmission"))
            std::printf("    unexpected: %s\n", o.out.left(300).constData());
        out.ovcSeconds.push_back(o.seconds * 1000);
        out.rsyncSeconds.push_back(rs * 1000);
        out.ratios.push_back(rs / o.seconds);
        out.peakKb = std::max(out.peakKb, o.maxRssKb);
    }
    return out;
}

void rerun(int rounds, const QString &small, const QString &large)
{
    std::printf("(3) unchanged re-run of a periodic task, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    const Rerun a = unchangedRerun(rounds, small, 10000);
    const Rerun b = unchangedRerun(rounds, large, 100000);
    spread("(3) ovc, 10,000 files", a.ovcSeconds, "ms");
    spread("(3) rsync, 10,000 files", a.rsyncSeconds, "ms");
    spread("(3) ovc / rsync, 10,000 files", a.ratios);
    spread("(3) ovc, 100,000 files", b.ovcSeconds, "ms");
    spread("(3) rsync, 100,000 files", b.rsyncSeconds, "ms");
    spread("(3) ovc / rsync, 100,000 files", b.ratios);
    goal("(3) ovc / rsync, 100,000 files, median", bench::Median(b.ratios), ">=", 1.0);
    // Round i of the 100,000-file run is paired with round i of the 10,000-file run. Both ran the
    // same number of rounds. Ten times the files in 9 times the time gives 9.
    std::vector<double> growth;
    for (size_t i = 0; i < a.ovcSeconds.size(); ++i)
        growth.push_back(b.ovcSeconds[i] / a.ovcSeconds[i]);
    spread("(3) growth of ovc's re-run, 10,000 -> 100,000", growth);
    goal("(3) growth, median", bench::Median(growth), "<=", 12.0);
    std::printf("%-52s %10.1f MiB\n", "(3) peak memory of ovc batch run, 10,000 files", a.peakKb / 1024.0);
    std::printf("%-52s %10.1f MiB\n", "(3) peak memory of ovc batch run, 100,000 files", b.peakKb / 1024.0);
    goal("(3) peak memory, 100,000 files (MiB)", b.peakKb / 1024.0, "<=", 48.0);
    // The peak of 100,000 files over the peak of 10,000 files. Staying under 1.5 means memory
    // barely grows with the count.
    goal("(3) peak memory, 100,000 / 10,000 files", double(b.peakKb) / double(a.peakKb), "<=", 1.5);
}

// ---- (4) ----

void secondRun(int rounds, const QString &tree, OvServer &server, const QString &id)
{
    std::printf("(4) a run-once task run a second time, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    // Logs in again, since parts run between (1) and here log ovc in to servers of their own.
    server.login();
    RsyncDaemon rsync;
    rsync.push(tree, false);
    std::vector<double> ovcMs, rsyncMs, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double rs = rsync.push(tree, true).seconds;
        const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), id});
        // The second run of the run-once task must still end with every file reported as complete.
        if (!o.out.contains("Task completed\t10000/10000"))
            std::printf("    unexpected: %s\n", o.out.left(300).constData());
        ovcMs.push_back(o.seconds * 1000);
        rsyncMs.push_back(rs * 1000);
        ratios.push_back(rs / o.seconds);
    }
    spread("(4) ovc batch run, second run", ovcMs, "ms");
    spread("(4) rsync, unchanged re-run", rsyncMs, "ms");
    spread("(4) ovc / rsync", ratios);
    goal("(4) ovc / rsync, median", bench::Median(ratios), ">=", 1.0);
}

// ---- (6) ----

void largeFirstUpload(int rounds, const QString &large)
{
    std::printf("(6) first upload of 100,000 files of 1 KiB, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    RsyncDaemon rsync;
    std::vector<double> ovcRate, rsyncRate, ratios;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        std::optional<double> o;
        double rs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // The order of ovc and rsync alternates by round, as in (2). Peak memory counts only
            // completed runs.
            if ((turn == 0) == (r % 2 == 0)) {
                OvServer server;
                server.login();
                const Ran run = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), server.addTask(large)});
                if (completed(run, 100000)) {
                    o = run.seconds;
                    peak = std::max(peak, run.maxRssKb);
                } else {
                    std::printf("    ovc did not complete: %s\n", run.out.left(300).constData());
                }
            } else {
                rsync.clear();
                rs = rsync.push(large, true).seconds;
            }
        }
        // A failed ovc run ends the part without a summary.
        if (!o)
            return;
        ovcRate.push_back(100000 / *o);
        rsyncRate.push_back(100000 / rs);
        ratios.push_back(rs / *o);
    }
    spread("(6) ovc batch run (count left to ovc)", ovcRate, "files/s");
    spread("(6) rsync -a --fsync to its daemon", rsyncRate, "files/s");
    spread("(6) ovc / rsync --fsync", ratios);
    goal("(6) ovc / rsync --fsync, median", bench::Median(ratios), ">=", 1.5);
    goal("(6) peak memory of ovc batch run (MiB)", peak / 1024.0, "<=", 48.0);
}

} // namespace

int main(int argc, char **argv)
{
    // The configuration and the task indexes go to a folder of the benchmark's own.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QCoreApplication app(argc, argv);
    // argv[1], the seconds, is not read. argv[2] is the number of rounds, at least 1 and 3 by
    // default. argv[3] is the list of parts.
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const QStringList parts = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(QLatin1Char(',')) : QStringList{};
    auto wanted = [&](const char *p) { return parts.isEmpty() || parts.contains(QLatin1String(p)); };
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) {
        std::printf("rsync is missing: scripts/install-deps installs it\n");
        return 1;
    }
    QTemporaryDir trees;
    // The 1,000- and 10,000-file trees are always made. The 100,000-file tree is made only when
    // (3) or (6) runs.
    const QString small = trees.filePath(QStringLiteral("10k")), thousand = trees.filePath(QStringLiteral("1k")),
                  large = trees.filePath(QStringLiteral("100k"));
    std::printf("making trees of 1,000, 10,000%s files of 1 KiB...\n",
                wanted("3") || wanted("6") ? " and 100,000" : "");
    std::fflush(stdout);
    makeTree(small, 10000);
    makeTree(thousand, 1000);
    if (wanted("3") || wanted("6"))
        makeTree(large, 100000);
    try {
        std::unique_ptr<OvServer> server;
        QString task;
        if (wanted("1") || wanted("4"))
            firstUpload(wanted("1") ? rounds : 1, small, server, task);
        if (wanted("2"))
            latency(rounds, small, thousand);
        if (wanted("3"))
            rerun(rounds, small, large);
        // (4) runs only when (1) left a server behind.
        if (wanted("4") && server)
            secondRun(rounds, small, *server, task);
        if (wanted("5"))
            downloads(rounds, small);
        if (wanted("6"))
            largeFirstUpload(rounds, large);
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
