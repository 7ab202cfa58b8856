// ovc batch against the reference server: a folder tree up and back down, incremental runs, and
// runs killed at random moments.
#include "foundation/Helper.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace ov;
using namespace ov::test;

namespace {

// Marks each file a --log run starts. Counting it counts started transfers, and the file's path
// follows up to the next single quote.
const QString kStart = QStringLiteral(" Start Transmission '");
// How long an ovc run may stay silent before the test calls it stuck (generous: sanitizer builds).
constexpr int kSilence = 120000;
// Files a run has in flight at once unless told otherwise: each may be sent again after a stop.
constexpr int kDefaultTransfers = 4;

// Files below root by relative path: content and modification time.
struct Tree {
    // Keyed by path relative to the root, so two trees at different places compare equal with ==.
    QMap<QString, QByteArray> content;
    QMap<QString, QDateTime> modified;
};

Tree readTree(const QString &root)
{
    Tree t;
    // QDir::Hidden includes dot files. Subdirectories are walked, but only files are recorded.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        t.content.insert(rel, ReadFileBytes(path));
        t.modified.insert(rel, QFileInfo(path).lastModified());
    }
    return t;
}

void setModified(const QString &path, const QDateTime &when)
{
    // setFileTime works on an open file, hence the read-write open.
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(when, QFileDevice::FileModificationTime);
}

// A tree of small files with their own contents and times (milliseconds included).
QStringList makeTree(const QString &root, int files, int perFolder, quint32 seed)
{
    QRandomGenerator rng(seed);
    // Each time is a fixed base plus up to 1e9 ms, about 11.5 days, so files get distinct times
    // with milliseconds. That lets the download checks see that times survive to the millisecond.
    const QDateTime base = QDateTime::fromString(QStringLiteral("2024-04-01T09:00:00"), Qt::ISODate);
    QStringList rels;
    for (int i = 0; i < files; ++i) {
        // Files fall into folders d0, d1, … of perFolder files each, then into sub0 to sub2 by
        // index mod 3. Example: i=85 with perFolder 40 gives d2/sub1/file-0085.txt.
        const QString rel =
            QStringLiteral("d%1/sub%2/file-%3.txt").arg(i / perFolder).arg(i % 3).arg(i, 4, 10, QLatin1Char('0'));
        // Each file holds 1 to 5999 random bytes; the seed makes every tree reproducible.
        QByteArray content(int(rng.bounded(1, 6000)), Qt::Uninitialized);
        for (char &c : content)
            c = char(rng.bounded(256));
        const QString path = root + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        WriteFileBytes(path, content);
        setModified(path, base.addMSecs(qint64(rng.bounded(1000000000))));
        rels.append(rel);
    }
    return rels;
}

int countStarts(const QString &output)
{
    // Counts the non-overlapping occurrences of the marker in the whole output.
    return int(output.count(kStart));
}

class BatchE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess::Options o;
        // A fresh server with user alice (password secret, group Team) and a folder Up, with demo
        // data off.
        o.args =
            QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                        QStringLiteral("--add-folder"), QStringLiteral("alice:Up")};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // These numeric ids are passed as the --owner and --folder arguments of batch add.
        m_alice = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_up = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Up")));
        // The password is fed on stdin; later ovc runs in the fixture pass no credentials.
        const OvcResult r = m_ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                                       QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--user"),
                                       QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                                      "secret\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Paths inside the fixture's temporary directory, which is removed with it.
    QString path(const char *rel) const { return m_files.filePath(QLatin1String(rel)); }

    // Adds a task and returns its id.
    QString add(const QStringList &args)
    {
        const OvcResult r = m_ovc.run(QStringList{QStringLiteral("batch"), QStringLiteral("add")} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // batch add prints the new task id, trimmed here.
        return r.out.trimmed();
    }

    OvcResult run(const QStringList &args)
    {
        // Every run gets --log, which prints the start markers that countStarts counts.
        return m_ovc.run(QStringList{QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--log")} + args,
                         {}, 600000);
    }

    // Sets an item of the client's configuration file.
    void setConfig(const QString &name, const QString &value)
    {
        // Edits one tag of the config text in place; ovc runs started afterwards read it.
        QString text = LoadTextFile(m_ovc.configFile());
        SetTagValue(text, name, value);
        SaveTextFile(m_ovc.configFile(), text);
    }

    std::unique_ptr<ServerProcess> m_server;
    OvcRunner m_ovc;
    QTemporaryDir m_files;
    QString m_alice, m_up;
};

} // namespace

TEST_F(BatchE2E, FolderTreeUpAndDownThenOnlyChangesMove)
{
    const QString src = path("src"), dl = path("dl");
    // 1000 files in 25 folders of 40, from seed 1.
    const QStringList rels = makeTree(src, 1000, 40, 1);
    const QString up =
        add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"), m_alice,
             QStringLiteral("--folder"), m_up, QStringLiteral("--every"), QStringLiteral("24")});
    // --now runs the periodic task at once. Afterwards it waits for its next period with all 1000
    // counted.
    OvcResult r = run({up, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(countStarts(r.out), 1000);
    EXPECT_TRUE(r.out.contains(up + QStringLiteral("\tTask waiting\t1000/1000"))) << r.out.right(500).toStdString();

    // Down again into another folder: the same tree, contents and times.
    const QString down =
        add({QStringLiteral("download"), QStringLiteral("--owner"), m_alice, QStringLiteral("--folder"), m_up,
             QStringLiteral("--dest"), dl, QStringLiteral("--every"), QStringLiteral("24")});
    r = run({down, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.right(2000).toStdString();
    const Tree original = readTree(src);
    // The download recreates the server folder Up and, below it, the uploaded folder by its name,
    // hence dl/Up/src.
    Tree copy = readTree(dl + QStringLiteral("/Up/src"));
    EXPECT_EQ(copy.content.size(), 1000);
    // QMap equality compares every path and value, so a missing, extra or different file or time
    // fails.
    EXPECT_TRUE(copy.content == original.content);
    EXPECT_TRUE(copy.modified == original.modified);

    // A second upload run finds nothing to send.
    r = run({up, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(countStarts(r.out), 0) << r.out.toStdString();

    // Ten changed files: exactly those go up, and exactly those come down.
    QStringList changed;
    for (int i = 0; i < 10; ++i) {
        // Indices 0, 97, … 873 pick ten files spread across folders. New content and a time a
        // minute or more in the past mark each as changed.
        const QString rel = rels[i * 97];
        WriteFileBytes(src + QLatin1Char('/') + rel, QByteArray("changed ") + QByteArray::number(i));
        setModified(src + QLatin1Char('/') + rel, QDateTime::currentDateTime().addSecs(-60 - i));
        // Only base names are kept, because they are searched for inside log lines that hold
        // longer paths.
        changed.append(QFileInfo(rel).fileName());
    }
    r = run({up, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(countStarts(r.out), 10) << r.out.toStdString();
    for (const QString &name : changed)
        EXPECT_TRUE(r.out.contains(name)) << name.toStdString();

    // Inode numbers before the download let the test count every file whose inode changes as
    // rewritten.
    QMap<QString, ino_t> inodes;
    for (auto it = copy.content.cbegin(); it != copy.content.cend(); ++it) {
        struct stat st {};
        ::stat(QFile::encodeName(dl + QStringLiteral("/Up/src/") + it.key()).constData(), &st);
        inodes.insert(it.key(), st.st_ino);
    }
    // With OnlyTimeCheck set to 1, the check below expects exactly the ten changed files to be
    // rewritten.
    setConfig(QStringLiteral("OnlyTimeCheck"), QStringLiteral("1"));
    r = run({down, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The copy is compared with the changed source, so the ten new contents and times must have
    // arrived.
    const Tree after = readTree(src);
    copy = readTree(dl + QStringLiteral("/Up/src"));
    EXPECT_TRUE(copy.content == after.content);
    EXPECT_TRUE(copy.modified == after.modified);
    int rewritten = 0;
    for (auto it = inodes.cbegin(); it != inodes.cend(); ++it) {
        struct stat st {};
        ::stat(QFile::encodeName(dl + QStringLiteral("/Up/src/") + it.key()).constData(), &st);
        if (st.st_ino != it.value()) {
            ++rewritten;
            EXPECT_TRUE(changed.contains(QFileInfo(it.key()).fileName())) << it.key().toStdString();
        }
    }
    // Exactly ten inodes changed, and the loop above checked that each belongs to a changed file.
    EXPECT_EQ(rewritten, 10);
}

// The paths of the files a run's log says it started, in order.
QStringList startedPaths(const QString &output)
{
    QStringList paths;
    // Each path runs from just after the marker to the next single quote; the next search starts
    // just past the marker.
    for (qsizetype at = output.indexOf(kStart); at >= 0; at = output.indexOf(kStart, at)) {
        at += kStart.size();
        paths.append(output.mid(at, output.indexOf(QLatin1Char('\''), at) - at));
    }
    return paths;
}

TEST_F(BatchE2E, KilledRunsLoseNothingAndSendOnlyTheFilesInFlightAgain)
{
    // Four files in flight at once: each kill may cost those, and no more.
    constexpr int kTransfers = 4;
    const QString src = path("src");
    // 2000 files in 20 folders of 100, from seed 2.
    makeTree(src, 2000, 100, 2);
    const QString id = add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"),
                            m_alice, QStringLiteral("--folder"), m_up});
    QRandomGenerator rng(TestSeed());
    int kills = 0;
    QList<QStringList> runs; // the files each run started
    // Aims for 20 kills; the loop also ends early when a run finishes before its kill point.
    while (kills < 20) {
        // Killed after a random number of files have started (0: during the preparation).
        const int after = int(rng.bounded(0, 120));
        QProcess p;
        p.setProcessEnvironment(m_ovc.environment());
        p.start(QStringLiteral(OV_OVC_BINARY), {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--log"),
                                                QStringLiteral("--transfers"), QString::number(kTransfers), id});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray out;
        int seen = 0;
        bool ended = false;
        // One deadline covers this whole wait, and each waitForReadyRead gets only what is left of
        // it.
        const QDeadlineTimer deadline(kSilence);
        // Reads until enough start markers have appeared or, for 0, until the initialization text
        // is seen.
        while (seen < after || (after == 0 && !out.contains("Task initialization..."))) {
            if (!p.waitForReadyRead(int(deadline.remainingTime()))) {
                // Silence until the deadline counts as a stall only while the process still runs;
                // otherwise the run simply finished.
                ASSERT_NE(p.state(), QProcess::Running) << "ovc batch run stalled: " << out.right(500).toStdString();
                ended = true;
                break;
            }
            out += p.readAllStandardOutput();
            seen = countStarts(QString::fromUtf8(out));
        }
        if (ended)
            break; // the run completed before this kill
        // QProcess::kill sends SIGKILL, so the run cannot react to being stopped.
        p.kill();
        ASSERT_TRUE(p.waitForFinished(kSilence)) << "a killed ovc did not end";
        // Collects output written between the last read and the kill before parsing it.
        out += p.readAllStandardOutput();
        runs.append(startedPaths(QString::fromUtf8(out)));
        ++kills;
    }
    // A final uncut run finishes the task, and its starts are appended as the last run.
    const OvcResult r = run({QStringLiteral("--transfers"), QString::number(kTransfers), id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.right(2000).toStdString();
    runs.append(startedPaths(r.out));
    EXPECT_EQ(kills, 20);

    // What a killed run started and a later run started again was in flight at the kill: at
    // most kTransfers files a kill. Their bytes bound what the server may receive twice.
    int starts = 0;
    qint64 inFlight = 0;
    // For each killed run, files it started that a later run started again count as resent. Their
    // sizes add up the bytes that may reach the server twice.
    for (qsizetype k = 0; k < runs.size(); ++k) {
        starts += int(runs[k].size());
        // The final run has no later run to compare with, but its starts still count.
        if (k + 1 == runs.size())
            break;
        QSet<QString> later;
        for (qsizetype j = k + 1; j < runs.size(); ++j)
            for (const QString &p : runs[j])
                later.insert(p);
        int again = 0;
        // The set folds duplicates within one run before counting.
        for (const QString &p : QSet<QString>(runs[k].cbegin(), runs[k].cend()))
            if (later.contains(p)) {
                ++again;
                inFlight += QFileInfo(p).size();
            }
        // Each kill may resend at most kTransfers files, i.e. 4.
        EXPECT_LE(again, kTransfers) << "kill " << k;
    }
    EXPECT_GE(starts, 2000);
    // Total starts lie between 2000 and 2000 plus 4 per kill: at most 2080 with 20 kills.
    EXPECT_LE(starts, 2000 + kTransfers * kills);

    // On the server: every file once, byte for byte.
    const QString dl = path("dl");
    const QString down = add({QStringLiteral("download"), QStringLiteral("--owner"), m_alice,
                              QStringLiteral("--folder"), m_up, QStringLiteral("--dest"), dl});
    const OvcResult d = run({down});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    // All 2000 files come down in one uninterrupted run.
    EXPECT_EQ(countStarts(d.out), 2000);
    const Tree original = readTree(src), copy = readTree(dl + QStringLiteral("/Up/src"));
    EXPECT_EQ(copy.content.size(), 2000);
    EXPECT_TRUE(copy.content == original.content);

    // The server's count of the data it received: everything once, and again at most what was
    // in flight at the kills.
    qint64 total = 0;
    for (const QByteArray &c : original.content)
        total += c.size();
    // The server is stopped first, then its binary is run on its data directory with --dump.
    m_server->stop();
    QProcess dump;
    dump.start(ServerProcess::binary(), {QStringLiteral("--data"), m_server->dataDir(), QStringLiteral("--dump")});
    ASSERT_TRUE(dump.waitForFinished(kSilence)) << "ovserver --dump did not end";
    qint64 received = -1;
    QMap<QString, int> names;
    // A "received " line carries the byte count. "file " lines carry the name from the fifth
    // space-separated field on, joined back with spaces so names with blanks stay whole.
    for (const QByteArray &line : dump.readAllStandardOutput().split('\n')) {
        if (line.startsWith("received "))
            received = line.mid(9).trimmed().toLongLong();
        if (line.startsWith("file "))
            names[QString::fromUtf8(line.split(' ').mid(4).join(' '))] += 1;
    }
    // Each name appears once: no file was stored twice despite the resends.
    EXPECT_EQ(names.size(), 2000);
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_GE(received, total);
    // received may exceed the total only by the bytes of files resent after kills.
    EXPECT_LE(received, total + inFlight) << "in flight at the kills: " << inFlight;
}

TEST_F(BatchE2E, TaskCommands)
{
    const QString src = path("cmd");
    // Six .txt files plus one .doc that the txt type filter leaves out.
    makeTree(src, 6, 10, 3);
    WriteFileBytes(src + QStringLiteral("/d0/skip.doc"), "not a text file");
    // --every 2 shows up as 120 minutes, and --folder-name gives the folder column of the listing.
    const QString id =
        add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"), m_alice,
             QStringLiteral("--folder"), m_up, QStringLiteral("--folder-name"), QStringLiteral("Up"),
             QStringLiteral("--types"), QStringLiteral("txt"), QStringLiteral("--every"), QStringLiteral("2"),
             QStringLiteral("--start"), QStringLiteral("08:00")});
    OvcResult r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")});
    // The list line holds the id, kind, source type, state 1 with its text, the period, the source
    // with a trailing slash and the folder name with a trailing backslash.
    EXPECT_EQ(r.out,
              id + QStringLiteral("\tupload\tfolder\t1\tTask initialization\t2\t") + src + QStringLiteral("/\tUp\\\n"));
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("show"), id});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Source folder:") + src + QLatin1Char('/'))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("File type:*.txt")));
    EXPECT_TRUE(r.out.contains(QStringLiteral(", every 120 minute(m) to operate task")));

    // The files of the task, and one of them left out.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("files"), id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Six lines, so skip.doc is not among the task's files.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_FALSE(r.out.contains(QStringLiteral("skip.doc")));
    // exclude takes the first field of a files line; the last field is then searched for in the
    // run's log.
    const QStringList first = lines[0].split(QLatin1Char('\t'));
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("exclude"), id, first[0]});
    EXPECT_EQ(r.out, QStringLiteral("excluded\t") + id + QStringLiteral("\t1\n"));
    r = run({id, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // With one of six excluded, five files start.
    EXPECT_EQ(countStarts(r.out), 5);
    EXPECT_FALSE(r.out.contains(first.last()));

    // Pausing puts the task in state 3 in the list.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("pause"), id});
    EXPECT_EQ(r.out, QStringLiteral("paused\t") + id + QLatin1Char('\n'));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")})
                    .out.contains(QStringLiteral("\t3\tTask paused\t")));
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("restart"), id});
    EXPECT_EQ(r.exitCode, 0);
    // restart deletes the task's .fln file in the index folder and returns the task to state 1.
    EXPECT_FALSE(QFile::exists(m_ovc.home() + QStringLiteral("/.local/share/Ov/index/") + id + QStringLiteral(".fln")));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")})
                    .out.contains(QStringLiteral("\t1\tTask initialization\t")));
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("delete"), id});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")}).out.isEmpty());

    // Exit code 2 means an add without owner and folder, or an unknown subcommand; exit code 1
    // means an unknown task id.
    EXPECT_EQ(m_ovc
                  .run({QStringLiteral("batch"), QStringLiteral("add"), QStringLiteral("upload"),
                        QStringLiteral("--source"), src})
                  .exitCode,
              2);
    EXPECT_EQ(m_ovc.run({QStringLiteral("batch"), QStringLiteral("show"), QStringLiteral("999")}).exitCode, 1);
    EXPECT_EQ(m_ovc.run({QStringLiteral("batch"), QStringLiteral("frob")}).exitCode, 2);
}

// Folder names are outside input: one holding item text stays itself in "btr.sys" and travels
// as it is in the download-list request, where it cannot stand in for the request's own items.
TEST_F(BatchE2E, FolderNamesHoldingItemTextSurviveTheStoreAndTheListRequest)
{
    const auto mkdir = [&](const QString &name) {
        // mkdir under folder 0 prints the new folder's id.
        const OvcResult r = m_ovc.run({QStringLiteral("mkdir"), m_alice, QStringLiteral("0"), name});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed();
    };
    const QString wanted = mkdir(QStringLiteral("In [SC]9")), other = mkdir(QStringLiteral("Other"));
    WriteFileBytes(path("a.txt"), "wanted");
    WriteFileBytes(path("b.txt"), "other");
    for (const auto &[folder, file] : {std::pair{wanted, path("a.txt")}, std::pair{other, path("b.txt")}}) {
        const OvcResult r = m_ovc.run({QStringLiteral("upload"), m_alice, folder, file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // The destination holds a closing tag and a SourceFolderId tag with the other folder's id. The
    // checks below expect both to stay plain text, so only a.txt may arrive.
    const QString dest = path("dl [SC]7[/SC][SourceFolderId]%1[/SourceFolderId]").arg(other);
    const QString id = add({QStringLiteral("download"), QStringLiteral("--owner"), m_alice, QStringLiteral("--folder"),
                            wanted, QStringLiteral("--dest"), dest});
    // The stored task file must not hold either name's item text as typed, yet the listing still
    // shows both names unchanged.
    const QString store = LoadTextFile(m_ovc.home() + QStringLiteral("/.local/share/Ov/btr.sys"));
    EXPECT_FALSE(store.contains(QStringLiteral("[SC]7"))) << store.toStdString();
    EXPECT_FALSE(store.contains(QStringLiteral("[SC]9"))) << store.toStdString();
    const OvcResult list = m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")});
    EXPECT_TRUE(list.out.contains(QStringLiteral("\tIn [SC]9\\\t") + dest + QStringLiteral("/\n")))
        << list.out.toStdString();

    const OvcResult r = run({id, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    // The file lands under the destination in a folder named after the server folder.
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/In [SC]9/a.txt")), QByteArray("wanted")) << r.out.toStdString();
    EXPECT_FALSE(readTree(dest).content.contains(QStringLiteral("Other/b.txt")));
    EXPECT_EQ(readTree(dest).content.size(), 1);
}

TEST_F(BatchE2E, InterruptPausesAndTheNextRunContinues)
{
    const QString src = path("int");
    makeTree(src, 300, 50, 4);
    const QString id = add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"),
                            m_alice, QStringLiteral("--folder"), m_up});
    QProcess p;
    p.setProcessEnvironment(m_ovc.environment());
    p.start(QStringLiteral(OV_OVC_BINARY),
            {QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--log"), id});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const QDeadlineTimer deadline(kSilence);
    // Reads until the first start marker, so the interrupt below lands mid-transfer.
    while (!out.contains(kStart.toUtf8()) && p.waitForReadyRead(int(deadline.remainingTime())))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains(kStart.toUtf8())) << "no file started: " << out.right(500).toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(kSilence)) << "ovc did not stop on Ctrl+C";
    out += p.readAllStandardOutput();
    // 130 is the usual exit code after SIGINT (128 plus 2).
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    // Interrupted by Ctrl+C, the task is listed as paused, state 3.
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")})
                    .out.contains(QStringLiteral("\t3\tTask paused\t")));

    // Cut short by Ctrl+C, the next run of all tasks goes on with it.
    const OvcResult r = run({});
    // This run names no task, yet it continues the one Ctrl+C paused.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(id + QStringLiteral("\tTask completed\t300/300"))) << r.out.right(300).toStdString();
    // Across both runs, each file starts at least once, with at most the default four in flight
    // started again.
    const int starts = countStarts(QString::fromUtf8(out)) + countStarts(r.out);
    EXPECT_GE(starts, 300);
    EXPECT_LE(starts, 300 + kDefaultTransfers);
}

namespace {

// Starts "ovc batch run --log ARGS" and waits until a file is on its way.
bool startRunning(QProcess &p, const QProcessEnvironment &env, const QStringList &args, QByteArray &out)
{
    // Returns false when the process fails to start or no marker appears within kSilence; out
    // keeps whatever was read.
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OV_OVC_BINARY),
            QStringList{QStringLiteral("batch"), QStringLiteral("run"), QStringLiteral("--log")} + args);
    if (!p.waitForStarted())
        return false;
    const QDeadlineTimer deadline(kSilence);
    while (!out.contains(kStart.toUtf8()) && p.waitForReadyRead(int(deadline.remainingTime())))
        out += p.readAllStandardOutput();
    return out.contains(kStart.toUtf8());
}

// The "ID STATE DONE/ALL" line a run ends with.
QStringList summaryOf(const QString &out, const QString &id)
{
    // Searches from the last line backwards, so the final summary wins over earlier progress
    // lines. A line counts only with three tab fields, the id first and a slash in the third.
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QStringList f = it->split(QLatin1Char('\t'));
        if (f.size() == 3 && f[0] == id && f[2].contains(QLatin1Char('/')))
            return f;
    }
    // Returns an empty list when there is no such line, which the callers' size checks catch.
    return {};
}

} // namespace

// A periodic task stopped by Ctrl+C stays paused until it is named; named, it continues where it
// stopped and ends waiting for its next run with every file counted.
TEST_F(BatchE2E, PeriodicTaskInterruptedContinuesWhenNamed)
{
    const QString src = path("per");
    makeTree(src, 300, 50, 5);
    const QString id =
        add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"), m_alice,
             QStringLiteral("--folder"), m_up, QStringLiteral("--every"), QStringLiteral("24")});
    OvcResult r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("show"), id});
    // A task never run shows placeholder last-run times and no finish time.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Last run\t- - -\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Finish time:none"))) << r.out.toStdString();

    QProcess p;
    QByteArray out;
    ASSERT_TRUE(startRunning(p, m_ovc.environment(), {id, QStringLiteral("--now")}, out))
        << out.right(500).toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(kSilence)) << "ovc did not stop on Ctrl+C";
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 130);
    // Ctrl+C during a --now run ends it paused, with some count out of 300.
    const QStringList paused = summaryOf(QString::fromUtf8(out), id);
    ASSERT_EQ(paused.size(), 3) << out.right(500).toStdString();
    EXPECT_EQ(paused[1], QStringLiteral("Task paused"));
    EXPECT_TRUE(paused[2].endsWith(QStringLiteral("/300"))) << paused[2].toStdString();

    // Paused by the user, unnamed runs leave it and say so; named, it continues.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("pause"), id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // That single line is the whole output, so nothing else ran.
    EXPECT_EQ(r.out,
              id + QStringLiteral("\tTask paused\tnot run: 'ovc batch run ") + id + QStringLiteral("' continues it\n"));
    r = run({QStringLiteral("--now")});
    EXPECT_EQ(countStarts(r.out), 0);

    // Named, it continues and ends waiting rather than completed, because it is periodic.
    r = run({id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.right(1000).toStdString();
    EXPECT_EQ(summaryOf(r.out, id), (QStringList{id, QStringLiteral("Task waiting"), QStringLiteral("300/300")}));
    const int starts = countStarts(QString::fromUtf8(out)) + countStarts(r.out);
    EXPECT_GE(starts, 300);
    EXPECT_LE(starts, 300 + kDefaultTransfers);
    // State 5 in the list goes with Task waiting.
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")})
                    .out.contains(QStringLiteral("\t5\tTask waiting\t")));

    // The run's times are real; the next run is a period after its end.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("show"), id});
    // Captures the last run's start and end and the next run's time, each as a date and a time.
    const QRegularExpression times(QStringLiteral("Last run\t(\\S+ \\S+) - (\\S+ \\S+)\nNext run\t(\\S+ \\S+)\n"));
    const QRegularExpressionMatch m = times.match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    const QDateTime start = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QDateTime end = QDateTime::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_LE(start, end);
    EXPECT_LE(end, QDateTime::currentDateTime().addSecs(1));
    // The next run is exactly 24 hours after the end.
    EXPECT_EQ(QDateTime::fromString(m.captured(3), QStringLiteral("yyyy-MM-dd HH:mm:ss")), end.addSecs(24 * 3600));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Finish time:") + m.captured(2))) << r.out.toStdString();

    // Not due yet; made due, it finds nothing to send and still counts every file.
    r = run({id});
    // Named without --now before it is due, the run only reports the due time.
    EXPECT_EQ(r.out, id + QStringLiteral("\tnot due before\t") + m.captured(3) + QLatin1Char('\n'));
    r = run({id, QStringLiteral("--now")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(countStarts(r.out), 0);
    EXPECT_EQ(summaryOf(r.out, id), (QStringList{id, QStringLiteral("Task waiting"), QStringLiteral("300/300")}));

    // Watched, a finished run says when the next one is; Ctrl+C then leaves the task waiting.
    QProcess watched;
    watched.setProcessEnvironment(m_ovc.environment());
    // With --watch the process keeps going after the run, prints the next-run line and stays until
    // interrupted.
    watched.start(QStringLiteral(OV_OVC_BINARY), {QStringLiteral("batch"), QStringLiteral("run"), id,
                                                  QStringLiteral("--watch"), QStringLiteral("--now")});
    ASSERT_TRUE(watched.waitForStarted());
    QByteArray said;
    const QDeadlineTimer deadline(kSilence);
    // The search strings here hold literal tab characters.
    while (!said.contains("	next run	") && watched.waitForReadyRead(int(deadline.remainingTime())))
        said += watched.readAllStandardOutput();
    ASSERT_TRUE(said.contains("	next run	")) << said.toStdString();
    EXPECT_TRUE(said.startsWith((id + QStringLiteral("	Task waiting	300/300	next run	")).toUtf8()))
        << said.toStdString();
    ::kill(pid_t(watched.processId()), SIGINT);
    ASSERT_TRUE(watched.waitForFinished(kSilence));
    said += watched.readAllStandardOutput();
    // Ctrl+C while waiting for the next period leaves the task waiting, not paused.
    EXPECT_EQ(watched.exitCode(), 130);
    EXPECT_EQ(summaryOf(QString::fromUtf8(said), id),
              (QStringList{id, QStringLiteral("Task waiting"), QStringLiteral("300/300")}));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")})
                    .out.contains(QStringLiteral("	5	Task waiting	")));

    // The files' states as words.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("files"), id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Each of the 300 files is listed at 100 and done.
    EXPECT_EQ(r.out.count(QStringLiteral("\t100\tdone\t")), 300) << r.out.left(500).toStdString();
}

// While a run goes on, other terminals list and show tasks and work on other tasks; a pause from
// one of them stops the run, which ends saying so; named again, the task continues.
TEST_F(BatchE2E, APauseFromAnotherProcessStopsTheRun)
{
    const QString src = path("busy"), other = path("other");
    // A 600-file task to run and a 3-file task to look at while it runs.
    makeTree(src, 600, 50, 6);
    makeTree(other, 3, 10, 7);
    const QString id = add({QStringLiteral("upload"), QStringLiteral("--source"), src, QStringLiteral("--owner"),
                            m_alice, QStringLiteral("--folder"), m_up});
    const QString second = add({QStringLiteral("upload"), QStringLiteral("--source"), other, QStringLiteral("--owner"),
                                m_alice, QStringLiteral("--folder"), m_up});
    QProcess p;
    QByteArray out;
    ASSERT_TRUE(startRunning(p, m_ovc.environment(), {id}, out)) << out.right(500).toStdString();
    // Held still in the middle of its run while the other terminal works.
    ::kill(pid_t(p.processId()), SIGSTOP);

    // With the run held by SIGSTOP, listing, showing and another task's files still work.
    EXPECT_EQ(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")}).exitCode, 0);
    EXPECT_EQ(m_ovc.run({QStringLiteral("batch"), QStringLiteral("show"), id}).exitCode, 0);
    OvcResult r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("files"), second});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The second task's three files are all pending at 0.
    EXPECT_EQ(r.out.count(QStringLiteral("\t0\tpending\t")), 3) << r.out.toStdString();
    // A task added meanwhile stays when the run stores its own record.
    const QString third = add({QStringLiteral("upload"), QStringLiteral("--source"), other, QStringLiteral("--owner"),
                               m_alice, QStringLiteral("--folder"), m_up});
    // What the run writes stays its own.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("restart"), id});
    // restart on the busy task is refused with exit 1 and names the process working on it.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("is being worked on by process"))) << r.err.toStdString();

    // The pause is asked while the run is held, so it reaches the run before its end.
    QProcess pause;
    pause.setProcessEnvironment(m_ovc.environment());
    pause.start(QStringLiteral(OV_OVC_BINARY), {QStringLiteral("batch"), QStringLiteral("pause"), id});
    ASSERT_TRUE(pause.waitForStarted());
    ::kill(pid_t(p.processId()), SIGCONT);
    // The pause command waits for an answer, which can come only once SIGCONT lets the run go on.
    ASSERT_TRUE(pause.waitForFinished(kSilence)) << "the pause was not answered";
    EXPECT_EQ(pause.exitCode(), 0) << pause.readAllStandardError().toStdString();
    EXPECT_EQ(pause.readAllStandardOutput(), (QStringLiteral("paused\t") + id + QLatin1Char('\n')).toUtf8());
    ASSERT_TRUE(p.waitForFinished(kSilence)) << "the run did not stop";
    out += p.readAllStandardOutput();
    // A run stopped by another process's pause exits 0, not 130 as after Ctrl+C.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList paused = summaryOf(QString::fromUtf8(out), id);
    ASSERT_EQ(paused.size(), 3) << out.right(500).toStdString();
    EXPECT_EQ(paused[1], QStringLiteral("Task paused"));
    // Not all 600 files were done when the pause took effect.
    EXPECT_NE(paused[2], QStringLiteral("600/600"));
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")});
    EXPECT_TRUE(r.out.contains(id + QStringLiteral("\tupload\tfolder\t3\tTask paused\t"))) << r.out.toStdString();
    // The task added during the run is still listed, in state 1.
    EXPECT_TRUE(r.out.contains(third + QStringLiteral("\tupload\tfolder\t1\t"))) << r.out.toStdString();
    // Named, it continues where it stopped.
    r = run({id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Named, it completes 600/600; having no --every, it ends completed rather than waiting.
    EXPECT_EQ(summaryOf(r.out, id), (QStringList{id, QStringLiteral("Task completed"), QStringLiteral("600/600")}));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("batch"), QStringLiteral("list")}).out.contains(third + QLatin1Char('\t')));
    const int starts = countStarts(QString::fromUtf8(out)) + countStarts(r.out);
    EXPECT_GE(starts, 600);
    EXPECT_LE(starts, 600 + kDefaultTransfers);
    // Completed, it has nothing to pause.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("pause"), id});
    // Pausing a completed task fails with exit 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("is completed"))) << r.err.toStdString();
}
