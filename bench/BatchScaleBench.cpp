// Batch work at scale, beside the tools a user would pick instead, each in interleaved rounds
// (baseline, subject, baseline, subject ...) with the median of the per-round ratios and their
// spread:
//  (1) first upload of 10,000 files of 1 KiB with ovc batch run --transfers 4, beside rsync
//      --fsync to an rsync daemon and rclone over sftp to a local sshd (all on loopback);
//  (2) 1,000 files of 1 KiB through a relay that delays each direction by 10 ms: 8 transfers
//      at once beside 1;
//  (3) the unchanged re-run of a periodic task over 10,000 and 100,000 files beside rsync's
//      unchanged re-run of the same trees, the growth from 10,000 to 100,000, and the peak
//      memory of those runs;
//  (4) a run-once task run a second time beside rsync's unchanged re-run of the same tree.
//   bench_batch_scale [SECONDS] [ROUNDS] [PARTS, e.g. 1,3]
// (SECONDS, which scripts/bench gives every benchmark, is not used: each measurement is a whole
// run.)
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
    if (v.empty())
        return;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("%-52s %10.2f %-8s (rounds %.2f .. %.2f)\n", name, bench::Median(v), unit, *lo, *hi);
    std::fflush(stdout);
}

void goal(const char *name, double value, const char *relation, double target)
{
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

Ran run(const QString &program, const QStringList &args)
{
    Ran r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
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
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[65536];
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
    const int fd = test::ListenLoopback(port);
    ::close(fd);
    return port;
}

// The seeded ovserver with ovc logged in to it (through via when given) and upload tasks of its
// own.
class OvServer : public bench::SeededServer {
public:
    void login(quint16 via = 0)
    {
        QProcess p;
        p.start(ovc(), {QStringLiteral("login"), QStringLiteral("--server"),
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
};

// rsync's daemon on loopback, one module whose folder can be emptied between rounds.
class RsyncDaemon {
public:
    RsyncDaemon()
    {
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
        QDir(dest()).removeRecursively();
        QDir().mkpath(dest());
    }
    // rsync -a [--fsync] source/ to the module.
    Ran push(const QString &source, bool fsync)
    {
        QStringList args{QStringLiteral("-a")};
        if (fsync)
            args << QStringLiteral("--fsync");
        args << source + QLatin1Char('/') << QStringLiteral("rsync://127.0.0.1:%1/m/").arg(m_port);
        return mustRun(QStringLiteral("rsync"), args);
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
        m_user = QString::fromLocal8Bit(pw ? pw->pw_name : "root");
        QFile conf(m_dir.filePath(QStringLiteral("sshd_config")));
        conf.open(QIODevice::WriteOnly);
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
    // Without hash checks: rclone would run a command through ssh for every file.
    Ran push(const QString &source)
    {
        return mustRun(QStringLiteral("rclone"),
                       {QStringLiteral("copy"), source, QStringLiteral(":sftp:") + dest(),
                        QStringLiteral("--sftp-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--sftp-port"),
                        QString::number(m_port), QStringLiteral("--sftp-user"), m_user,
                        QStringLiteral("--sftp-key-file"), m_dir.filePath(QStringLiteral("user")),
                        QStringLiteral("--sftp-disable-hashcheck"), QStringLiteral("--config"),
                        QStringLiteral("/dev/null")});
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
};

// ---- (1) ----

void firstUpload(int rounds, const QString &tree, std::unique_ptr<OvServer> &kept, QString &keptTask)
{
    std::printf("(1) first upload of 10,000 files of 1 KiB, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    RsyncDaemon rsync;
    std::unique_ptr<SftpServer> sftp;
    try {
        sftp = std::make_unique<SftpServer>();
    } catch (const std::exception &e) {
        std::printf("    rclone over sftp left out: %s\n", e.what());
    }
    std::vector<double> ovcRate, rsyncRate, rcloneRate, vsRsync, vsRclone;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        rsync.clear();
        const double rs = rsync.push(tree, true).seconds;
        auto server = std::make_unique<OvServer>();
        server->login();
        const QString id = server->addTask(tree);
        const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--transfers"),
                                      QStringLiteral("4"), id});
        if (!o.out.contains("10000/10000"))
            std::printf("    ovc did not complete: %s\n", o.out.constData());
        peak = std::max(peak, o.maxRssKb);
        ovcRate.push_back(10000 / o.seconds);
        rsyncRate.push_back(10000 / rs);
        vsRsync.push_back(rs / o.seconds);
        if (sftp) {
            sftp->clear();
            const double rc = sftp->push(tree).seconds;
            rcloneRate.push_back(10000 / rc);
            vsRclone.push_back(rc / o.seconds);
        }
        kept = std::move(server);
        keptTask = id;
    }
    spread("(1) ovc batch run --transfers 4", ovcRate, "files/s");
    spread("(1) rsync -a --fsync to its daemon", rsyncRate, "files/s");
    spread("(1) rclone copy over sftp", rcloneRate, "files/s");
    spread("(1) ovc / rsync --fsync", vsRsync);
    spread("(1) ovc / rclone sftp", vsRclone);
    goal("(1) ovc / rsync --fsync, median", bench::Median(vsRsync), ">=", 1.0);
    if (!vsRclone.empty())
        goal("(1) ovc / rclone sftp, median", bench::Median(vsRclone), ">=", 1.5);
    std::printf("%-52s %10.1f MiB\n", "(1) peak memory of ovc batch run, 10,000 files", peak / 1024.0);
}

// ---- (2) ----

void latency(int rounds, const QString &tree)
{
    std::printf("(2) 1,000 files of 1 KiB through a relay adding 10 ms each way, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    std::vector<double> one, eight, ratios;
    for (int r = 0; r < rounds; ++r) {
        double seconds[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int n = k == 0 ? 1 : 8;
            OvServer server;
            bench::LatencyProxy proxy(server.port, 10);
            server.login(proxy.port());
            const QString id = server.addTask(tree);
            const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--transfers"),
                                          QString::number(n), id});
            if (!o.out.contains("1000/1000"))
                std::printf("    ovc did not complete: %s\n", o.out.constData());
            seconds[k] = o.seconds;
        }
        one.push_back(1000 / seconds[0]);
        eight.push_back(1000 / seconds[1]);
        ratios.push_back(seconds[0] / seconds[1]);
    }
    spread("(2) --transfers 1", one, "files/s");
    spread("(2) --transfers 8", eight, "files/s");
    spread("(2) 8 / 1", ratios);
    goal("(2) 8 / 1, median", bench::Median(ratios), ">=", 4.0);
}

// ---- (3) ----

// Writes the task's index as a completed upload of source leaves it: every file done.
void markAllDone(std::int32_t id)
{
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

struct Rerun {
    std::vector<double> ovcSeconds, rsyncSeconds, ratios;
    long peakKb = 0;
};

Rerun unchangedRerun(int rounds, const QString &tree, int files)
{
    RsyncDaemon rsync;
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
    std::vector<double> growth;
    for (size_t i = 0; i < a.ovcSeconds.size(); ++i)
        growth.push_back(b.ovcSeconds[i] / a.ovcSeconds[i]);
    spread("(3) growth of ovc's re-run, 10,000 -> 100,000", growth);
    goal("(3) growth, median", bench::Median(growth), "<=", 12.0);
    std::printf("%-52s %10.1f MiB\n", "(3) peak memory of ovc batch run, 10,000 files", a.peakKb / 1024.0);
    std::printf("%-52s %10.1f MiB\n", "(3) peak memory of ovc batch run, 100,000 files", b.peakKb / 1024.0);
    goal("(3) peak memory, 100,000 files (MiB)", b.peakKb / 1024.0, "<=", 48.0);
    goal("(3) peak memory, 100,000 / 10,000 files", double(b.peakKb) / double(a.peakKb), "<=", 1.5);
}

// ---- (4) ----

void secondRun(int rounds, const QString &tree, OvServer &server, const QString &id)
{
    std::printf("(4) a run-once task run a second time, %d interleaved rounds\n", rounds);
    std::fflush(stdout);
    server.login();
    RsyncDaemon rsync;
    rsync.push(tree, false);
    std::vector<double> ovcMs, rsyncMs, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double rs = rsync.push(tree, true).seconds;
        const Ran o = mustRun(ovc(), {QStringLiteral("batch"), QStringLiteral("run"), id});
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

} // namespace

int main(int argc, char **argv)
{
    // The configuration and the task indexes go to a folder of the benchmark's own.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const QStringList parts = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(QLatin1Char(',')) : QStringList{};
    auto wanted = [&](const char *p) { return parts.isEmpty() || parts.contains(QLatin1String(p)); };
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) {
        std::printf("rsync is missing: scripts/install-deps installs it\n");
        return 1;
    }
    QTemporaryDir trees;
    const QString small = trees.filePath(QStringLiteral("10k")), thousand = trees.filePath(QStringLiteral("1k")),
                  large = trees.filePath(QStringLiteral("100k"));
    std::printf("making trees of 1,000, 10,000%s files of 1 KiB...\n", wanted("3") ? " and 100,000" : "");
    std::fflush(stdout);
    makeTree(small, 10000);
    makeTree(thousand, 1000);
    if (wanted("3"))
        makeTree(large, 100000);
    try {
        std::unique_ptr<OvServer> server;
        QString task;
        if (wanted("1") || wanted("4"))
            firstUpload(wanted("1") ? rounds : 1, small, server, task);
        if (wanted("2"))
            latency(rounds, thousand);
        if (wanted("3"))
            rerun(rounds, small, large);
        if (wanted("4") && server)
            secondRun(rounds, small, *server, task);
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
