// The transfer worker against a loopback peer: scheduling, path rules, upload and download rules,
// pausing and stopping.
#include "batch/BatchFileDeal.h"
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/batch/FakeFileServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace ov;
using namespace ov::test;

namespace {

// Parses a literal date and time with StrToDateTimeStrict. The due-rule table passes both a full
// timestamp (the fixed "now") and bare times of day (the task start times) through it.
DateTime at(const char *text)
{
    return StrToDateTimeStrict(QLatin1String(text));
}

// Each test gets its own loopback file server, message sink and temporary folder. The temporary
// folder and everything written into it go away when the test ends.
class Worker : public ::testing::Test {
protected:
    // Some tests call SetUp again partway through to begin a second task under a fresh id. The
    // server, sink and temporary folder are not recreated, so earlier uploads and files are still
    // there afterwards.
    void SetUp() override
    {
        UseServer(m_server.port());
        // Reset on every call so that the value set by one case of the download rules does not
        // carry over into the next task.
        ClientConfig().SetValueEx(QStringLiteral("OnlyTimeCheck"), QStringLiteral("0"));
        // The counter is static, so ids run 901, 902 and so on across the whole process and no two
        // SetUp calls share one. Tests that need more ids derive them from m_id, for example m_id
        // * 10 + n or m_id + 1000.
        static std::int32_t next = 900;
        m_id = ++next;
        // Removes whatever an earlier process left under this id, such as the index and log files.
        // Without this, a task would start out knowing files it never sent.
        TBatchTranConfig::DeleteTaskFiles(m_id);
        // The option file is shared by all tasks. Removing it here means only the periodic-upload
        // case that writes [DelIndex] sees that option.
        QFile::remove(GetConfigFolder() + QStringLiteral("cof.txt"));
    }

    // Writes content to a path relative to the temporary folder and creates any parent folders
    // first. It returns the absolute path. When a modification time is given, the file is opened
    // again because setFileTime works only on an open file.
    QString make(const QString &name, const QByteArray &content, const QDateTime &modified = {})
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        WriteFileBytes(path, content);
        if (modified.isValid()) {
            QFile f(path);
            f.open(QIODevice::ReadWrite);
            f.setFileTime(modified, QFileDevice::FileModificationTime);
        }
        return path;
    }

    // Every worker reports its messages to this fixture's sink and keeps a log that the tests read
    // through LogText and ErrorLog.
    std::unique_ptr<TCustomBathFileDeal> makeWorker(const TBatchTransport &task)
    {
        auto w = std::make_unique<TCustomBathFileDeal>();
        w->SetTaskInfo(task);
        w->SetCenterFrmHandle(&m_sink);
        w->SetIsLog(true);
        w->SetEndOfRunPause(0);
        return w;
    }

    // Starts the worker, waits for the end of its run and stops it.
    void runOnce(TCustomBathFileDeal &w)
    {
        m_sink.stopOnOver = &w;
        // The number of over messages is taken before the start. An over message left by an
        // earlier run in the same test therefore cannot end the wait at once.
        const int over = m_sink.count(UMRobotOver);
        w.StartEx();
        // If the run never reports its end, the worker's log is printed with the failure.
        ASSERT_TRUE(WaitUntil([&] { return m_sink.count(UMRobotOver) > over; })) << w.LogText().toStdString();
        w.StopEx();
        // A 60-second deadline turns a worker thread that does not end into a failed assertion
        // instead of a hung test.
        ASSERT_TRUE(w.Join(QDeadlineTimer(60000)));
        // Cleared so that the sink keeps no pointer to a worker the test is about to replace or
        // destroy.
        m_sink.stopOnOver = nullptr;
    }

    FakeFileServer m_server;
    MessageSink m_sink;
    QTemporaryDir m_dir;
    std::int32_t m_id = 0;
};

} // namespace

// Checks IsRunDue against a fixed "now" and also checks how the call rewrites St. TaskCyc counts
// hours: with TaskCyc 1, a run that ended 59 minutes ago is not due and one that ended 60 minutes
// ago is. A period of 0.001 hours (3.6 s) is treated as half a minute: 0.3 minutes after the last
// run it is not due, and 1.05 minutes after it is. A waiting task (St 5) becomes St 2 once its
// start time of day has passed. When flag is set, only a start time 1 minute off the schedule is
// due, not one 30 minutes off.
TEST(WorkerRules, WhenATaskIsDue)
{
    const DateTime now = at("2025-03-10 12:00:00");
    // DateTime counts in days, so one minute is 1/1440 of a day.
    const double minute = 1.0 / 1440;
    struct Case {
        const char *what;
        double cyc;
        double endAgoMinutes;
        std::uint8_t st;
        const char *start;
        bool flag;
        bool due;
        std::uint8_t stAfter;
    };
    const Case cases[] = {
        {"run-once, whatever the start time", -1, 0, 1, "23:00:00", false, true, 2},
        {"59 minutes of a 1-hour period", 1, 59, 2, "00:00:00", false, false, 2},
        {"60 minutes of a 1-hour period", 1, 60, 2, "00:00:00", false, true, 2},
        {"waiting, start time later today", 1, 120, 5, "13:00:00", false, false, 5},
        {"waiting, start time passed", 1, 120, 5, "11:00:00", false, true, 2},
        {"in a run, 30 minutes off the schedule", 1, 120, 5, "10:30:00", true, false, 5},
        {"in a run, 1 minute off the schedule", 1, 120, 5, "11:59:00", true, true, 2},
        {"a period of seconds counts as half a minute", 0.001, 0.3, 2, "00:00:00", false, false, 2},
        {"a period of seconds, a minute later", 0.001, 1.05, 2, "00:00:00", false, true, 2},
    };
    for (const Case &c : cases) {
        TBatchTransport t;
        t.TaskCyc = c.cyc;
        // Places the end of the last run endAgoMinutes before now. For example, 59 minutes gives
        // now.days - 59/1440.
        t.RunEndTime = DateTime{now.days - c.endAgoMinutes * minute};
        t.St = c.st;
        t.TaskStartTime = at(c.start);
        EXPECT_EQ(TCustomBathFileDeal::IsRunDue(t, c.flag, now), c.due) << c.what;
        EXPECT_EQ(t.St, c.stAfter) << c.what;
    }
}

// PartAfterSource drops a leading source folder and leaves a path that does not start with it
// unchanged. A drive prefix such as "C:\" is dropped as well. RelativeFolder compares paths
// without regard to case and answers with backslashes. With its flag set, it puts the source's
// last folder first, spelled as in the file path: "Src\Sub\" for a source written "src". A file
// outside the source gives an empty string, as does a file directly in the source when the flag is
// off.
TEST(WorkerRules, PathRules)
{
    using W = TCustomBathFileDeal;
    EXPECT_EQ(W::PartAfterSource(QStringLiteral("Docs\\Sub\\a.txt"), QStringLiteral("Docs\\")),
              QStringLiteral("Sub\\a.txt"));
    EXPECT_EQ(W::PartAfterSource(QStringLiteral("X\\a.txt"), QStringLiteral("Docs\\")), QStringLiteral("X\\a.txt"));
    EXPECT_EQ(W::PartAfterSource(QStringLiteral("C:\\t\\a.txt"), QStringLiteral("Docs\\")), QStringLiteral("t\\a.txt"));

    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/data/Src/Sub/a.txt"), QStringLiteral("/data/src/"), false),
              QStringLiteral("Sub\\"));
    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/data/Src/Sub/a.txt"), QStringLiteral("/data/src/"), true),
              QStringLiteral("Src\\Sub\\"));
    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/data/src/a.txt"), QStringLiteral("/data/src/"), true),
              QStringLiteral("src\\"));
    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/data/src/a.txt"), QStringLiteral("/data/src/"), false), QString());
    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/other/a.txt"), QStringLiteral("/data/src/"), false), QString());
    // A source written without a trailing separator still matches, and a folder path ending in a
    // separator keeps it.
    EXPECT_EQ(W::RelativeFolder(QStringLiteral("/data/src/x/"), QStringLiteral("/data/src"), true),
              QStringLiteral("src\\x\\"));

    EXPECT_EQ(W::LastComponent(QStringLiteral("D:\\Docs\\")), QStringLiteral("Docs\\"));
    EXPECT_EQ(W::LastComponent(QStringLiteral("Docs")), QStringLiteral("Docs"));
    EXPECT_EQ(W::LastComponent(QStringLiteral("a/b")), QStringLiteral("b"));
    EXPECT_EQ(W::NamePart(QStringLiteral("a\\b/c.txt")), QStringLiteral("c.txt"));
    // The kept name appends "_kx0" and then the extension again. A dot in a folder name, as in
    // "/x.d/", is not read as an extension.
    EXPECT_EQ(W::KeptCopyName(QStringLiteral("/x/report.doc")), QStringLiteral("/x/report.doc_kx0.doc"));
    EXPECT_EQ(W::KeptCopyName(QStringLiteral("/x.d/notes")), QStringLiteral("/x.d/notes_kx0"));
    EXPECT_EQ(W::SingleFilePath(QStringLiteral("/x/report.doc\\")), QStringLiteral("/x/report.doc"));
}

// The server limit is 1 MB, and big.bin is one byte over it at 1,048,577 bytes. The run has three
// files, one sub folder and one empty folder.
TEST_F(Worker, UploadRunFollowsTheServerLimitsAndReportsTheTree)
{
    m_server.setMaxFileSizeMb(1);
    make(QStringLiteral("src/small.txt"), QByteArray(10, 's'));
    const QString big = make(QStringLiteral("src/big.bin"), QByteArray(1024 * 1024 + 1, 'b'));
    make(QStringLiteral("src/sub/c.txt"), "ccc");
    QDir().mkpath(m_dir.filePath(QStringLiteral("src/empty")));
    auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("src"))));
    QList<std::int64_t> plan;
    // Records each progress report as a pair of done and total counts. Only the last pair is
    // checked.
    w->OnTaskPlan = [&](TCustomBathFileDeal *, std::int64_t done, std::int64_t all) { plan << done << all; };
    runOnce(*w);

    QMap<QString, QString> sent;
    for (const auto &u : m_server.uploads()) {
        EXPECT_TRUE(u.complete);
        sent.insert(QFileInfo(GetTagValue(u.request, QStringLiteral("PathAndName"))).fileName(),
                    GetTagValue(u.request, QStringLiteral("SubFolderName")));
    }
    // Keyed by file name, with the SubFolderName each upload carried. big.bin is missing because
    // it was never sent.
    EXPECT_EQ(sent, (QMap<QString, QString>{{"small.txt", "src\\"}, {"c.txt", "src\\sub\\"}}));
    // Too big for the server: logged with the limit, not sent, and counted as done.
    EXPECT_TRUE(w->LogText().contains(
        big + QStringLiteral("Upload failed, because the file size exceeds the upload file size limit(1 M)!")))
        << w->LogText().toStdString();
    EXPECT_EQ(w->FinishedCount(), 3);
    // The last reported pair: all 3 files done out of 3.
    EXPECT_EQ(plan.mid(plan.size() - 2), (QList<std::int64_t>{3, 3}));
    // Its bytes count with it: every file done is the whole run, sent or not.
    EXPECT_EQ(w->RunSize(), 10 + 1024 * 1024 + 1 + 3);
    EXPECT_EQ(w->FinishedSize(), w->RunSize());
    EXPECT_EQ(w->DoneSize(), w->RunSize());
    EXPECT_EQ(w->Scale(), 1.0);

    // The folder tree, empty folders included, and the notice of new files.
    const QString tree = m_server.frameText(41);
    // Folder lines in the tree frame end with a backslash and CRLF. The empty folder appears even
    // though no file is in it.
    EXPECT_TRUE(tree.contains(QStringLiteral("src\\sub\\\r\n")) && tree.contains(QStringLiteral("src\\empty\\\r\n")))
        << tree.toStdString();
    EXPECT_TRUE(tree.contains(QStringLiteral("[OwnerId]7[/OwnerId][FolderId]70[/FolderId]")));
    EXPECT_TRUE(m_server.requestTypes().contains(74));

    // A run-once task ends finished, its index kept, its log written.
    EXPECT_EQ(w->TaskInfo().St, 4);
    EXPECT_TRUE(QFile::exists(TBatchTranConfig::IndexFileName(m_id, ".fln")));
    EXPECT_TRUE(LoadTextFile(TBatchTranConfig::IndexFileName(m_id, ".log"))
                    .contains(QStringLiteral("All transfer tasks completed!")));

    // Started again, it sends only the file that changed since.
    const qsizetype sentBefore = m_server.uploads().size();
    // The content changes from "ccc" to "changed", so both the size and the modification time
    // differ from what the index recorded.
    make(QStringLiteral("src/sub/c.txt"), "changed", QDateTime::currentDateTime().addSecs(-30));
    TBatchTransport again = w->TaskInfo();
    // The first run left St at 4. Setting St to 2 lets the same task, with its index kept, run
    // again.
    again.St = 2;
    w = makeWorker(again);
    runOnce(*w);
    const auto uploads = m_server.uploads();
    ASSERT_EQ(uploads.size(), sentBefore + 1);
    EXPECT_TRUE(GetTagValue(uploads.last().request, QStringLiteral("PathAndName")).endsWith(QStringLiteral("c.txt")));
    EXPECT_EQ(w->TaskInfo().St, 4);
}

// The server answers the first upload with status 2 and every later one with 3. The worker reports
// that first answer as 101.
TEST_F(Worker, ATimeOutAnsweredAtOnceIsRecordedAsANetworkError)
{
    make(QStringLiteral("src/a.txt"), "abc");
    std::atomic<int> calls{0};
    m_server.setUploadStatus([&](const QString &) { return calls++ == 0 ? 2 : 3; });
    auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("src"))));
    int lastSt = 0, crashes = 0;
    QString errors;
    // Runs when the worker reports an error. It captures the error state at that moment and then
    // restarts the worker, which the worker is waiting for.
    m_sink.onMessage = [&](int number, std::intptr_t) {
        if (number != UMRobotError)
            return;
        lastSt = w->LastST();
        crashes = w->CrashErrorNum();
        errors = w->ErrorLog();
        w->StartEx(); // the owner's retry
    };
    runOnce(*w);
    EXPECT_EQ(lastSt, 101);
    EXPECT_EQ(crashes, 1);
    EXPECT_TRUE(errors.contains(GetResultText(101, HSL_ENG))) << errors.toStdString();
    // A single upload record, complete, shows the retry finished the file.
    ASSERT_EQ(m_server.uploads().size(), 1);
    EXPECT_TRUE(m_server.uploads()[0].complete);
    EXPECT_EQ(w->TaskInfo().St, 4);
}

TEST_F(Worker, AFileTheServerHoldsUnchangedIsDoneWithoutAnError)
{
    make(QStringLiteral("src/a.txt"), "abc");
    make(QStringLiteral("src/b.txt"), "def");
    // Status 16 is given only to requests naming a.txt, so b.txt still uploads normally.
    m_server.setUploadStatus([](const QString &request) { return request.contains(QStringLiteral("a.txt")) ? 16 : 3; });
    auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("src"))));
    runOnce(*w);
    // No error is logged; the status 16 text appears only in the ordinary log, and both files
    // count as finished.
    EXPECT_TRUE(w->ErrorLog().isEmpty()) << w->ErrorLog().toStdString();
    EXPECT_TRUE(w->LogText().contains(GetResultText(16, HSL_ENG)));
    EXPECT_EQ(w->FinishedCount(), 2);
    EXPECT_EQ(m_server.uploads().size(), 1);
}

// Runs with 1 and then 4 transfers. Each case uses its own task id and source folder, so the
// second case does not see the first one's index.
TEST_F(Worker, UpToTheirNumberOfFilesAreInFlightAtOnceEachLoggedOnce)
{
    for (const int n : {1, 4}) {
        SCOPED_TRACE(n);
        const std::int32_t id = m_id * 10 + n;
        TBatchTranConfig::DeleteTaskFiles(id);
        const QString src = QStringLiteral("side%1").arg(n);
        for (int i = 0; i < 12; ++i)
            make(src + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
        // The first n uploads wait at the server until n are there at once.
        std::mutex lock;
        std::condition_variable cond;
        int inside = 0, most = 0, seen = 0;
        // Holds each of the first n uploads at the server until n are there together, and tracks
        // the largest number present at any moment. A worker that runs fewer than n at once leaves
        // them waiting until the 30-second limit. The peak then stays below n and the check on
        // most fails.
        m_server.setBeforeUploadAnswer([&] {
            std::unique_lock l(lock);
            most = std::max(most, ++inside);
            cond.notify_all();
            // Uploads after the first n pass straight through, so the other files do not slow the
            // run down.
            if (seen++ < n)
                cond.wait_for(l, std::chrono::seconds(30), [&] { return most >= n; });
            --inside;
        });
        const int before = int(m_server.uploads().size());
        auto w = makeWorker(UploadTask(id, m_dir.filePath(src)));
        w->SetTransfers(n);
        runOnce(*w);
        m_server.setBeforeUploadAnswer(nullptr);
        EXPECT_EQ(most, n);
        EXPECT_EQ(w->FinishedCount(), 12);
        EXPECT_TRUE(w->ErrorLog().isEmpty()) << w->ErrorLog().toStdString();
        EXPECT_EQ(m_server.uploads().size() - before, 12);
        // Each of the 12 files is announced once in the log, even with several in flight.
        EXPECT_EQ(w->LogText().count(QStringLiteral(" Start Transmission '")), 12);
    }
}

// Left to the worker, the count starts where the configuration says and never passes its bound,
// however the files go; every file is sent and logged once.
TEST_F(Worker, ACountLeftToTheWorkerStaysWithinItsBound)
{
    // The configured start and bound are 2 and 3 transfers. They are cleared again once the worker
    // exists.
    ClientConfig().SetValueEx(QStringLiteral("BatchTransfers"), QStringLiteral("2"));
    ClientConfig().SetValueEx(QStringLiteral("BatchTransfersMax"), QStringLiteral("3"));
    for (int i = 0; i < 60; ++i)
        make(QStringLiteral("many/f%1.txt").arg(i), QByteArray::number(i));
    std::mutex lock;
    int inside = 0, most = 0;
    // Measures the peak number of uploads at the server without holding any back. The yield gives
    // other uploads a chance to arrive in between.
    m_server.setBeforeUploadAnswer([&] {
        {
            std::lock_guard l(lock);
            most = std::max(most, ++inside);
        }
        std::this_thread::yield();
        std::lock_guard l(lock);
        --inside;
    });
    auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("many"))));
    ClientConfig().SetValueEx(QStringLiteral("BatchTransfers"), QString());
    ClientConfig().SetValueEx(QStringLiteral("BatchTransfersMax"), QString());
    // The counts remain 2 and 3 after the configuration is cleared, so the worker took them while
    // it was being made.
    EXPECT_FALSE(w->TransfersFixed());
    EXPECT_EQ(w->Transfers(), 2);
    EXPECT_EQ(w->TransfersMax(), 3);
    runOnce(*w);
    m_server.setBeforeUploadAnswer(nullptr);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 3);
    EXPECT_GE(w->TransfersNow(), 1);
    EXPECT_LE(w->TransfersNow(), 3);
    EXPECT_EQ(w->FinishedCount(), 60);
    EXPECT_TRUE(w->ErrorLog().isEmpty()) << w->ErrorLog().toStdString();
    EXPECT_EQ(w->LogText().count(QStringLiteral(" Start Transmission '")), 60);
}

TEST_F(Worker, PauseInTheMiddleOfAFileContinuesTheSameTransfer)
{
    // The byte at position i is (i * 7 + i / 4096) & 0xFF. The pattern shifts every 4096 bytes, so
    // data resumed from a wrong offset would not match what is stored.
    QByteArray content(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 4096) & 0xFF);
    const QString path = make(QStringLiteral("src/large.bin"), content);
    auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("src"))));
    std::atomic<bool> paused{false};
    TCustomBathFileDeal *worker = w.get();
    // Pauses the worker as its first file starts. The exchange ensures only that first call pauses
    // it, and the resumed run does not pause again.
    w->OnStartDealFile = [&](TCustomBathFileDeal *, const QString &) {
        if (!paused.exchange(true))
            worker->PauseEx();
    };
    w->StartEx();
    // Waits until part of the file has arrived, so the pause takes effect partway through the
    // transfer.
    m_server.waitForBytes(32768);
    ASSERT_TRUE(WaitUntil([&] { return w->SuspendedEx(); }));
    EXPECT_LT(m_server.bytesReceived(), content.size());
    // Status 3 while suspended partway through the file.
    EXPECT_EQ(w->TaskInfo().St, 3);

    m_sink.stopOnOver = w.get();
    // Starting the paused worker again resumes it.
    w->StartEx();
    ASSERT_TRUE(WaitUntil([&] { return m_sink.count(UMRobotOver) > 0; }));
    w->Join();
    const auto uploads = m_server.uploads();
    ASSERT_EQ(uploads.size(), 1);
    // A single upload record that starts at offset 0 and holds every byte shows the paused
    // transfer continued instead of a second one beginning.
    EXPECT_EQ(uploads[0].offset, 0);
    EXPECT_EQ(uploads[0].received, content.size());
    EXPECT_TRUE(uploads[0].complete);
    EXPECT_EQ(m_server.bytesReceived(), content.size());
    EXPECT_EQ(m_server.stored(path), content);
}

// Runs once with the index kept and once with cof.txt holding [DelIndex]1. Each case runs a
// one-hour periodic task twice.
TEST_F(Worker, PeriodicUploadKeepsItsIndexUnlessTheOptionFileSaysOtherwise)
{
    for (bool delIndex : {false, true}) {
        // Gives the second case a new id and removes cof.txt before that case writes it again.
        SetUp();
        if (delIndex)
            SaveTextFile(GetConfigFolder() + QStringLiteral("cof.txt"), QStringLiteral("[DelIndex]1[/DelIndex]"));
        const QString src = m_dir.filePath(QStringLiteral("periodic%1").arg(delIndex));
        make(QStringLiteral("periodic%1/a.txt").arg(delIndex), "a");
        make(QStringLiteral("periodic%1/b.txt").arg(delIndex), "b");
        TBatchTransport task = UploadTask(m_id, src);
        task.TaskCyc = 1;
        auto w = makeWorker(task);
        const int before = int(m_server.uploads().size());
        int runs = 0;
        // Drops the messages left over from the previous case.
        m_sink.messages.clear();
        // At the first over message the task is waiting for its next period (St 5). The handler
        // sets St to 2 and moves the last run back one day, which is longer than the one-hour
        // period, so the restarted run is due at once. The second over message stops the worker.
        m_sink.onMessage = [&](int number, std::intptr_t) {
            if (number != UMRobotOver)
                return;
            if (++runs > 1) {
                w->StopEx();
                return;
            }
            EXPECT_EQ(w->TaskInfo().St, 5);
            // The next period starts at once.
            TBatchTransport t = w->TaskInfo();
            t.St = 2;
            t.RunEndTime = DateTime{DateTime::now().days - 1};
            w->SetTaskInfo(t);
            w->StartEx();
        };
        w->StartEx();
        ASSERT_TRUE(WaitUntil([&] { return runs == 2; }));
        w->StopEx();
        w->Join();
        // With the index kept, the second run finds nothing changed, so two uploads in all. With
        // it deleted, both files go again, so four.
        EXPECT_EQ(int(m_server.uploads().size()) - before, delIndex ? 4 : 2) << "DelIndex " << delIndex;
        EXPECT_EQ(QFile::exists(TBatchTranConfig::IndexFileName(m_id, ".fln")), !delIndex);
    }
}

TEST_F(Worker, DownloadRunRules)
{
    const QDateTime serverTime = QDateTime::fromString(QStringLiteral("2024-01-01T10:00:00"), Qt::ISODate);
    const double serverDays = DateTime::fromQDateTime(serverTime).days;
    // Builds one list line: key, folder 70, time, size 3, path and deleted flag.
    auto line = [](int key, const char *path, const char *dt, bool deleted = false) {
        return QStringLiteral("[K]%1[/K][Fd]70[/Fd][Dt]%2[/Dt][Sz]3[/Sz][P]%3[/P][D]%4[/D]")
            .arg(key)
            .arg(QLatin1String(dt), QLatin1String(path), deleted ? QStringLiteral("True") : QStringLiteral("False"));
    };
    const QStringList lines = {
        line(1, "Docs\\a.txt", "2024-01-01 10:00:00"),
        line(2, "Docs\\Sub\\del.doc", "2024-01-01 10:00:00", true),
        line(3, "Docs\\keep.doc", "2024-01-01 10:00:00", true),
        line(4, "Docs\\bad.txt", "yesterday"),
        line(5, "Docs\\..\\..\\evil.txt", "2024-01-01 10:00:00"),
        line(6, "Docs\\same.txt", "2024-01-01 10:00:00"),
    };
    m_server.setDownloadList(
        QStringLiteral("[F]") + lines.join(QStringLiteral("\r\n")) +
        QStringLiteral("[/F][Summary][/Summary][FolderInfo]Docs\\\r\nDocs\\Empty\\\r\nDocs\\..\\..\\out\\[/"
                       "FolderInfo][ErrorTxt][/ErrorTxt]"));
    // Key 2 has no content at the server because it is listed as deleted and only handled locally.
    for (int key : {1, 3, 4, 5, 6})
        m_server.addDownload(key, {key == 6 ? QByteArray("new") : QByteArray("AAA"), serverDays, 10});

    // Each case gets its own id and target folder, so the two settings of OnlyTimeCheck see the
    // same starting files.
    for (bool onlyTimeCheck : {false, true}) {
        SetUp();
        ClientConfig().SetValueEx(QStringLiteral("OnlyTimeCheck"),
                                  onlyTimeCheck ? QStringLiteral("1") : QStringLiteral("0"));
        const QString dest = m_dir.filePath(QStringLiteral("dl%1").arg(onlyTimeCheck));
        const QString base = QStringLiteral("dl%1/Docs/").arg(onlyTimeCheck);
        // An hour older than the server's time, so the deletion applies. A kept copy under the
        // same name already exists and is replaced by this copy.
        make(base + QStringLiteral("Sub/del.doc"), "old copy", serverTime.addSecs(-3600));
        make(base + QStringLiteral("Sub/del.doc_kx0.doc"), "older kept copy");
        // An hour newer than the server's time, so it survives the server's deletion.
        make(base + QStringLiteral("keep.doc"), "local edit", serverTime.addSecs(3600));
        // 300 ms after the server's time, which is within the one second the time check allows.
        make(base + QStringLiteral("same.txt"), "old", serverTime.addMSecs(300));
        m_sink.messages.clear();
        auto w = makeWorker(DownloadTask(m_id, QStringLiteral("Docs\\"), dest));
        runOnce(*w);
        const QString log = w->LogText(), errors = w->ErrorLog();

        EXPECT_EQ(ReadFileBytes(m_dir.filePath(base + QStringLiteral("a.txt"))), QByteArray("AAA"));
        // The downloaded file takes the modification time sent by the server.
        EXPECT_EQ(QFileInfo(m_dir.filePath(base + QStringLiteral("a.txt"))).lastModified(), serverTime);
        // Deleted on the server and not newer here: the copy is put aside under a kept name.
        EXPECT_FALSE(QFile::exists(m_dir.filePath(base + QStringLiteral("Sub/del.doc"))));
        EXPECT_EQ(ReadFileBytes(m_dir.filePath(base + QStringLiteral("Sub/del.doc_kx0.doc"))), QByteArray("old copy"));
        EXPECT_TRUE(log.contains(QStringLiteral("This file has been deleted of server")));
        // Newer here: kept.
        EXPECT_EQ(ReadFileBytes(m_dir.filePath(base + QStringLiteral("keep.doc"))), QByteArray("local edit"));
        // A line whose time does not parse is that file's error; a path that leaves the target
        // folder writes nothing.
        EXPECT_FALSE(QFile::exists(m_dir.filePath(base + QStringLiteral("bad.txt"))));
        EXPECT_TRUE(errors.contains(QStringLiteral("Docs\\bad.txt  Wrong date format"))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("Docs\\..\\..\\evil.txt  Refused the path")))
            << errors.toStdString();
        // Neither the escaping file nor the escaping folder from FolderInfo appears beside the
        // target.
        EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("out"))));
        // Listed in FolderInfo with no file in it, yet created.
        EXPECT_TRUE(QFileInfo(m_dir.filePath(base + QStringLiteral("Empty"))).isDir());
        // Same time within a second: with the time check only, not downloaded again.
        EXPECT_EQ(ReadFileBytes(m_dir.filePath(base + QStringLiteral("same.txt"))),
                  onlyTimeCheck ? QByteArray("old") : QByteArray("new"));
        EXPECT_EQ(w->TaskInfo().St, 4) << log.toStdString();
    }
}

// Links found in the target folder never lead a download elsewhere: each such file (or folder)
// is that file's error, and everything else arrives.
TEST_F(Worker, DownloadsNeverFollowALinkOutOfTheTarget)
{
    // The target holds two links: a folder link into a separate temporary folder, and a file link
    // to a file that does not exist there. FolderInfo also asks for a folder under the linked one.
    QTemporaryDir outside;
    const QString dest = m_dir.filePath(QStringLiteral("links"));
    QDir().mkpath(dest + QStringLiteral("/Docs"));
    ASSERT_TRUE(QFile::link(outside.path(), dest + QStringLiteral("/Docs/away")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("gone.txt")), dest + QStringLiteral("/Docs/dangling.txt")));
    auto line = [](int key, const char *path) {
        return QStringLiteral("[K]%1[/K][Fd]70[/Fd][Dt]2024-01-01 10:00:00[/Dt][Sz]3[/Sz][P]%2[/P][D]False[/D]")
            .arg(key)
            .arg(QLatin1String(path));
    };
    m_server.setDownloadList(
        QStringLiteral("[F]") + line(11, "Docs\\away\\a.txt") + QStringLiteral("\r\n") +
        line(12, "Docs\\dangling.txt") + QStringLiteral("\r\n") + line(13, "Docs\\away\\deep\\b.txt") +
        QStringLiteral("\r\n") + line(14, "Docs\\fine.txt") +
        QStringLiteral(
            "[/F][Summary][/Summary][FolderInfo]Docs\\\r\nDocs\\away\\Made\\[/FolderInfo][ErrorTxt][/ErrorTxt]"));
    for (int key : {11, 12, 13, 14})
        m_server.addDownload(key, {QByteArray("AAA"), DateTime::now().days, 10});
    auto w = makeWorker(DownloadTask(m_id, QStringLiteral("Docs\\"), dest));
    runOnce(*w);
    const QString errors = w->ErrorLog();
    // Nothing was written through either link, whether as a file, a deeper folder or the requested
    // folder.
    EXPECT_TRUE(QDir(outside.path()).isEmpty())
        << QDir(outside.path()).entryList().join(QLatin1Char(' ')).toStdString();
    for (const char *path : {"Docs\\away\\a.txt", "Docs\\dangling.txt", "Docs\\away\\deep\\b.txt"})
        EXPECT_TRUE(errors.contains(QLatin1String(path) + QStringLiteral("  Refused to write through a symbolic link")))
            << path << '\n'
            << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("symbolic link or non-folder: ") + dest + QStringLiteral("/Docs/away")))
        << errors.toStdString();
    // The dangling link itself is left in place.
    EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/Docs/dangling.txt")).isSymLink());
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Docs/fine.txt")), QByteArray("AAA"));

    // A single file whose stored name holds a control character is refused like a server path.
    SetUp();
    m_server.addDownload(77, {QByteArray("server copy"), DateTime::now().days, 10});
    // The file name contains an escape character followed by ordinary text.
    const QString bad = m_dir.filePath(QStringLiteral("one/bad\x1b[2Jname.doc"));
    TBatchTransport down = DownloadTask(m_id, QStringLiteral("report.doc"), bad);
    down.FF = 1;
    down.SourceFolderId = 77;
    down.DestFolderName = bad;
    m_sink.messages.clear();
    w = makeWorker(down);
    runOnce(*w);
    EXPECT_TRUE(w->ErrorLog().contains(QStringLiteral("control character"))) << w->ErrorLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST_F(Worker, SingleFilesGoWhereTheTaskNamesThem)
{
    // Upload: the store gives the file's path back with a separator appended.
    const QString file = make(QStringLiteral("one/report.doc"), "report");
    // A single-file upload whose task passes through its text form, which gives the path back with
    // a separator appended.
    TBatchTransport up = UploadTask(m_id, file);
    up.FF = 1;
    up.SourceFolderName = file;
    up = TBatchTranConfig::TextToTask(TBatchTranConfig::TaskToText(up));
    auto w = makeWorker(up);
    runOnce(*w);
    ASSERT_EQ(m_server.uploads().size(), 1);
    // The file is sent under its own path with no sub folder.
    EXPECT_EQ(GetTagValue(m_server.uploads()[0].request, QStringLiteral("PathAndName")), file);
    EXPECT_EQ(GetTagValue(m_server.uploads()[0].request, QStringLiteral("SubFolderName")), QString());

    // Download: the local path is the one stored, not the folder plus the name once more.
    SetUp();
    m_server.addDownload(77, {QByteArray("server copy"), DateTime::now().days, 10});
    // The stored local path is a file name, dl/mine.doc, unlike the server name report.doc.
    TBatchTransport down =
        DownloadTask(m_id, QStringLiteral("report.doc"), m_dir.filePath(QStringLiteral("dl/mine.doc")));
    down.FF = 1;
    down.SourceFolderId = 77;
    down.DestFolderName = m_dir.filePath(QStringLiteral("dl/mine.doc"));
    down = TBatchTranConfig::TextToTask(TBatchTranConfig::TaskToText(down));
    m_sink.messages.clear();
    w = makeWorker(down);
    runOnce(*w);
    EXPECT_EQ(ReadFileBytes(m_dir.filePath(QStringLiteral("dl/mine.doc"))), QByteArray("server copy"));
    // Only mine.doc is in dl; no folder or second copy named after the server file.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("dl"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("mine.doc")});
}

TEST_F(Worker, AStoppedWorkerEndsWhereverItWaits)
{
    // A source file for the second worker. The first worker's source folder does not exist.
    make(QStringLiteral("src/a.txt"), "abc");
    // Paused before its first file.
    {
        // Paused and then stopped before it reaches its first file, it must still end within the
        // deadline.
        auto w = makeWorker(UploadTask(m_id, m_dir.filePath(QStringLiteral("empty-src"))));
        w->StartEx();
        w->PauseEx();
        w->StopEx();
        EXPECT_TRUE(w->Join(QDeadlineTimer(60000)));
    }
    // Waiting for the owner's decision after an error nobody answers.
    m_server.setUploadStatus([](const QString &) { return 13; });
    // Offset from m_id so that this task does not share files with the first worker.
    auto w = makeWorker(UploadTask(m_id + 1000, m_dir.filePath(QStringLiteral("src"))));
    w->StartEx();
    ASSERT_TRUE(WaitUntil([&] { return m_sink.count(UMRobotError) > 0; }));
    EXPECT_EQ(w->LastST(), 13);
    // The error line is the file name, two spaces, and the status text.
    EXPECT_TRUE(w->ErrorLog().contains(QStringLiteral("a.txt  ") + GetResultText(13, HSL_ENG)));
    // The stop must end the wait for that decision.
    w->StopEx();
    EXPECT_TRUE(w->Join(QDeadlineTimer(60000)));
}

// Eight list lines: three with good keys and five with keys that are not letters-free digits, are
// empty, zero, negative, or too long for any integer. None of the lines carries a deleted tag.
TEST_F(Worker, DownloadListLinesWithBadKeysAreTheirFilesErrors)
{
    const double days =
        DateTime::fromQDateTime(QDateTime::fromString(QStringLiteral("2024-01-01T10:00:00"), Qt::ISODate)).days;
    auto line = [](const QString &key, const QString &path) {
        return QStringLiteral("[K]%1[/K][Fd]70[/Fd][Dt]2024-01-01 10:00:00[/Dt][Sz]3[/Sz][P]%2[/P]").arg(key, path);
    };
    // Bad keys first, in the middle and last; zero and negative keys would end the run early.
    const QStringList lines = {line(QStringLiteral("x1"), QStringLiteral("Docs\\first.txt")),
                               line(QStringLiteral("11"), QStringLiteral("Docs\\a.txt")),
                               line(QString(), QStringLiteral("Docs\\middle.txt")),
                               line(QStringLiteral("0"), QStringLiteral("Docs\\zero.txt")),
                               line(QStringLiteral("12"), QStringLiteral("Docs\\b.txt")),
                               line(QStringLiteral("-5"), QStringLiteral("Docs\\negative.txt")),
                               line(QStringLiteral("13"), QStringLiteral("Docs\\c.txt")),
                               line(QStringLiteral("99999999999999999999"), QStringLiteral("Docs\\last.txt"))};
    m_server.setDownloadList(QStringLiteral("[F]") + lines.join(QStringLiteral("\r\n")) +
                             QStringLiteral("[/F][Summary][/Summary][FolderInfo][/FolderInfo][ErrorTxt][/ErrorTxt]"));
    // Contents "k11", "k12" and "k13", so each file shows which key it came from.
    for (int key : {11, 12, 13})
        m_server.addDownload(key, {QByteArray("k") + QByteArray::number(key), days, 10});
    const QString dest = m_dir.filePath(QStringLiteral("badkeys"));
    auto w = makeWorker(DownloadTask(m_id, QStringLiteral("Docs\\"), dest));
    runOnce(*w);
    for (int key : {11, 12, 13}) {
        // Keys 11, 12 and 13 map to a.txt, b.txt and c.txt. For example, 12 gives 'a' + 1, which
        // is 'b'.
        const QString name = QStringLiteral("badkeys/Docs/") + QChar(u'a' + key - 11) + QStringLiteral(".txt");
        EXPECT_EQ(ReadFileBytes(m_dir.filePath(name)), QByteArray("k") + QByteArray::number(key)) << name.toStdString();
    }
    const QString errors = w->ErrorLog();
    for (const char *bad : {"first", "middle", "zero", "negative", "last"})
        EXPECT_TRUE(errors.contains(QStringLiteral("Docs\\%1.txt  Invalid file key").arg(QLatin1String(bad))))
            << bad << "\n"
            << errors.toStdString();
    // A run with bad keys still ends finished.
    EXPECT_EQ(w->TaskInfo().St, 4);
}

TEST_F(Worker, AnUploadTheServerStoredStaysDoneWhenTheRunIsStoppedRightThen)
{
    make(QStringLiteral("src/a.txt"), "abc");
    TBatchTransport task = UploadTask(m_id, m_dir.filePath(QStringLiteral("src")));
    task.TaskCyc = 1;
    // A periodic task that carries a remark.
    task.ExtInfo = QStringLiteral("[Opr]Remark[/Opr][Remark]nightly[/Remark]");
    {
        auto w = makeWorker(task);
        TCustomBathFileDeal *worker = w.get();
        // The stop arrives after the data and before the key.
        m_server.setBeforeUploadAnswer([worker] { worker->StopEx(); });
        w->StartEx();
        ASSERT_TRUE(w->Join(QDeadlineTimer(60000)));
        m_server.setBeforeUploadAnswer(nullptr);
    }
    ASSERT_EQ(m_server.uploads().size(), 1);
    EXPECT_TRUE(m_server.uploads()[0].complete);
    // No remark request went out in the stopped run.
    EXPECT_FALSE(m_server.requestTypes().contains(54)) << "a stop prevents what has not happened yet";

    // The next run sends no data again; the remark that was left goes first.
    auto w = makeWorker(task);
    m_sink.stopOnOver = w.get();
    w->StartEx();
    ASSERT_TRUE(WaitUntil([&] { return m_sink.count(UMRobotOver) > 0; })) << w->LogText().toStdString();
    w->StopEx();
    ASSERT_TRUE(w->Join(QDeadlineTimer(60000)));
    EXPECT_EQ(m_server.uploads().size(), 1);
    // In the next run the remark frame carries the decrypted key "1001" and the task's remark
    // text.
    const QString remark = m_server.frameText(54);
    EXPECT_EQ(DecryptText(GetTagValue(remark, QStringLiteral("Key")), 3), QStringLiteral("1001"))
        << remark.toStdString();
    EXPECT_TRUE(remark.contains(task.ExtInfo));
    EXPECT_TRUE(m_server.requestTypes().contains(74)) << "the notice of new files";
    // The .acc file for this id is gone after the second run.
    EXPECT_FALSE(QFile::exists(TBatchTranConfig::IndexFileName(m_id, ".acc")));
}

// The list request waits up to 600 s for the server; a stop must end it at once, not then.
TEST_F(Worker, AStopEndsAStalledDownloadListRequestAtOnce)
{
    // The server holds back its answer to the list request and, while holding it, stops the
    // worker.
    auto w = makeWorker(DownloadTask(m_id, QStringLiteral("Docs\\"), m_dir.filePath(QStringLiteral("out"))));
    TCustomBathFileDeal *worker = w.get();
    m_server.setStallDownloadList([worker] { worker->StopEx(); });
    w->StartEx();
    // The 5-second deadline is far shorter than the request's own wait, so only the stop can end
    // it in time.
    ASSERT_TRUE(w->Join(QDeadlineTimer(5000))) << "the stop did not end the waiting request";
    m_server.setStallDownloadList(nullptr);
    // The list request did reach the server before the stop.
    EXPECT_TRUE(m_server.requestTypes().contains(66));
    EXPECT_TRUE(w->ErrorLog().isEmpty()) << "a stop is no error: " << w->ErrorLog().toStdString();
}
