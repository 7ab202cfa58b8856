// The batch transfer core:
//  (a) building a task index from a folder tree of 100,000 files, beside a plain walk that stats
//      every file, in the same run;
//  (b) loading an index of 1,000,000 lines: time per line and peak memory, beside a bare read
//      and parse of the same file;
//  (c) a batch upload of 10,000 small files through ovserver with ovc (the whole run: start,
//      scan, transfers), in files per second, beside the bare connect-send-receive-close loop on
//      loopback of the exchange benchmark.
// Every ratio is the median of interleaved rounds, printed with its spread.
#include "batch/BatchTranConfig.h"
#include "batch/FileIndex.h"
#include "batch/FileOperator.h"
#include "bench/BareExchange.h"
#include "bench/BenchSupport.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/TidyFile.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

using namespace ov;

namespace {

// ---- (a) ----

void makeTree(const QString &root, int folders, int filesPerFolder)
{
    // Every file holds the same 16 bytes. Folder 7 becomes root/d0007/sub with file000.txt to
    // file099.txt when filesPerFolder is 100, so the walk goes down two levels for each folder.
    const QByteArray content("sixteen bytes..\n");
    for (int d = 0; d < folders; ++d) {
        const QString folder = QStringLiteral("%1/d%2/sub").arg(root).arg(d, 4, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(QStringLiteral("%1/file%2.txt").arg(folder).arg(f, 3, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(content);
        }
    }
}

// The baseline: every entry listed, every file stat'ed by its path, nothing kept.
long plainWalk(const QByteArray &folder, std::int64_t &bytes)
{
    // Recurses into each subfolder and counts only non-folder entries. The byte total builds up
    // through the reference across the whole recursion. An unreadable folder counts 0.
    long files = 0;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    while (const dirent *e = ::readdir(dir)) {
        // Skipping these two entries keeps the recursion from walking the same folder, or its
        // parent, forever.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const QByteArray full = folder + '/' + e->d_name;
        struct stat st {};
        // An entry that cannot be stat'ed, for example one removed after it was listed, is left
        // out of both totals.
        if (::stat(full.constData(), &st) != 0)
            continue;
        // stat follows symbolic links, so a link to a folder is walked as a folder.
        if (S_ISDIR(st.st_mode)) {
            files += plainWalk(full, bytes);
        } else {
            bytes += st.st_size;
            ++files;
        }
    }
    ::closedir(dir);
    return files;
}

// The same, each file stat'ed beside its open folder (no lookup of the whole path).
long plainWalkAt(const QByteArray &folder, std::int64_t &bytes)
{
    // fstatat with the open folder's descriptor resolves only the entry name. A full path is built
    // only for folders that need their own walk. Flag 0 follows links the same way as stat.
    long files = 0;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    while (const dirent *e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            files += plainWalkAt(folder + '/' + e->d_name, bytes);
        } else {
            bytes += st.st_size;
            ++files;
        }
    }
    ::closedir(dir);
    return files;
}

// Deleting the task's files first makes each round build from an empty index instead of loading
// the last round's. The timed span covers Init, Load, the scan and every append. The root is
// passed with a trailing separator.
double indexBuild(const QString &root, std::int32_t id, int &count)
{
    TBatchTranConfig::DeleteTaskFiles(id);
    QElapsedTimer t;
    t.start();
    // Built: every file in the index and its lines written (freeing it afterwards is not timed).
    TFileIndex index;
    index.SetTaskId(id);
    index.Init();
    index.Load();
    TSearchFiles search;
    search.SetRoots({root + QLatin1Char('/')});
    // With this callback set, the scan reads each file's size and time and hands over batches,
    // which are appended straight to the index.
    search.OnSaveFileInfos = [&](const QList<LocalFileInfo> &list) { index.AppendFileInfo(list); };
    search.Execute();
    // The count is read while the index is still alive, before its destructor runs at the return.
    count = index.Count();
    return double(t.nsecsElapsed()) / 1e9;
}

void benchIndexBuild()
{
    QTemporaryDir dir;
    // 1,000 folders of 100 files give the 100,000 files of the report labels.
    const int folders = 1000, perFolder = 100;
    std::printf("(a) making a tree of %d files...\n", folders * perFolder);
    std::fflush(stdout);
    makeTree(dir.path(), folders, perFolder);
    // Interleaved rounds: each round's ratios, their median and spread.
    std::vector<double> walk, walkAt, build, ratio, ratioAt;
    // Five rounds, each running the path walk, the walk beside the folder and the build, in that
    // order. The ratios are taken within a round, so they compare runs made under the same
    // conditions.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        std::int64_t bytes = 0;
        // Only the first walk's count is checked. The second walk keeps adding to the same byte
        // total, which is not used.
        const long files = plainWalk(QFile::encodeName(dir.path()), bytes);
        walk.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        plainWalkAt(QFile::encodeName(dir.path()), bytes);
        walkAt.push_back(double(t.nsecsElapsed()) / 1e6);
        int count = 0;
        // Seconds times 1000 gives milliseconds, the unit of the walks. For example, a 300 ms
        // build over a 250 ms walk gives a ratio of 1.2.
        build.push_back(indexBuild(dir.path(), 9001, count) * 1000);
        ratio.push_back(build.back() / walk.back());
        ratioAt.push_back(build.back() / walkAt.back());
        // Both the walk and the index must see all 100,000 files. Otherwise the timings describe
        // different work.
        if (files != folders * perFolder || count != files)
            std::printf("    counts differ: walk %ld, index %d\n", files, count);
    }
    // Task 9001 is removed once, after the last round, so its index does not stay behind.
    TBatchTranConfig::DeleteTaskFiles(9001);
    bench::ReportSpread("(a) plain walk, stat by path, 100,000 files", walk, "ms");
    bench::ReportSpread("(a) plain walk, stat beside the folder", walkAt, "ms");
    bench::ReportSpread("(a) index build, 100,000 files", build, "ms");
    bench::ReportSpread("(a) index build / plain walk", ratio, "");
    const double r = bench::Median(ratio);
    std::printf("%-44s %12.2f   (goal < 1.50: %s)\n", "(a) index build / plain walk, median", r,
                r < 1.5 ? "met" : "NOT MET");
    bench::ReportSpread("(a) index build / walk beside the folder", ratioAt, "");
}

// ---- (b) ----

QByteArray utf16(const QString &s)
{
    // Copies the raw UTF-16 code units in host byte order, two bytes each, with no byte-order mark
    // and no terminator. For example, "ab" gives 4 bytes.
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Finds the first line that starts with field, such as "VmRSS:   12345 kB", and returns its first
// number, 12345. Returns 0 when the field is not there.
qint64 procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

void resetPeak()
{
    // On Linux, writing "5" to clear_refs resets the process's peak resident size (VmHWM) to its
    // current size. Nothing happens if the file cannot be opened.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Writes n index lines; returns the number of path characters.
qint64 writeIndex(const QString &file, int n)
{
    // Each line holds four fields of 22 characters, left-justified with spaces, then the path and
    // CRLF, all in UTF-16. The fields are a random non-negative 63-bit number, 0, a random number
    // below 2^20, and the current ticks minus i. The fixed seed writes the same file every time.
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QRandomGenerator rng(7);
    const std::int64_t ticks = DateTimeToTicks(DateTime::now());
    qint64 pathChars = 0;
    QByteArray block;
    for (int i = 0; i < n; ++i) {
        // i % 997 spreads the files over 997 project folders. For example, i = 1000 gives
        // p3/documents/report-1000.docx.
        const QString path = QStringLiteral("/home/user/projects/p%1/documents/report-%2.docx").arg(i % 997).arg(i);
        pathChars += path.size();
        // Truncation cuts any value longer than 22 characters. A 63-bit number has at most 19
        // digits, so it fits.
        auto field = [](std::int64_t v) { return QString::number(v).leftJustified(22, QLatin1Char(' '), true); };
        // Shifting right by one clears the top bit, so the value stays non-negative as a signed
        // 64-bit number.
        block += utf16(field(std::int64_t(rng.generate64() >> 1)) + field(0) + field(qint64(rng.bounded(1 << 20))) +
                       field(ticks - i) + path + QStringLiteral("\r\n"));
        // The block is written out each time it passes 4 MiB, so memory stays bounded however many
        // lines there are.
        if (block.size() > (1 << 22)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
    // The count is in UTF-16 units. The caller doubles it to get bytes.
    return pathChars;
}

// The baseline: the same file read in blocks, split into lines, the numbers parsed and the path
// copied out, nothing kept.
double bareReadAndParse(const QString &file, std::int64_t &check)
{
    // Reads 1 MiB blocks and appends them as UTF-16 units to a pending buffer. Each complete CRLF
    // line is cut out: its four fixed fields are parsed and its path is copied into a QString.
    // Everything goes into check, so the work has a result that cannot be dropped. The timer also
    // covers opening the file.
    QElapsedTimer t;
    t.start();
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    QByteArray raw(1 << 20, Qt::Uninitialized);
    std::u16string pending;
    while (true) {
        const qint64 n = f.read(raw.data(), raw.size());
        if (n <= 0)
            break;
        const size_t base = pending.size();
        pending.resize(base + size_t(n / 2));
        std::memcpy(pending.data() + base, raw.constData(), size_t(n / 2) * 2);
        size_t start = 0;
        // The scan starts at 1 because a line end needs the unit before it. A \r at the end of one
        // block stays in pending, so its pair is still found when the next block arrives.
        for (size_t i = 1; i < pending.size(); ++i) {
            if (pending[i] != u'\n' || pending[i - 1] != u'\r')
                continue;
            // The line stops before the \r.
            const QStringView line(pending.data() + start, qsizetype(i - 1 - start));
            for (int k = 0; k < 4; ++k)
                check += line.mid(k * 22, 22).trimmed().toLongLong();
            // 4 × 22 = 88, so the path starts right after the last fixed field.
            check += line.mid(88).toString().size();
            start = i + 1;
        }
        // Drops only the lines already parsed. A partial last line carries over to the next block.
        pending.erase(0, start);
    }
    return double(t.nsecsElapsed()) / 1e9;
}

void benchIndexLoad()
{
    // Task 9002's .fln file is written directly in the index folder, so Load reads a million lines
    // that no scan produced.
    const int n = 1000000;
    const std::int32_t id = 9002;
    TBatchTranConfig::DeleteTaskFiles(id);
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    const QString fln = TBatchTranConfig::IndexFileName(id, ".fln");
    std::printf("(b) writing an index of %d lines...\n", n);
    std::fflush(stdout);
    const qint64 pathChars = writeIndex(fln, n);

    std::vector<double> bare, load, ratios;
    for (int round = 0; round < 5; ++round) {
        std::int64_t check = 0;
        // Seconds × 1e9 / n gives nanoseconds per line. For example, 0.5 s over 1,000,000 lines
        // gives 500 ns.
        bare.push_back(bareReadAndParse(fln, check) * 1e9 / n);
        QElapsedTimer t;
        t.start();
        TFileIndex index;
        index.SetTaskId(id);
        index.Init();
        index.Load();
        // Nanoseconds divided by n is already per line, the same unit as the bare figure.
        load.push_back(double(t.nsecsElapsed()) / n);
        ratios.push_back(load.back() / bare.back());
        // A short load would make the time per line look too small, so the difference is printed.
        if (index.Count() != n)
            std::printf("    loaded %d entries of %d\n", index.Count(), n);
    }
    // Memory in a fresh process: what this one freed before would hide the peak.
    QProcess child;
    // Starts this same program in child mode. The child inherits the HOME set in main, so it finds
    // the index of task 9002. It waits up to 600,000 ms.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load-child"), QString::number(id)});
    if (!child.waitForFinished(600000))
        std::printf("    the load child did not end\n");
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    // (peak − before) in KiB × 1024 / entries. For example, 250,000 − 20,000 kB over 1,000,000
    // entries gives about 235.5 bytes. The figure is 0 when the child did not print three numbers.
    const double perEntry =
        figures.size() == 3 ? double(figures[0].toLongLong() - figures[1].toLongLong()) * 1024.0 / figures[2].toDouble()
                            : 0;
    TBatchTranConfig::DeleteTaskFiles(id);
    // Average path bytes per line in UTF-16. These are subtracted below, because any in-memory
    // index must keep them.
    const double pathBytes = double(pathChars) * 2 / n;
    bench::ReportSpread("(b) bare read and parse, per line", bare, "ns");
    bench::ReportSpread("(b) index load, per line", load, "ns");
    bench::ReportSpread("(b) load / bare read and parse", ratios, "");
    const double r = bench::Median(ratios);
    std::printf("%-44s %12.2f   (goal <= 3.00: %s)\n", "(b) load / bare read and parse, median", r,
                r <= 3 ? "met" : "NOT MET");
    bench::Report("(b) peak memory per entry", perEntry, "bytes");
    bench::Report("(b) path characters per entry (UTF-16)", pathBytes, "bytes");
    std::printf("%-44s %12.1f   (goal < 200: %s)\n", "(b) peak memory per entry beyond the path", perEntry - pathBytes,
                perEntry - pathBytes < 200 ? "met" : "NOT MET");
}

// ---- (c) ----

QByteArray runOvc(const QStringList &args, const QByteArray &input = {})
{
    // OV_OVC_BIN is fixed when the program is built. The input is written and stdin closed, so a
    // password read from stdin ends there. After 600,000 ms ovc is killed and an empty result is
    // returned. A non-zero exit prints stderr but still returns stdout.
    QProcess p;
    p.start(QStringLiteral(OV_OVC_BIN), args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
        std::printf("    ovc %s did not end\n", qPrintable(args.join(QLatin1Char(' '))));
        return {};
    }
    if (p.exitCode() != 0)
        std::printf("    ovc %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                    p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// Single uploads of the first count files by the file channel alone, one connection each.
double singleUploads(const bench::SeededServer &server, const QString &src, int count)
{
    // A single login supplies the identity. Each upload then uses a fresh client, and so a
    // connection of its own. The files are src/d{i/500}/f{i}.bin, the same tree the batch
    // uploaded. The login is outside the timed span. For example, 1000 files in 2 s give 500
    // files/s.
    TRobotTcpClient login(false);
    login.Port = server.port;
    QString name, identity;
    int id2 = 0;
    login.Login(QStringLiteral("bench"), QStringLiteral("bench"), {}, QStringLiteral("127.0.0.1"),
                QString::number(server.port), name, identity, id2);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        TRobotTcpClient c(false);
        c.Port = server.port;
        c.SetUserEncryptId(identity);
        TTidyFile f;
        f.Path = QStringLiteral("%1/d%2/f%3.bin").arg(src).arg(i / 500).arg(i);
        f.DisplayName = QStringLiteral("single/f%1.bin").arg(i);
        f.Size = 1024;
        f.ModifyDT = DateTime::now();
        std::int64_t key = 0;
        c.UploadFile(server.user.toInt(), QStringLiteral("single\\"), key, f, server.folder.toLongLong());
    }
    return count / (double(t.nsecsElapsed()) / 1e9);
}

void benchBatchUpload(double seconds)
{
    // 10,000 files of 1024 random bytes, 500 to a folder, in d0 to d19. The fixed seed makes the
    // same tree every run.
    const int n = 10000;
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/src");
    QRandomGenerator rng(3);
    for (int i = 0; i < n; ++i) {
        const QString folder = QStringLiteral("%1/d%2").arg(src).arg(i / 500);
        QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.bin").arg(folder).arg(i));
        f.open(QIODevice::WriteOnly);
        QByteArray data(1024, Qt::Uninitialized);
        // 1024 bytes are 256 words of 32 bits.
        rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        f.write(data);
    }
    // Interleaved rounds, each on a fresh server: the bare loop, the batch run, and for
    // reference single uploads by the file channel alone (the server's share of the batch's).
    std::vector<double> bare, batch, single, vsBare, vsSingle;
    for (int round = 0; round < 3; ++round) {
        {
            // The peer lives in its own scope, so its thread stops and its port closes before the
            // server of this round starts.
            bench::BarePeer peer;
            bare.push_back(bench::Rate([&] { bench::BareExchange(peer.port(), nullptr); }, seconds));
        }
        bench::SeededServer server;
        // The password goes in on stdin, followed by a newline.
        runOvc({QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port),
                QStringLiteral("--user"), QStringLiteral("bench"), QStringLiteral("--password-stdin")},
               "bench\n");
        // The task id is whatever ovc add prints, trimmed.
        const QString id =
            QString::fromLatin1(runOvc({QStringLiteral("batch"), QStringLiteral("add"), QStringLiteral("upload"),
                                        QStringLiteral("--source"), src, QStringLiteral("--owner"), server.user,
                                        QStringLiteral("--folder"), server.folder})
                                    .trimmed());
        // The timed span covers the whole ovc process: start, scan and transfers.
        QElapsedTimer t;
        t.start();
        const QByteArray out = runOvc({QStringLiteral("batch"), QStringLiteral("run"), id});
        const double elapsed = double(t.nsecsElapsed()) / 1e9;
        // A complete run prints "10000/10000". Any other output is shown, but its rate is still
        // recorded.
        if (!out.contains(QByteArray::number(n) + '/' + QByteArray::number(n)))
            std::printf("    unexpected result: %s\n", out.constData());
        batch.push_back(n / elapsed);
        // Only the first 1000 files, on the same server the batch just filled.
        single.push_back(singleUploads(server, src, 1000));
        // Batch rate over bare exchange rate. For example, 2000 files/s against 8000 exchanges/s
        // gives 0.25.
        vsBare.push_back(batch.back() / bare.back());
        vsSingle.push_back(batch.back() / single.back());
    }
    bench::ReportSpread("(c) bare plain exchange loop", bare, "exchanges/s");
    bench::ReportSpread("(c) batch upload of 10,000 files of 1 KiB", batch, "files/s");
    bench::ReportSpread("(c) single uploads by the file channel alone", single, "files/s");
    bench::ReportRatioRounds("(c) batch upload / bare exchange", vsBare, 0.25);
    bench::ReportSpread("(c) batch upload / single uploads", vsSingle, "");
}

// The child of (b): loads the index and prints "peakKB beforeKB entries".
int loadChild(std::int32_t id)
{
    // RSS is read before the peak is reset. After the reset VmHWM starts at the current size, so
    // once loading ends it holds the highest size reached while loading.
    const qint64 before = procStatusKb("VmRSS:");
    resetPeak();
    TFileIndex index;
    index.SetTaskId(id);
    index.Init();
    index.Load();
    std::printf("%lld %lld %d\n", procStatusKb("VmHWM:"), before, index.Count());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The child mode is checked first and skips the temporary home, so it uses the HOME it
    // inherited from the parent.
    if (argc > 2 && std::strcmp(argv[1], "--load-child") == 0) {
        QCoreApplication app(argc, argv);
        return loadChild(std::atoi(argv[2]));
    }
    // The index and the configuration go to a folder of the benchmark's own.
    QTemporaryDir home;
    // The variables are set before the application object exists, so every path that is looked up
    // afterwards falls inside the temporary folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QCoreApplication app(argc, argv);
    // argv[1] is the seconds for part (c), 3.0 by default. argv[2] is a comma list such as "a,c".
    // With no list, all three parts run.
    const QStringList parts = argc > 2 ? QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')) : QStringList{};
    auto wanted = [&](const char *p) { return parts.isEmpty() || parts.contains(QLatin1String(p)); };
    if (wanted("a"))
        benchIndexBuild();
    if (wanted("b"))
        benchIndexLoad();
    if (wanted("c"))
        benchBatchUpload(argc > 1 ? std::atof(argv[1]) : 3.0);
    return 0;
}
