// Completed uploads stored in groups: what queues up while a group is stored goes into the next
// one, each upload stands or falls on its own, and what was answered is there after a reopen.
#include "ServerFixture.h"

#include "server/UploadCommitter.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ov::test {
namespace {

class UploadCommitterTest : public ServerFixture {
protected:
    // The row of ann's upload into Docs.
    NewFile annsUpload(const QString &name, qint64 size) const
    {
        NewFile f;
        f.ownerId = ann;
        f.userId = ann;
        f.folderId = docs;
        f.name = name;
        f.size = size;
        f.modified = 45000;
        return f;
    }

    // Stores the data received into partial as ann's new file name, or fails after moving it in.
    std::function<void(Store &)> addFrom(const QString &name, const QString &partial, bool fail = false) const
    {
        return [=, this](Store &s) {
            s.addFileFromUpload(annsUpload(name, QFileInfo(partial).size()), partial);
            if (fail)
                throw std::runtime_error("refused after the data moved in");
        };
    }
};

// Runs works[i] through the committer from threads of their own, all queued behind one upload
// that holds the committer until the others wait, so that they are stored as one group.
std::vector<bool> commitTogether(UploadCommitter &committer, const std::vector<std::function<void(Store &)>> &works,
                                 const std::vector<int> &dataFds = {})
{
    std::vector<char> results(works.size(), 0);
    std::atomic<bool> holding{false};
    std::thread gate([&] {
        committer.commit([&](Store &) {
            holding = true;
            QDeadlineTimer deadline(30000);
            while (committer.waiting() < works.size() && !deadline.hasExpired())
                QThread::msleep(5); // polls until the others have queued, not a fixed wait
        });
    });
    QDeadlineTimer deadline(30000);
    while (!holding && !deadline.hasExpired())
        QThread::msleep(1); // polls until the gate holds the committer, not a fixed wait
    std::vector<std::thread> threads;
    for (size_t i = 0; i < works.size(); ++i)
        threads.emplace_back([&, i] {
            if (i < dataFds.size()) {
                UploadCommitter::Arrival arrival(&committer);
                results[i] = committer.commit(works[i], arrival, dataFds[i]);
            } else {
                results[i] = committer.commit(works[i]);
            }
        });
    for (std::thread &t : threads)
        t.join();
    gate.join();
    return std::vector<bool>(results.begin(), results.end());
}

TEST_F(UploadCommitterTest, UploadsThatQueueTogetherShareOneGroupAndSurviveAReopen)
{
    UploadCommitter committer(dir.path());
    const int n = 6;
    std::vector<qint64> keys(n, 0);
    std::vector<std::function<void(Store &)>> works;
    for (int i = 0; i < n; ++i) {
        const QString partial = store->partialDir() + QStringLiteral("/u%1.part").arg(i);
        WriteFileBytes(partial, QByteArray(1024, char('a' + i)));
        works.push_back([&, i, partial](Store &s) {
            NewFile f;
            f.ownerId = ann;
            f.userId = ann;
            // Every upload makes or finds the same sub-folder inside the one transaction.
            int code = 0;
            f.folderId = s.ensureFolder(ann, docs, QStringLiteral("Batch"), &code);
            f.name = QStringLiteral("f%1.txt").arg(i);
            f.size = 1024;
            f.modified = 45000 + i;
            keys[size_t(i)] = s.addFileFromUpload(f, partial);
        });
    }
    const std::vector<bool> stored = commitTogether(committer, works);
    EXPECT_EQ(stored, std::vector<bool>(n, true));
    EXPECT_EQ(committer.groups(), 2u); // the gate, then all the others at once
    EXPECT_EQ(committer.committed(), quint64(n) + 1);
    committer.stop();

    Store reopened(dir.path());
    const qint64 batch = reopened.folderNamed(ann, docs, QStringLiteral("batch"));
    ASSERT_GT(batch, 0);
    EXPECT_EQ(reopened.childFolders(ann, docs).size(), 2); // Reports and Batch: made once
    for (int i = 0; i < n; ++i) {
        auto f = reopened.file(keys[size_t(i)]);
        ASSERT_TRUE(f) << i;
        EXPECT_EQ(f->folderId, batch);
        EXPECT_EQ(ReadFileBytes(reopened.blobPath(reopened.version(f->id, 1)->blob)), QByteArray(1024, char('a' + i)));
        EXPECT_FALSE(QFile::exists(store->partialDir() + QStringLiteral("/u%1.part").arg(i)));
    }
}

TEST_F(UploadCommitterTest, AFailingUploadKeepsItsDataAndTheOthersAreStored)
{
    UploadCommitter committer(dir.path());
    const QString good = store->partialDir() + QStringLiteral("/good.part");
    const QString bad = store->partialDir() + QStringLiteral("/bad.part");
    WriteFileBytes(good, "good");
    WriteFileBytes(bad, "bad");
    const std::vector<bool> stored = commitTogether(
        committer, {addFrom(QStringLiteral("good.txt"), good), addFrom(QStringLiteral("bad.txt"), bad, true)});
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
    committer.stop();

    Store reopened(dir.path());
    EXPECT_TRUE(reopened.fileByName(docs, QStringLiteral("good.txt")));
    EXPECT_FALSE(reopened.fileByName(docs, QStringLiteral("bad.txt")));
    // The failed upload's data is back where the next attempt resumes from.
    EXPECT_EQ(ReadFileBytes(bad), QByteArray("bad"));
    EXPECT_FALSE(QFile::exists(good));
}

TEST_F(UploadCommitterTest, DataThatCannotBeSyncedKeepsItsWholeGroupFromCommitting)
{
    UploadCommitter committer(dir.path());
    const QString good = store->partialDir() + QStringLiteral("/good.part");
    WriteFileBytes(good, "good");
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    // A pipe cannot be synced: as a disk that fails the sync of one upload's data.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const QString other = store->partialDir() + QStringLiteral("/other.part");
    WriteFileBytes(other, "other");
    const std::vector<bool> stored = commitTogether(
        committer, {addFrom(QStringLiteral("good.txt"), good), addFrom(QStringLiteral("other.txt"), other)},
        {int(goodFile.handle()), pipeFds[0]});
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(stored, (std::vector<bool>{false, false}));
    // Nothing refers to data that may not be on disk, and the data waits for the next attempt.
    EXPECT_FALSE(store->fileByName(docs, QStringLiteral("good.txt")));
    EXPECT_FALSE(store->fileByName(docs, QStringLiteral("other.txt")));
    EXPECT_EQ(ReadFileBytes(good), QByteArray("good"));
    EXPECT_EQ(ReadFileBytes(other), QByteArray("other"));
    UploadCommitter::Arrival again(&committer);
    EXPECT_TRUE(committer.commit(addFrom(QStringLiteral("good.txt"), good), again, int(goodFile.handle())));
    EXPECT_TRUE(store->fileByName(docs, QStringLiteral("good.txt")));
}

TEST_F(UploadCommitterTest, TheLogOfTheGroupsStillReachesTheDatabaseFile)
{
    UploadCommitter committer(dir.path());
    const QString file = store->databasePath();
    const qint64 before = QFileInfo(file).size();
    // Enough pages for several copies of the log; nothing else here copies it.
    const int commits = 200;
    const qint64 bytes = 64 * 1024;
    for (int i = 0; i < commits; ++i)
        ASSERT_TRUE(committer.commit([&](Store &s) {
            s.db().exec("CREATE TABLE IF NOT EXISTS filler(b BLOB)");
            s.db().query("INSERT INTO filler(b) VALUES(zeroblob(?))").bind(0, bytes).run();
        }));
    QDeadlineTimer deadline(30000);
    while (QFileInfo(file).size() < before + bytes * commits / 2 && !deadline.hasExpired())
        QThread::msleep(20); // polls until the copy is there, not a fixed wait
    EXPECT_GE(QFileInfo(file).size(), before + bytes * commits / 2);
    committer.stop();
    Store reopened(dir.path());
    auto q = reopened.db().query("SELECT count(*) FROM filler");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.int64(0), commits);
}

TEST_F(UploadCommitterTest, TheLogStartsOverWhileUploadsKeepComing)
{
    // Uploads one after another, and a reader that keeps looking files up beside them, as workers
    // do: the log is copied into the database between groups and starts over instead of growing
    // with every upload. (A read that outlasts the copy's wait for readers, such as listing the
    // whole folder, leaves the start-over to a later copy: a test of that would measure the
    // machine's load.)
    UploadCommitter committer(dir.path());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        Store own(dir.path());
        for (int n = 0; !done; ++n)
            own.fileByName(docs, QStringLiteral("f%1.txt").arg(n % 4000));
    });
    const QString log = store->databasePath() + QStringLiteral("-wal");
    qint64 largest = 0;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_TRUE(committer.commit([&, i](Store &s) {
            s.addFileFromUpload(annsUpload(QStringLiteral("f%1.txt").arg(i), 2048), QByteArray(2048, 'x'));
        }));
        largest = std::max(largest, QFileInfo(log).size());
    }
    done = true;
    reader.join();
    // Some 28,000 pages were written; a copy is due every 1,000 (readers may make some wait for
    // the next).
    EXPECT_LT(largest, 8000 * 4096) << largest;
    EXPECT_EQ(store->folderFiles(docs).size(), 4000 + 1);
}

} // namespace
} // namespace ov::test
