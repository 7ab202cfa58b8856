// The owner of the store and the workers: its answers to the workers' messages and the rules of
// setting a task's state.
#include "batch/BatchController.h"
#include "foundation/ClientConfig.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/batch/FakeFileServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace ov;
using namespace ov::test;

namespace {

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseServer(m_server.port());
        ClientConfig().SetValueEx(QStringLiteral("OnlyTimeCheck"), QStringLiteral("0"));
        QFile::remove(GetConfigFolder() + QStringLiteral("cof.txt"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("src")));
        WriteFileBytes(m_dir.filePath(QStringLiteral("src/a.txt")), "abc");
    }

    std::unique_ptr<BatchController> make()
    {
        auto c = std::make_unique<BatchController>(std::make_unique<TBatchTranConfig>(storeFile()));
        c->setEndOfRunPause(0);
        return c;
    }

    QString storeFile() const { return m_dir.filePath(QStringLiteral("btr.sys")); }
    TBatchTransport task(std::int32_t id, std::uint8_t st = 1, double cyc = -1)
    {
        TBatchTransport t = UploadTask(id, m_dir.filePath(QStringLiteral("src")));
        t.St = st;
        t.TaskCyc = cyc;
        return t;
    }
    std::uint8_t storedState(std::int32_t id) { return TBatchTranConfig(storeFile()).GetTask(id).St; }

    FakeFileServer m_server;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Controller, NetworkErrorsAreRetriedTwiceThenTheTaskStops)
{
    m_server.setUploadStatus([](const QString &) { return 2; });
    auto c = make();
    int reconnects = 0;
    QObject::connect(c.get(), &BatchController::reconnecting, [&] { ++reconnects; });
    ASSERT_TRUE(c->appendTask(task(41)));
    ASSERT_TRUE(WaitUntil([&] { return storedState(41) == 6; }));
    TCustomBathFileDeal *w = c->worker(41);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reconnects, 2);
    EXPECT_EQ(w->CrashErrorNum(), 3);
    EXPECT_TRUE(w->SuspendedEx());
    EXPECT_EQ(w->TaskInfo().St, 6);
    EXPECT_TRUE(w->LogText().contains(QStringLiteral("Automatically re-link to the server ....")));
    EXPECT_EQ(m_server.uploads().size(), 0);
}

TEST_F(Controller, OtherErrorsStopTheTaskAtOnce)
{
    m_server.setUploadStatus([](const QString &) { return 13; });
    auto c = make();
    int reconnects = 0;
    QObject::connect(c.get(), &BatchController::reconnecting, [&] { ++reconnects; });
    c->appendTask(task(42));
    ASSERT_TRUE(WaitUntil([&] { return storedState(42) == 6; }));
    EXPECT_EQ(reconnects, 0);
}

TEST_F(Controller, EndOfARunRemovesARunOnceTaskAndRestartsAPeriodicOne)
{
    auto c = make();
    QList<int> finished;
    int over = 0;
    QObject::connect(c.get(), &BatchController::workerFinished, [&](int id) { finished.append(id); });
    QObject::connect(c.get(), &BatchController::runOver, [&] { ++over; });
    c->appendTask(task(43));
    c->appendTask(task(44, 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return over == 2 && finished.size() == 1; }));
    EXPECT_EQ(finished, QList<int>{43});
    EXPECT_EQ(c->worker(43), nullptr);
    EXPECT_EQ(storedState(43), 4);
    // The periodic task waits for its next period, its run recorded.
    TCustomBathFileDeal *w = c->worker(44);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(storedState(44), 5);
    EXPECT_FALSE(w->SuspendedEx());
    EXPECT_NEAR(TBatchTranConfig(storeFile()).GetTask(44).RunEndTime.days, DateTime::now().days, 0.01);
    EXPECT_EQ(c->unOverTaskNum(), 1);
    EXPECT_EQ(m_server.uploads().size(), 2);
}

TEST_F(Controller, StartingAllCreatesWorkersOnceAndOnlyWhereTheyBelong)
{
    {
        TBatchTranConfig store(storeFile());
        store.AddTask(task(51, 4));     // finished, run once: no worker
        store.AddTask(task(52, 4, 24)); // finished but periodic: a worker
        store.AddTask(task(53, 3, 24)); // paused: a worker that waits
        store.AddTask(task(54, 9));     // deleted: none
        store.AddTask(task(55, 0));
        TBatchTransport invalid = task(56);
        invalid.DestOwnerId = 0;
        store.AddTask(invalid);
        store.Save();
    }
    auto c = make();
    c->startAll();
    c->startAll();
    QList<std::int32_t> ids;
    for (TCustomBathFileDeal *w : c->workers())
        ids.append(w->TaskId());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<std::int32_t>{52, 53}));
    EXPECT_TRUE(c->worker(53)->SuspendedEx());
    // The store now holds only the valid tasks, without a counter.
    const QString text = LoadTextFile(storeFile());
    EXPECT_FALSE(text.contains(QStringLiteral("Cond_56")));
    EXPECT_FALSE(text.contains(QStringLiteral("TaskCount")));
    EXPECT_EQ(c->tasksOf(BatchController::UploadDone).size(), 2);
    EXPECT_EQ(c->tasksOf(BatchController::UploadDustbin).size(), 2);
}

TEST_F(Controller, SettingStates)
{
    {
        TBatchTranConfig store(storeFile());
        store.AddTask(task(61, 3));
        store.AddTask(task(62, 9));
        store.AddTask(task(63, 9, 24));
        store.Save();
    }
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    for (const char *ext : {".fln", ".std", ".ivd", ".log"})
        WriteFileBytes(TBatchTranConfig::IndexFileName(61, ext), "x");
    auto c = make();
    EXPECT_FALSE(c->setTaskState(0, 2));
    EXPECT_FALSE(c->setTaskState(404, 2));

    // Deleting a task without a worker removes its section and its index files.
    EXPECT_TRUE(c->remove(61));
    EXPECT_EQ(TBatchTranConfig(storeFile()).GetTask(61).Id, 0);
    EXPECT_FALSE(QFile::exists(TBatchTranConfig::IndexFileName(61, ".fln")));
    EXPECT_EQ(c->worker(61), nullptr);

    // The dustbin's "delete all" purges what runs once and only marks periodic tasks.
    c->deleteAll(BatchController::UploadDustbin);
    EXPECT_EQ(TBatchTranConfig(storeFile()).GetTask(62).Id, 0);
    EXPECT_EQ(storedState(63), 9);

    // Pause creates a worker that waits; start runs it; a second pause stops it mid-run.
    c->store().SetTask(task(64, 1));
    EXPECT_TRUE(c->pause(64));
    ASSERT_NE(c->worker(64), nullptr);
    EXPECT_TRUE(c->worker(64)->SuspendedEx());
    EXPECT_EQ(storedState(64), 3);
    EXPECT_FALSE(c->restart(64)); // not while a worker has it
    EXPECT_TRUE(c->start(64));
    ASSERT_TRUE(WaitUntil([&] { return storedState(64) == 4; }));
    EXPECT_TRUE(c->restart(64));
    EXPECT_EQ(storedState(64), 1);
}

TEST_F(Controller, ShutdownStoresPausedRecords)
{
    auto c = make();
    c->store().SetTask(task(71, 3, 24));
    c->pause(71);
    ASSERT_NE(c->worker(71), nullptr);
    c->shutdown(true);
    EXPECT_EQ(storedState(71), 3);
    EXPECT_TRUE(c->workers().isEmpty());
}

TEST_F(Controller, ShutdownWithoutWaitingLetsTheWorkersEndOnTheirOwn)
{
    // The server holds the upload's answer until the controller has let the worker go.
    std::atomic<bool> arrived{false}, release{false};
    m_server.setBeforeUploadAnswer([&] {
        arrived = true;
        while (!release)
            std::this_thread::yield();
    });
    auto c = make();
    c->setWaitOnDestruction(false);
    c->store().SetTask(task(72, 1));
    c->startAll();
    ASSERT_TRUE(WaitUntil([&] { return arrived.load(); }));
    QPointer<TCustomBathFileDeal> worker = c->worker(72);
    ASSERT_TRUE(worker);
    c.reset();
    // The record is stored before the controller goes; the worker, if it has not ended yet, ends
    // by itself and the program's end waits for it.
    EXPECT_EQ(TBatchTranConfig(storeFile()).GetTask(72).Id, 72);
    release = true;
    EXPECT_TRUE(BatchController::waitForEndingWorkers(QDeadlineTimer(60000)));
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !worker;
    }));
    m_server.setBeforeUploadAnswer(nullptr);
}
