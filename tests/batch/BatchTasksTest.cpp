// The task rules every front end shares: the editor's checks, ids, states in the store, restart,
// excluded files, when a task runs, and the claims on tasks.
#include "batch/BatchTasks.h"
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ov;
using namespace ov::test;

namespace {

// Answers every question at once: yes only to a CreateMissingFolder question while create is set,
// no to every other. It also records each subject asked, in order, so tests can see which folders
// were offered for creation.
class Answers : public UserQuestions {
public:
    // Cleared by a test to make the user refuse to create a missing download folder.
    bool create = true;
    // Every question is recorded, whether it was refused or accepted.
    QStringList asked;
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override
    {
        asked << question.subject;
        // The callback runs before Ask returns, so CheckTask already has the user's answer when it
        // goes on.
        answered(question.kind == UserQuestion::Kind::CreateMissingFolder && create ? UserAnswer::yes()
                                                                                    : UserAnswer::no());
    }
};

// Each test gets a fresh temporary folder holding src/a.txt ("abc"), an empty src/sub and an empty
// target folder.
class Tasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(path("src/sub"));
        WriteFileBytes(path("src/a.txt"), "abc");
        QDir().mkpath(path("target"));
    }
    QString path(const QString &rel) const { return m_dir.filePath(rel); }

    // A folder upload (FF 2) of the local src folder into server folder 70, "Docs", of owner 7. It
    // passes CheckTask unchanged, so each refusal case breaks exactly one field of it.
    TaskEdit upload() const
    {
        TaskEdit e;
        e.task = TBatchTranConfig::NewTaskRecord();
        e.task.TranStyle = TS_Upload;
        e.task.FF = 2;
        e.task.DestOwnerId = 7;
        e.task.DestFolderId = 70;
        e.task.DestFolderName = QStringLiteral("Docs");
        e.task.SourceFolderName = path("src");
        return e;
    }
    // A folder download of server folder 70 of owner 7, named by its server path, into the local
    // target folder. CheckTask accepts it as it is.
    TaskEdit download() const
    {
        TaskEdit e;
        e.task = TBatchTranConfig::NewTaskRecord();
        e.task.TranStyle = TS_Download;
        e.task.FF = 2;
        e.task.SourceOwnerId = 7;
        e.task.SourceFolderId = 70;
        e.task.SourceFolderName = QStringLiteral("Team/Docs/Reports");
        e.task.DestFolderName = path("target");
        return e;
    }

    QTemporaryDir m_dir;
    Answers m_answers;
};

} // namespace

TEST_F(Tasks, EditorRefusesWhatCannotRun)
{
    // The change is applied to a fresh upload() or download() task, as isUpload says, and
    // CheckTask must answer with error.
    struct Case {
        const char *what;
        std::function<void(TaskEdit &)> change;
        bool isUpload;
        TaskEditError error;
    };
    const Case cases[] = {
        {"no direction", [](TaskEdit &e) { e.task.TranStyle = TS_DataImport; }, true, TaskEditError::UnknownDirection},
        {"upload without owner", [](TaskEdit &e) { e.task.DestOwnerId = 0; }, true, TaskEditError::NoTargetOwner},
        {"upload to a folder not chosen", [](TaskEdit &e) { e.task.DestFolderId = -1; }, true,
         TaskEditError::NoServerFolder},
        {"upload straight into the owner",
         [](TaskEdit &e) {
             // Folder id 0 is the owner's top level. Without the root path kept, the files would
             // have no target folder at all.
             e.task.DestFolderId = 0;
             e.task.IncludeRootPath = false;
         },
         true, TaskEditError::NoTargetFolder},
        {"missing source folder", [this](TaskEdit &e) { e.task.SourceFolderName = path("gone"); }, true,
         TaskEditError::NoSourceFolder},
        {"a folder given as a file",
         [this](TaskEdit &e) {
             // FF 1 marks a single file, so an existing folder given as the source is refused.
             e.task.FF = 1;
             e.task.SourceFolderName = path("src");
         },
         true, TaskEditError::NoSourceFile},
        {"date range ending before it starts",
         [](TaskEdit &e) {
             e.dateRange = true;
             // Dates are counted in days. The end, 44999, lies one day before the start, 45000.
             // The range is checked only because dateRange is set.
             e.task.FileStartDate = DateTime{45000};
             e.task.FileEndDate = DateTime{44999};
         },
         true, TaskEditError::BadDateRange},
        {"size range upside down",
         [](TaskEdit &e) {
             // The sizes are checked only because sizeRange is set. A minimum of 2048 above a
             // maximum of 1024 is refused.
             e.sizeRange = true;
             e.task.MinSize = 2048;
             e.task.MaxSize = 1024;
         },
         true, TaskEditError::BadSizeRange},
        {"download without owner", [](TaskEdit &e) { e.task.SourceOwnerId = 0; }, false, TaskEditError::NoSourceOwner},
        {"download without its server name", [](TaskEdit &e) { e.task.SourceFolderName.clear(); }, false,
         TaskEditError::NoSourceName},
        {"single-file download without its file",
         [](TaskEdit &e) {
             e.task.FF = 1;
             // A single-file download needs a server file id. Without one it is refused even
             // though the name is still set.
             e.task.SourceFolderId = 0;
         },
         false, TaskEditError::NoSourceName},
    };
    for (const Case &c : cases) {
        TaskEdit e = c.isUpload ? upload() : download();
        c.change(e);
        const TaskEditResult r = BatchTasks::CheckTask(e, m_answers, HSL_ENG);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_FALSE(r.text.isEmpty()) << c.what;
        // The Chinese text must differ from the English one, which shows that each error has its
        // own text in both languages.
        EXPECT_NE(BatchTasks::ErrorText(c.error, HSL_CN), r.text) << c.what; // both languages
    }
    // Every refusal comes before any question, so the user is never asked about a task that cannot
    // run.
    EXPECT_TRUE(m_answers.asked.isEmpty());
}

TEST_F(Tasks, EditorCompletesAnAcceptedTask)
{
    TaskEdit e = upload();
    e.types = QStringLiteral(" *.txt, doc ");
    e.remark = QStringLiteral("second draft");
    // Only a periodic task keeps its cycle. Without periodic set, CheckTask writes -1.
    e.task.TaskCyc = 6; // not periodic: dropped
    e.task.MinSize = 5; // no size range: dropped
    ASSERT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    // The local source folder gets a trailing separator, while the server folder name gets a
    // backslash.
    EXPECT_EQ(e.task.SourceFolderName, IncludeTrailingSeparator(path("src")));
    EXPECT_EQ(e.task.DestFolderName, QStringLiteral("Docs\\"));
    // Spaces and a leading "*." are stripped. Each type left becomes a FileTypeCode, in the order
    // it was given.
    EXPECT_EQ(e.task.Types, (TFileTypeArray{FileTypeCode(QStringLiteral("txt")), FileTypeCode(QStringLiteral("doc"))}));
    // The remark is stored in ExtInfo as tagged text.
    EXPECT_EQ(e.task.ExtInfo, QStringLiteral("[Opr]Remark[/Opr][Remark]second draft[/Remark]"));
    EXPECT_EQ(e.task.TaskCyc, -1);
    EXPECT_FALSE(e.task.HasSizeRange());
    EXPECT_FALSE(e.task.HasDateRange());

    // An empty remark empties ExtInfo; "*" anywhere means all types; a period that does not read is an hour.
    e = upload();
    e.task.ExtInfo = QStringLiteral("[Opr]Remark[/Opr][Remark]old[/Remark]");
    e.remark = QString();
    e.types = QStringLiteral("txt,*");
    e.periodic = true;
    // With periodic set, a cycle of 0 hours does not count as a period and becomes 1 hour.
    e.task.TaskCyc = 0;
    ASSERT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    EXPECT_TRUE(e.task.ExtInfo.isEmpty());
    EXPECT_TRUE(e.task.Types.isEmpty());
    EXPECT_EQ(e.task.TaskCyc, 1);

    // A folder download keeps the server folder's own name; its target gets a separator.
    e = download();
    ASSERT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    // Only the last part of the server path "Team/Docs/Reports" is kept, followed by a backslash.
    EXPECT_EQ(e.task.SourceFolderName, QStringLiteral("Reports\\"));
    EXPECT_EQ(e.task.DestFolderName, IncludeTrailingSeparator(path("target")));

    // Without a server folder a folder download takes the owner's top level: no source name, which
    // would be cut from the server's paths.
    e = download();
    // Folder id 0 means the owner's top level. CheckTask then clears the name, and IsWholeOwner
    // reports the task as covering the whole owner.
    e.task.SourceFolderId = 0;
    ASSERT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    EXPECT_TRUE(e.task.SourceFolderName.isEmpty());
    EXPECT_TRUE(BatchTasks::IsWholeOwner(e.task));

    // A single file given a folder as its target goes into it under its own name.
    e = download();
    e.task.FF = 1;
    // The server path "Docs\plan.doc" is cut down to the file name. That name is then added to the
    // target folder, so the file lands as target/plan.doc.
    e.task.SourceFolderName = QStringLiteral("Docs\\plan.doc");
    ASSERT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    EXPECT_EQ(e.task.SourceFolderName, QStringLiteral("plan.doc"));
    EXPECT_EQ(e.task.DestFolderName, IncludeTrailingSeparator(path("target")) + QStringLiteral("plan.doc"));
}

TEST(TaskFromWeb, TheHandedOverTextMakesANewTaskOrIsRefused)
{
    // One record is reused across all the calls. Each call that succeeds fills it as a new task.
    TBatchTransport t;
    ASSERT_TRUE(
        BatchTasks::TaskFromWebText(QStringLiteral("[OwnerId]7[/OwnerId][SourceId]70[/SourceId]"), true, HSL_ENG, t)
            .ok());
    // The text has no TranStyle tag and the flag is set, so it gives an upload. OwnerId and
    // SourceId become the destination owner and folder.
    EXPECT_EQ(t.TranStyle, TS_Upload);
    EXPECT_EQ(t.FF, 2);
    EXPECT_EQ(t.DestOwnerId, 7);
    EXPECT_EQ(t.DestFolderId, 70);
    // The destination name is set to "..." and the state to 1.
    EXPECT_EQ(t.DestFolderName, QStringLiteral("..."));
    EXPECT_EQ(t.St, 1);

    ASSERT_TRUE(
        BatchTasks::TaskFromWebText(QStringLiteral("[TranStyle]2[/TranStyle][FF]1[/FF][OwnerId]7[/OwnerId][SourceId]9[/"
                                                   "SourceId][SourceName]a.doc[/SourceName]"),
                                    false, HSL_ENG, t)
            .ok());
    // With TranStyle 2 and FF 1, the same tags fill the source side and SourceName names the
    // single file.
    EXPECT_EQ(t.SourceOwnerId, 7);
    EXPECT_EQ(t.SourceFolderId, 9);
    EXPECT_EQ(t.SourceFolderName, QStringLiteral("a.doc"));
    EXPECT_FALSE(t.IncludeRootPath);

    const TaskEditResult noOwner =
        BatchTasks::TaskFromWebText(QStringLiteral("[OwnerId]0[/OwnerId][SourceId]70[/SourceId]"), true, HSL_CN, t);
    // Owner 0 is refused as UnknownDirection, and its text comes in the language asked for, here
    // Chinese.
    EXPECT_EQ(noOwner.error, TaskEditError::UnknownDirection);
    EXPECT_EQ(noOwner.text, QStringLiteral("错误的任务数据！"));
    // Text without a SourceId is refused as NoTargetFolder.
    EXPECT_EQ(BatchTasks::TaskFromWebText(QStringLiteral("[OwnerId]7[/OwnerId]"), false, HSL_ENG, t).error,
              TaskEditError::NoTargetFolder);
}

TEST_F(Tasks, AMissingDownloadFolderIsMadeOnlyWhenTheUserAgrees)
{
    TaskEdit e = download();
    e.task.DestFolderName = path("new/deeper");
    m_answers.create = false;
    // When the user refuses, CheckTask reports LocalFolderRefused and creates no level of the
    // path.
    EXPECT_EQ(BatchTasks::CheckTask(e, m_answers, HSL_ENG).error, TaskEditError::LocalFolderRefused);
    EXPECT_FALSE(QFileInfo::exists(path("new")));

    m_answers.create = true;
    e.task.DestFolderName = path("new/deeper");
    EXPECT_TRUE(BatchTasks::CheckTask(e, m_answers, HSL_ENG).ok());
    EXPECT_TRUE(QFileInfo(path("new/deeper")).isDir());
    // The question names the full missing path, once per CheckTask call, not each missing level.
    // All levels are then made in one step.
    EXPECT_EQ(m_answers.asked, (QStringList{path("new/deeper"), path("new/deeper")}));

    // Below a file no folder can be made.
    e = download();
    e.task.DestFolderName = path("src/a.txt/inner");
    // A path below an existing file cannot be created, and that is reported as
    // LocalFolderNotCreated.
    EXPECT_EQ(BatchTasks::CheckTask(e, m_answers, HSL_ENG).error, TaskEditError::LocalFolderNotCreated);
}

TEST_F(Tasks, IdsStatesAndRestart)
{
    // The store is backed by btr.sys in the temporary folder, and BatchTasks works through this
    // same store object.
    TBatchTranConfig store(path("btr.sys"));
    BatchTasks tasks(store);
    TBatchTransport t = upload().task;
    t.Id = 500;
    // Tasks made in one second propose the same id; hashes may be negative.
    EXPECT_EQ(tasks.Add(t), 500);
    EXPECT_EQ(tasks.Add(t), 501);
    t.Id = -8;
    EXPECT_EQ(tasks.Add(t), 1);
    t.Id = INT32_MAX;
    EXPECT_EQ(tasks.Add(t), INT32_MAX);
    EXPECT_EQ(tasks.Add(t), 2);
    // Every Add is saved at once, so a fresh store read from the file finds all five tasks.
    EXPECT_EQ(TBatchTranConfig(path("btr.sys")).GetAllTask().size(), 5);
    // Stored as a new task: whatever times its record held, no run yet, the start a new record gets.
    t.RunStartTime = t.RunEndTime = DateTime{DateTime::now().days - 2};
    const std::int32_t fresh = tasks.Add(t);
    const TBatchTransport added = TBatchTranConfig(path("btr.sys")).GetTask(fresh);
    EXPECT_NEAR(added.RunStartTime.days, TBatchTranConfig::NewTaskRecord().RunStartTime.days, 2.0 / 86400);
    EXPECT_NEAR(added.RunEndTime.days, DateTime::now().days - 36500, 2.0 / 86400);
    EXPECT_TRUE(tasks.SetState(fresh, taskstate::Deleted));

    // Both calls fail for an unknown id.
    EXPECT_FALSE(tasks.SetState(404, 3));
    EXPECT_FALSE(tasks.Restart(404));
    EXPECT_TRUE(tasks.SetState(500, 3));
    EXPECT_EQ(TBatchTranConfig(path("btr.sys")).GetTask(500).St, 3);

    // Restart forgets what the task transferred.
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    for (const char *ext : {".fln", ".std", ".ivd", ".log"})
        WriteFileBytes(TBatchTranConfig::IndexFileName(500, ext), "x");
    EXPECT_TRUE(tasks.Restart(500));
    EXPECT_EQ(TBatchTranConfig(path("btr.sys")).GetTask(500).St, 1);
    for (const char *ext : {".fln", ".std", ".ivd", ".log"})
        EXPECT_FALSE(QFile::exists(TBatchTranConfig::IndexFileName(500, ext))) << ext;

    // "Removed" purges only what runs once.
    TBatchTransport periodic = store.GetTask(501);
    // The cycle is written through the store itself, which is the store that tasks reads.
    periodic.TaskCyc = 24;
    store.SetTask(periodic);
    // State 0 removes the record of the run-once task 1, but the periodic task 501 stays stored.
    EXPECT_TRUE(tasks.SetState(501, 0));
    EXPECT_TRUE(tasks.SetState(1, 0));
    EXPECT_TRUE(store.HasTask(501));
    EXPECT_FALSE(store.HasTask(1));
}

TEST(TaskSchedule, WhichTasksRunAndWhen)
{
    struct Case {
        std::uint8_t st;
        double cyc;
        bool worker, starts;
    };
    const Case cases[] = {
        {0, -1, false, false}, {1, -1, true, true}, {2, -1, true, true},  {3, -1, true, false},  {4, -1, false, false},
        {4, 24, true, true},   {5, 24, true, true}, {6, 24, true, false}, {9, 24, false, false},
    };
    for (const Case &c : cases) {
        TBatchTransport t;
        t.St = c.st;
        t.TaskCyc = c.cyc;
        EXPECT_EQ(BatchTasks::HasWorker(t), c.worker) << int(c.st) << ' ' << c.cyc;
        EXPECT_EQ(BatchTasks::StartsWithTheOthers(t), c.starts) << int(c.st) << ' ' << c.cyc;
    }

    // Due asks only the schedule, whatever the stored state says.
    const DateTime now = DateTime::now();
    TBatchTransport t;
    t.St = 3;
    t.TaskCyc = 2;
    // The run ended an hour ago and the cycle is 2 hours, so the next run comes at end plus cycle,
    // an hour from now. The task is therefore not due.
    t.RunEndTime = DateTime{now.days - 1.0 / 24};
    EXPECT_FALSE(BatchTasks::IsDue(t, now));
    EXPECT_NEAR(BatchTasks::NextRunTime(t).days, now.days + 1.0 / 24, 1e-9);
    // MakeDue changes only the schedule, so the task becomes due while its stored state 3 is kept.
    BatchTasks::MakeDue(t);
    EXPECT_TRUE(BatchTasks::IsDue(t, now));
    EXPECT_EQ(t.St, 3);
}

TEST_F(Tasks, ExcludedFilesMergeOrReplace)
{
    const std::int32_t id = 620;
    // Any files left for this id are removed, so its exclusion list starts empty.
    TBatchTranConfig::DeleteTaskFiles(id);
    EXPECT_TRUE(BatchTasks::ExcludedFiles(id).isEmpty());
    // Merging returns the size of the whole set afterwards. An id already present counts once, so
    // {11,12} plus {12,13} gives 3.
    EXPECT_EQ(BatchTasks::ExcludeFiles(id, {11, 12}, true), 2);
    EXPECT_EQ(BatchTasks::ExcludeFiles(id, {12, 13}, true), 3);
    EXPECT_EQ(BatchTasks::ExcludedFiles(id), (QList<std::int64_t>{11, 12, 13}));
    // The editor's file choice names the whole set.
    EXPECT_EQ(BatchTasks::ExcludeFiles(id, {13}, false), 1);
    EXPECT_EQ(BatchTasks::ExcludedFiles(id), (QList<std::int64_t>{13}));
    EXPECT_EQ(BatchTasks::ExcludeFiles(id, {}, false), 0);
    EXPECT_TRUE(BatchTasks::ExcludedFiles(id).isEmpty());
}

// One process works on a task at a time; a pause asked by another reaches the holder, which
// stores it itself, and the asker waits for that.
TEST_F(Tasks, ClaimsAndAPauseAnsweredByTheHolder)
{
    TBatchTranConfig store(path("btr.sys"));
    TBatchTransport t = upload().task;
    t.Id = 700;
    t.St = taskstate::Running;
    // The task is saved before any claim, so the store the asker thread opens reads the same
    // Running record.
    store.AddTask(t);
    store.Save();

    QString error;
    auto holder = std::make_unique<BatchTaskClaims>();
    // A claim is held per task id. A second claimant, even in the same process, is refused with an
    // error naming the holder's process id.
    ASSERT_TRUE(holder->claim(700, error, HSL_ENG)) << error.toStdString();
    {
        BatchTaskClaims other;
        EXPECT_FALSE(other.claim(700, error, HSL_ENG));
        EXPECT_TRUE(error.contains(QString::number(QCoreApplication::applicationPid()))) << error.toStdString();
        EXPECT_TRUE(other.claim(701, error, HSL_ENG)) << "other tasks stay free";
    }

    // The asker, as another process would: it waits for the holder's answer.
    std::atomic<int> result{-1};
    // The asker runs on its own thread with its own store, as a separate process would. It blocks
    // for up to 60000 in Pause, while result stays -1 until Pause returns.
    std::thread asker([&] {
        TBatchTranConfig own(path("btr.sys"));
        QString e;
        result = int(BatchTasks(own).Pause(700, 60000, e, HSL_ENG));
    });
    // The holder looks for requests as a run does, and stores the pause with its own record.
    std::vector<std::int32_t> paused;
    const QDeadlineTimer deadline(60000);
    // The holder polls until Pause returns or the deadline passes. The callback gets each
    // requested id and stores the pause itself, and only after that does the asker see Paused.
    while (result < 0 && !deadline.hasExpired()) {
        holder->answerPauseRequests([&](std::int32_t id) {
            paused.push_back(id);
            TBatchTransport mine = t;
            mine.St = taskstate::Paused;
            mine.RunStartTime = DateTime::now();
            store.SetTask(mine);
            store.Save();
        });
        QThread::yieldCurrentThread();
    }
    asker.join();
    EXPECT_EQ(result, int(BatchTasks::PauseResult::Paused));
    // The request was answered exactly once.
    EXPECT_EQ(paused, (std::vector<std::int32_t>{700}));
    EXPECT_EQ(TBatchTranConfig(path("btr.sys")).GetTask(700).St, taskstate::Paused);

    // Nobody holds it: the asker stores the pause itself; a completed run-once task has none.
    holder.reset();
    t.St = taskstate::Running;
    store.SetTask(t);
    store.Save();
    BatchTasks tasks(store);
    // With a timeout of 0 and no holder, Pause writes the Paused state to the store itself.
    EXPECT_EQ(tasks.Pause(700, 0, error, HSL_ENG), BatchTasks::PauseResult::Paused);
    EXPECT_EQ(TBatchTranConfig(path("btr.sys")).GetTask(700).St, taskstate::Paused);
    EXPECT_TRUE(tasks.SetState(700, taskstate::Finished));
    // A finished task cannot be paused and yields Completed. An unknown id yields NoTask.
    EXPECT_EQ(tasks.Pause(700, 0, error, HSL_ENG), BatchTasks::PauseResult::Completed);
    EXPECT_EQ(tasks.Pause(404, 0, error, HSL_ENG), BatchTasks::PauseResult::NoTask);
}

TEST(TaskRuns, OnlyRealRunsAreShown)
{
    const DateTime now = DateTime::now();
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    // A new task's record holds a start an hour ahead and an end a century ago.
    EXPECT_FALSE(BatchTasks::LastRunStart(t, now));
    EXPECT_FALSE(BatchTasks::LastRunEnd(t));
    t.TaskCyc = 24;
    // After ClearRunTimes, a periodic task also reports no start.
    BatchTasks::ClearRunTimes(t);
    EXPECT_FALSE(BatchTasks::LastRunStart(t, now));
    t.RunStartTime = DateTime{now.days - 0.5};
    t.RunEndTime = DateTime{now.days - 0.25};
    // Once the times lie in the past, both are returned exactly as they are stored.
    EXPECT_EQ(BatchTasks::LastRunStart(t, now)->days, t.RunStartTime.days);
    EXPECT_EQ(BatchTasks::LastRunEnd(t)->days, t.RunEndTime.days);

    // Value 0 reads as pending, and a small count as the number of tries made. Value 99 marks an
    // excluded file, and 100 a completed one.
    EXPECT_EQ(BatchTasks::FileStateText(0, HSL_ENG), QStringLiteral("pending"));
    EXPECT_EQ(BatchTasks::FileStateText(2, HSL_ENG), QStringLiteral("tried 2x"));
    EXPECT_EQ(BatchTasks::FileStateText(99, HSL_ENG), QStringLiteral("excluded"));
    EXPECT_EQ(BatchTasks::FileStateText(100, HSL_CN), QStringLiteral("已完成"));
}
