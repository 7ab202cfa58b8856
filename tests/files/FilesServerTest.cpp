// The file management rules against the reference server: list and single uploads, the
// download of a selection, deletions, folder renames, summaries and the batch download.
#include "files/BatchDownload.h"
#include "files/DownloadJob.h"
#include "files/FileDel.h"
#include "files/FileDownload.h"
#include "files/FileMag.h"
#include "files/FileUpload.h"
#include "foundation/ClientConfig.h"
#include "platform/ShellOpen.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace ov;
using namespace ov::test;

namespace {

// Answers every question as told and keeps what was asked.
class ScriptedQuestion : public UploadQuestion {
public:
    explicit ScriptedQuestion(bool answer) : m_answer(answer) {}
    // Each question is recorded as "path|question" so tests can compare the exact text the user
    // would see. The fixed answer is returned every time, and in these tests false ends the list.
    bool Continue(const QString &path, const QString &question) override
    {
        asked.append(path + QLatin1Char('|') + question);
        return m_answer;
    }
    QStringList asked;

private:
    bool m_answer;
};

// Answers every download question as told and keeps what was asked.
class ScriptedDownloadAnswers : public UserQuestions {
public:
    // A plain yes or no maps to UserAnswer::yes() or UserAnswer::no(). The second constructor
    // accepts any answer, such as keepBoth().
    explicit ScriptedDownloadAnswers(bool yes) : answer(yes ? UserAnswer::yes() : UserAnswer::no()) {}
    explicit ScriptedDownloadAnswers(UserAnswer answer) : answer(answer) {}
    // The answer is given before Ask returns, so the job carries on straight away on its own
    // thread.
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override
    {
        asked.append({question.kind, question.subject});
        answered(answer);
    }
    UserAnswer answer;
    // Each entry is the question's kind and its subject, the path the question is about.
    QList<std::pair<UserQuestion::Kind, QString>> asked;
};

// Keeps each question for the test to answer later, from its own thread.
class LaterDownloadAnswers : public UserQuestions {
public:
    // The path and the callback are stored under the lock, and then the semaphore is released so
    // that waitForQuestion can go on. Nothing is answered here, so the job's thread stays waiting
    // until answer is called.
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answer) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_path = question.subject;
            m_answer = std::move(answer);
        }
        m_asked.release();
    }
    // The question's path once asked; empty when none came (a guard against a hang only).
    QString waitForQuestion()
    {
        // The 60-second wait only keeps a broken job from hanging the test. An empty path then
        // fails the caller's ASSERT.
        if (!m_asked.try_acquire_for(std::chrono::seconds(60)))
            return {};
        std::lock_guard<std::mutex> lock(m_lock);
        return m_path;
    }
    // The callback is copied under the lock and called outside it. A callback that led to another
    // Ask would otherwise block on the same non-recursive mutex.
    void answer(bool yes)
    {
        std::function<void(UserAnswer)> a;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            a = m_answer;
        }
        a(yes ? UserAnswer::yes() : UserAnswer::no());
    }

private:
    std::mutex m_lock;
    // The semaphore starts at 0, and each question releases it once, which lets exactly one
    // waitForQuestion through.
    std::binary_semaphore m_asked{0};
    QString m_path;
    std::function<void(UserAnswer)> m_answer;
};

// Hashes are compared to prove a local file kept every byte across a run.
QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(ReadFileBytes(path), QCryptographicHash::Sha256);
}

// Every open request is recorded with its kind in front and reported as successful, and nothing is
// actually opened.
class RecordingShell : public ShellOpen {
public:
    bool openUrl(const QString &url) override { return record(QStringLiteral("url ") + url); }
    bool openFolder(const QString &path) override { return record(QStringLiteral("folder ") + path); }
    bool openFile(const QString &path) override { return record(QStringLiteral("file ") + path); }
    QStringList opened;

private:
    bool record(const QString &what)
    {
        opened.append(what);
        return true;
    }
};

class FilesServer : public ::testing::Test {
protected:
    // Each test starts its own server with alice and bob, alice's folders Docs, Docs/Old and Drop,
    // two files in Docs and one in bob's Private. The ids are then looked up by name, and a fresh
    // client configuration is written that points at that server and holds alice's login.
    void SetUp() override
    {
        // The seed files are small and known: "the plan\n" and "a memo\n" are later compared byte
        // for byte after downloads.
        const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
        const QString memo = m_seed.filePath(QStringLiteral("memo.txt"));
        const QString other = m_seed.filePath(QStringLiteral("other.txt"));
        WriteFileBytes(plan, "the plan\n");
        WriteFileBytes(memo, "a memo\n");
        WriteFileBytes(other, "bob's\n");
        ServerProcess::Options o;
        // upload_limit_mb=1 is what the later tests see as a 1 M limit with maxSize 1048576.
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--set"),
                             QStringLiteral("upload_limit_mb=1"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("bob:pw2"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs/Old"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Drop"),
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + plan,
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + memo,
                             QStringLiteral("--add-file"),
                             QStringLiteral("bob:Private:") + other};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        m_alice = int(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_bob = int(m_server->idOf(QStringLiteral("user"), QStringLiteral("bob")));
        m_docs = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
        m_old = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Old"));
        m_drop = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Drop"));
        m_bobFolder = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Private"));
        m_plan = m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
        m_memo = m_server->idOf(QStringLiteral("file"), QStringLiteral("memo.txt"));
        // Every id that the tests use must have been found, or the test ends here.
        ASSERT_TRUE(m_alice > 0 && m_docs > 0 && m_old > 0 && m_drop > 0 && m_plan > 0 && m_memo > 0);

        // The stored configuration file is removed before rebuilding, so no setting from an
        // earlier run carries over.
        QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
        RecreateClientConfig();
        TClientConfigX &c = ClientConfig();
        c.SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
        c.SetServerHost(QStringLiteral("127.0.0.1"));
        c.SetServerPort(m_server->port());
        // A direct login supplies the name, token and id. These are saved below, so clients built
        // from the configuration afterwards carry alice's id and token.
        TRobotTcpClient login;
        login.Host = QStringLiteral("127.0.0.1");
        login.Port = m_server->port();
        QString name, token;
        int id = 0;
        ASSERT_EQ(login.Login(QStringLiteral("alice"), QStringLiteral("secret"), QString(), login.Host,
                              QString::number(login.Port), name, token, id),
                  86);
        c.SetUserId(id);
        c.SetEncryptUserID(token);
        c.SetUserName(name);
        c.Save();
    }

    // "path size" of every file below a folder at any depth, as the server lists them.
    QStringList serverFiles(std::int64_t folder, const QString &prefix = {})
    {
        auto client = TRobotTcpClient::FromConfig();
        QString text;
        EXPECT_EQ(client->LoadFolderFiles(m_alice, text, folder), answer::Success) << text.toStdString();
        QStringList out;
        for (const FolderFileInfo &f : ParseFolderFiles(text))
            out.append(prefix + f.name + QLatin1Char(' ') + QString::number(f.size));
        TShowFolder show;
        for (const FolderTreeNode &n : show.GetSubFolders(folder, m_alice).nodes)
            out += serverFiles(n.data, prefix + n.text + QLatin1Char('/'));
        out.sort();
        return out;
    }

    // The rows are the ones the file view would show for alice's folder, folders included.
    QList<FileListItem> listItems(std::int64_t folder)
    {
        TShowFiles show;
        show.Init(m_alice, folder);
        return show.GetFileList();
    }

    // m_seed holds the files the server starts with, and m_local is the client-side folder that
    // uploads read from and downloads write to.
    QTemporaryDir m_seed;
    QTemporaryDir m_local;
    std::unique_ptr<ServerProcess> m_server;
    int m_alice = 0, m_bob = 0;
    std::int64_t m_docs = 0, m_old = 0, m_drop = 0, m_bobFolder = 0, m_plan = 0, m_memo = 0;
};

} // namespace

// A folder with a nested subfolder and two loose files are dropped together. The folder goes
// first, and its files land under matching server subfolders of Drop.
TEST_F(FilesServer, DroppedFolderAndFilesLandInMatchingSubFolders)
{
    const QString root = m_local.path();
    QDir(root).mkpath(QStringLiteral("Proj/sub"));
    WriteFileBytes(root + QStringLiteral("/Proj/top.txt"), "top");
    WriteFileBytes(root + QStringLiteral("/Proj/sub/deep.txt"), "deeper");
    WriteFileBytes(root + QStringLiteral("/one.txt"), "1");
    WriteFileBytes(root + QStringLiteral("/two.txt"), "22");

    const QStringList ordered = DropUploadOrder(
        {root + QStringLiteral("/one.txt"), root + QStringLiteral("/Proj"), root + QStringLiteral("/two.txt")});
    ASSERT_EQ(ordered.size(), 3);
    // Three paths give three separator lines, which is under the ten-line cap, so there is no
    // ellipsis.
    EXPECT_EQ(DropQuestionText(ordered, HSL_ENG).count(QStringLiteral("\r\n  ")), 3);
    const QString base = DropBaseFolder(ordered);
    EXPECT_EQ(base, root);

    // The list-upload client waits 120000 ms for a reply, against 30000 ms for the single-upload
    // client below.
    auto client = UploadClient(true);
    EXPECT_EQ(client->ReadTimeout, 120000);
    const UploadLimits limits = AskUploadLimits(*client);
    EXPECT_EQ(limits.maxSize, 1048576);
    ScriptedQuestion question(false);
    QStringList shown;
    ListUploadEvents events;
    events.current = [&](const QString &path) { shown.append(path); };
    // The question answers no, yet it is never asked because nothing fails. The shown paths are
    // relative to the base, and the folder's files come before the loose ones.
    const ListUploadResult r = UploadFileList(*client, limits, m_alice, m_drop, base, ExpandDroppedFolders(ordered),
                                              question, events, HSL_ENG);
    EXPECT_EQ(r.uploaded, 4);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(question.asked.isEmpty()) << question.asked.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("../Proj/top.txt"), QStringLiteral("../Proj/sub/deep.txt"),
                                  QStringLiteral("../one.txt"), QStringLiteral("../two.txt")}));
    // The sizes are the byte counts written above ("deeper" is 6 bytes), which shows each file
    // arrived whole.
    EXPECT_EQ(serverFiles(m_drop), (QStringList{QStringLiteral("Proj/sub/deep.txt 6"), QStringLiteral("Proj/top.txt 3"),
                                                QStringLiteral("one.txt 1"), QStringLiteral("two.txt 2")}));
}

// big.txt is one byte over the 1 MiB limit. On a no, the list stops at big.txt: a.txt has already
// gone, and c.txt is never sent.
TEST_F(FilesServer, ListQuestionsStopAtTheFirstNoAndGoOnWithYes)
{
    const QString root = m_local.path();
    const QString a = root + QStringLiteral("/a.txt"), big = root + QStringLiteral("/big.txt"),
                  c = root + QStringLiteral("/c.txt");
    WriteFileBytes(a, "a");
    WriteFileBytes(big, QByteArray(1048577, 'b'));
    WriteFileBytes(c, "c");
    auto client = UploadClient(true);
    const UploadLimits limits = AskUploadLimits(*client);

    ScriptedQuestion no(false);
    const ListUploadResult stopped =
        UploadFileList(*client, limits, m_alice, m_drop, root, {a, big, c}, no, {}, HSL_ENG);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.uploaded, 1);
    // The question is the size message with "Continue or not?" appended directly.
    EXPECT_EQ(no.asked, QStringList{big + QStringLiteral("|Upload failed, because the file size exceeds the upload "
                                                         "file size limit(1 M)!Continue or not?")});
    EXPECT_EQ(serverFiles(m_drop), QStringList{QStringLiteral("a.txt 1")});

    // The same files again: a.txt is there already, the big one still too big, c.txt goes.
    ScriptedQuestion yes(true);
    const ListUploadResult goneOn =
        UploadFileList(*client, limits, m_alice, m_drop, root, {a, big, c}, yes, {}, HSL_CN);
    EXPECT_FALSE(goneOn.stopped);
    EXPECT_EQ(goneOn.uploaded, 1);
    ASSERT_EQ(yes.asked.size(), 2);
    // Duplicates are asked about before anything is sent, in the language passed, and a yes skips
    // the file and goes on.
    EXPECT_EQ(yes.asked[0], a + QStringLiteral("|存在相同文件！是否继续？"));
    EXPECT_TRUE(yes.asked[1].startsWith(big + QStringLiteral("|上传失败，文件大小超出")));
    EXPECT_EQ(serverFiles(m_drop), (QStringList{QStringLiteral("a.txt 1"), QStringLiteral("c.txt 1")}));
}

// An oversized file is refused before anything is sent, and a missing path gets its own message.
// After a success, the locally added row matches the server's fresh listing, and the same name is
// refused a second time.
TEST_F(FilesServer, SingleUploadChecksFirstAndAddsTheNewItemOnce)
{
    const QString big = m_local.filePath(QStringLiteral("big.txt"));
    const QString small = m_local.filePath(QStringLiteral("small.txt"));
    WriteFileBytes(big, QByteArray(1048577, 'b'));
    WriteFileBytes(small, "small");
    auto client = UploadClient(false);
    EXPECT_EQ(client->ReadTimeout, 30000);
    const UploadLimits limits = AskUploadLimits(*client);

    const SingleUploadOutcome tooBig = UploadSingleFile(*client, limits, m_alice, m_drop, big, HSL_ENG);
    EXPECT_FALSE(tooBig.ok);
    // sent stays false, which shows the size check ran before any transfer.
    EXPECT_FALSE(tooBig.sent);
    EXPECT_EQ(tooBig.message,
              QStringLiteral("Upload failed, because the file size exceeds the upload file size limit(1 M)!"));
    EXPECT_EQ(
        UploadSingleFile(*client, limits, m_alice, m_drop, m_local.filePath(QStringLiteral("none")), HSL_ENG).message,
        QStringLiteral("Please check the file path"));
    EXPECT_TRUE(serverFiles(m_drop).isEmpty());

    QList<FileListItem> items = listItems(m_drop);
    const SingleUploadOutcome done = UploadSingleFile(*client, limits, m_alice, m_drop, small, HSL_ENG);
    ASSERT_TRUE(done.ok) << done.message.toStdString();
    EXPECT_EQ(done.message, QStringLiteral("Upload successful!"));
    // The row is built from the local file and the key the server returned, so its fourth detail
    // is that key.
    EXPECT_TRUE(AddUploadedItem(items, DescribeLocalFile(small), done.key));
    EXPECT_EQ(listItems(m_drop).size(), items.size());
    EXPECT_EQ(items.last().details[3], QString::number(done.key));

    const SingleUploadOutcome again = UploadSingleFile(*client, limits, m_alice, m_drop, small, HSL_ENG);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, QStringLiteral("There is the same file!"));
}

TEST_F(FilesServer, DownloadOfThreeWithOneFailingReportsEveryFile)
{
    // The middle entry's key was never given out by the server, so it is the one that fails. Its
    // name appears only in the report line.
    const QList<TSelectedInfo> selection{{m_plan, QStringLiteral("plan.txt"), 0, false},
                                         {m_memo + 1000, QStringLiteral("gone.txt"), 1, false},
                                         {m_memo, QStringLiteral("memo.txt"), 2, false}};
    auto client = TRobotTcpClient::FromConfig();
    // The proposal is the selection's server folder placed under the work root, so it ends in
    // "/Docs".
    const QString proposed = ProposedDownloadFolder(*client, ClientConfig().WorkRoot(), selection);
    EXPECT_TRUE(proposed.startsWith(ClientConfig().WorkRoot()));
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/Docs"))) << proposed.toStdString();

    const QString folder = NormalisedDownloadFolder(m_local.path());
    ScriptedDownloadAnswers no(false);
    // There is one line per selected file, in selection order, plus a closing line. A failure line
    // is the path, a colon and the server's reason. Successful files are written in full, and the
    // failed one is never created.
    const DownloadRunResult r = DownloadSelection(*client, folder, selection, no, {}, HSL_CN);
    ASSERT_EQ(r.lines.size(), 4);
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.lines[0], folder + QStringLiteral("plan.txt: 下载成功！"));
    EXPECT_TRUE(r.lines[1].startsWith(folder + QStringLiteral("gone.txt: ")));
    EXPECT_GT(r.lines[1].size(), (folder + QStringLiteral("gone.txt: ")).size());
    EXPECT_EQ(r.lines[2], folder + QStringLiteral("memo.txt: 下载成功！"));
    EXPECT_EQ(r.lines[3], QStringLiteral("全部任务完成！"));
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("plan.txt")), QByteArray("the plan\n"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("gone.txt")));

    // A name that would leave the folder is refused without asking the server.
    const DownloadRunResult bad =
        DownloadSelection(*client, folder, {{m_plan, QStringLiteral("../escape.txt"), 0, false}}, no, {}, HSL_ENG);
    EXPECT_EQ(bad.failures, 1);
    // Nothing appears outside the chosen folder.
    EXPECT_FALSE(QFile::exists(m_local.path() + QStringLiteral("/../escape.txt")));
}

TEST_F(FilesServer, DeletingCheckedItemsRemovesEachFromTheList)
{
    // Docs holds the folder Old and the two seeded files, and every row is checked with folders
    // allowed.
    QList<FileListItem> items = listItems(m_docs);
    ASSERT_EQ(items.size(), 3); // the folder Old, plan.txt, memo.txt
    QList<bool> checked(items.size(), true);
    const QList<TSelectedInfo> selection = SelectedItems(items, checked, true);
    ASSERT_EQ(selection.size(), 3);

    auto client = TRobotTcpClient::FromConfig();
    // Each deleted row is taken out of items. The first line reports the last selected item, so
    // rows go from the end backwards, and earlier rows keep their positions while later ones are
    // removed.
    const DeleteRunResult r = DeleteFromList(*client, m_alice, selection, items, HSL_ENG);
    EXPECT_EQ(r.deleted, 3);
    EXPECT_TRUE(items.isEmpty());
    ASSERT_EQ(r.lines.size(), 3);
    EXPECT_EQ(r.lines[0], selection[2].FileName + QStringLiteral(": Deleted successfully"));
    EXPECT_TRUE(listItems(m_docs).isEmpty());

    // Someone else's file: the server's reason, and the item stays.
    QList<FileListItem> foreign{FileListItem{
        0,
        QStringLiteral("other.txt"),
        {QString(), QStringLiteral("1"), QString(),
         QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("other.txt"))), QStringLiteral("0")}}};
    const DeleteRunResult refused =
        DeleteFromList(*client, m_alice, SelectedItems(foreign, {true}, false), foreign, HSL_ENG);
    EXPECT_EQ(refused.failures, 1);
    EXPECT_EQ(foreign.size(), 1);
    // The failure line carries another text, and the row stays in the list.
    EXPECT_FALSE(refused.lines.value(0).endsWith(QStringLiteral("Deleted successfully")));
}

TEST_F(FilesServer, FolderRequestsAndSummaries)
{
    TClientConfigX &c = ClientConfig();
    // The folder is bob's, and the request goes with alice's saved login, so the server refuses
    // and its answer text is kept.
    const RenameFolderAnswer refused = RenameServerFolder(c, m_bob, m_bobFolder, QStringLiteral("Mine"));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.answer.isEmpty());
    // A rename of alice's own folder shows up under the new name when Docs is listed again.
    const RenameFolderAnswer renamed = RenameServerFolder(c, m_alice, m_old, QStringLiteral("Archive 2026"));
    EXPECT_TRUE(renamed.ok) << renamed.answer.toStdString();
    TShowFolder folders;
    const SubFoldersResult below = folders.GetSubFolders(m_docs, m_alice);
    ASSERT_FALSE(below.failed());
    ASSERT_EQ(below.nodes.size(), 1);
    EXPECT_EQ(below.nodes[0].text, QStringLiteral("Archive 2026"));

    auto client = TRobotTcpClient::FromConfig();
    // An empty return means the summary was stored. Both lines and the CRLF between them come back
    // unchanged.
    EXPECT_EQ(StoreSummary(*client, m_plan, QStringLiteral("Plan for 2027\r\nsecond line")), QString());
    const SummaryAnswer summary = RetrieveSummary(*client, m_plan);
    EXPECT_TRUE(summary.ok);
    EXPECT_EQ(summary.text, QStringLiteral("Plan for 2027\r\nsecond line"));
    // A key that does not exist gives ok false together with a non-empty explanation.
    const SummaryAnswer missing = RetrieveSummary(*client, m_memo + 1000);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.text.isEmpty());
}

TEST_F(FilesServer, BatchDownloadOpensTheOneFileOrItsFolder)
{
    // BatchDownloadFolder ensures a trailing slash, so names are appended directly. plan.txt.1 is
    // a leftover that the run must remove.
    const QString folder = BatchDownloadFolder(m_local.path());
    WriteFileBytes(folder + QStringLiteral("plan.txt.1"), "left over");
    auto client = TRobotTcpClient::FromConfig();
    QStringList log;
    QList<int> done;
    BatchDownloadEvents events;
    events.log = [&](const QString &target, const QString &text) { log.append(target + QStringLiteral(" | ") + text); };
    // fileDone is called only for a success and receives the running count of successes, so it
    // fires once with 1 even though the first item failed.
    events.fileDone = [&](int n, int) { done.append(n); };

    const QList<BatchDownloadItem> items =
        BatchDownloadItems({QString::number(m_memo + 1000), QString::number(m_plan)},
                           {QStringLiteral("Docs/gone.txt"), QStringLiteral("Docs/plan.txt")});
    ScriptedDownloadAnswers no(false);
    // The first item's key does not exist. keys lists each successful key followed by a comma, and
    // the log has one line per item.
    const BatchDownloadResult r = RunBatchDownload(*client, folder, items, no, events, HSL_ENG);
    EXPECT_EQ(r.successes, 1);
    EXPECT_EQ(r.failures, 1);
    EXPECT_TRUE(r.failedWithText);
    EXPECT_EQ(r.keys, QString::number(m_plan) + QLatin1Char(','));
    EXPECT_EQ(done, QList<int>{1});
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("plan.txt.1")));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], folder + QStringLiteral("plan.txt | Successfully downloaded"));

    // The one downloaded file opens, though the first named file failed.
    RecordingShell shell;
    // With one success and a plain text file, the file itself is opened rather than its folder.
    OpenAfterBatchDownload(shell, true, folder, r, events, HSL_ENG);
    EXPECT_EQ(shell.opened, QStringList{QStringLiteral("file ") + folder + QStringLiteral("plan.txt")});

    // Changed here since: asked, kept on "no", and neither downloaded nor opened.
    WriteFileBytes(folder + QStringLiteral("plan.txt"), "my own plan\n");
    log.clear();
    // Only plan.txt is run this time. Because its contents differ locally, the user is asked, and
    // the no keeps it. This counts as kept, neither a success nor a failure, so nothing opens
    // afterwards.
    const BatchDownloadResult kept = RunBatchDownload(*client, folder, items.mid(1), no, events, HSL_ENG);
    EXPECT_EQ(no.asked.size(), 1);
    EXPECT_EQ(kept.kept, 1);
    EXPECT_EQ(kept.successes, 0);
    EXPECT_EQ(kept.failures, 0);
    EXPECT_EQ(log, QStringList{folder + QStringLiteral("plan.txt | The local file differs from the server's and was "
                                                       "kept; not downloaded")});
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("plan.txt")), QByteArray("my own plan\n"));
    EXPECT_EQ(BatchOpenActionFor(true, kept), BatchOpenAction::Nothing);
}

// The one download job: a copy it left is left alone; a file changed here is replaced only with a
// yes, and "no" keeps every byte of it.
TEST_F(FilesServer, DownloadJobAsksBeforeReplacingAChangedFile)
{
    auto client = TRobotTcpClient::FromConfig();
    const QString folder = m_local.path();
    // The request has no name, so the job saves the file under the server's name in the folder.
    const QString local = folder + QStringLiteral("/plan.txt");
    DownloadRequest request;
    request.key = m_plan;
    request.folder = folder; // under the server's name

    ScriptedDownloadAnswers no(false);
    TDownloadJob refusing(*client, no, HSL_ENG);
    // The first run downloads. The second finds identical contents and reports Same without asking
    // anything.
    DownloadResult r = refusing.Run(request);
    ASSERT_EQ(r.outcome, DownloadResult::Outcome::Downloaded) << r.reason.toStdString();
    EXPECT_EQ(r.path, local);
    EXPECT_EQ(ReadFileBytes(local), QByteArray("the plan\n"));
    r = refusing.Run(request);
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Same);
    EXPECT_TRUE(no.asked.isEmpty());

    // Edited here, to the same size even.
    WriteFileBytes(local, "my plan!\n");
    const QByteArray edited = sha256(local);
    r = refusing.Run(request);
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Kept);
    EXPECT_EQ(r.problem, DownloadResult::Problem::FileInTheWay);
    EXPECT_EQ(r.reason, QStringLiteral("The local file differs from the server's and was kept; not downloaded"));
    ASSERT_EQ(no.asked.size(), 1);
    EXPECT_EQ(no.asked[0].first, UserQuestion::Kind::ReplaceLocalFile);
    EXPECT_EQ(no.asked[0].second, local);
    EXPECT_EQ(sha256(local), edited);
    // Hidden files are listed too, so any partial or temporary file left behind would show up
    // here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plan.txt")});

    // Keep both: the edit stays, the server's copy goes beside it under the next free kept-copy
    // name (a file, and a partial of one, already hold "plan (2)").
    WriteFileBytes(folder + QStringLiteral("/plan (2).txt"), "older copy");
    WriteFileBytes(folder + QStringLiteral("/plan (3).txt.ovpart"), "x");
    ScriptedDownloadAnswers both(UserAnswer::keepBoth());
    TDownloadJob keeping(*client, both, HSL_ENG);
    r = keeping.Run(request);
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::KeptBoth) << r.reason.toStdString();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.path, folder + QStringLiteral("/plan (4).txt"));
    EXPECT_EQ(sha256(local), edited);
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("/plan (2).txt")), QByteArray("older copy"));
    EXPECT_EQ(ReadFileBytes(r.path), QByteArray("the plan\n"));
    // The extra files are cleared so the final listing can expect plan.txt alone.
    QFile::remove(folder + QStringLiteral("/plan (2).txt"));
    QFile::remove(folder + QStringLiteral("/plan (3).txt.ovpart"));
    QFile::remove(r.path);

    // A yes replaces the edited file in place, the success text follows the Chinese language
    // argument, and no extra file is left.
    ScriptedDownloadAnswers yes(true);
    TDownloadJob replacing(*client, yes, HSL_CN);
    r = replacing.Run(request);
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Downloaded);
    EXPECT_EQ(r.reason, QStringLiteral("下载成功！"));
    EXPECT_EQ(yes.asked.size(), 1);
    EXPECT_EQ(ReadFileBytes(local), QByteArray("the plan\n"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plan.txt")});
}

// The job waits for an answer that comes later from another thread; stopped while it waits, it
// takes "no", and an answer after that changes nothing.
TEST_F(FilesServer, DownloadJobWaitsForTheAnswerAndAStopMeansNo)
{
    auto client = TRobotTcpClient::FromConfig();
    const QString local = m_local.filePath(QStringLiteral("memo.txt"));
    // The local memo differs from the server's, so the job must stop and ask before it writes
    // anything.
    WriteFileBytes(local, "my own memo, longer than the server's\n");
    const QByteArray mine = sha256(local);
    DownloadRequest request;
    request.key = m_memo;
    request.folder = m_local.path();
    request.name = QStringLiteral("memo.txt");
    LaterDownloadAnswers later;
    TDownloadJob job(*client, later, HSL_ENG);

    DownloadResult r;
    // The job runs on a worker thread, which blocks inside Ask until the test answers.
    std::thread worker([&] { r = job.Run(request); });
    ASSERT_EQ(later.waitForQuestion(), local);
    // While the question is open, the local file still holds the user's bytes.
    EXPECT_EQ(sha256(local), mine);
    later.answer(true);
    worker.join();
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Downloaded) << r.reason.toStdString();
    EXPECT_EQ(ReadFileBytes(local), QByteArray("a memo\n"));

    WriteFileBytes(local, "changed again\n");
    const QByteArray changed = sha256(local);
    worker = std::thread([&] { r = job.Run(request); });
    ASSERT_EQ(later.waitForQuestion(), local);
    // Cancelling the client while the job is waiting makes it take the question as a no and report
    // Stopped.
    client->Cancel->cancel();
    worker.join();
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Stopped);
    // This answer comes after the job has ended, and the file and the folder listing show it
    // changed nothing.
    later.answer(true);
    EXPECT_EQ(sha256(local), changed);
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("memo.txt")});
}

// Partial data is continued only when its record names this very version: data of another one
// whose last bytes happen to match what the server holds would otherwise be spliced into the file.
TEST_F(FilesServer, DownloadJobNeverContinuesAnotherVersionsData)
{
    // The server file is 72 bytes: 16 "A", 16 "B" and 40 "C".
    const QByteArray content = QByteArray(16, 'A') + QByteArray(16, 'B') + QByteArray(40, 'C');
    const QString source = m_seed.filePath(QStringLiteral("blocks.bin"));
    WriteFileBytes(source, content);
    auto client = UploadClient(false);
    const SingleUploadOutcome up =
        UploadSingleFile(*client, AskUploadLimits(*client), m_alice, m_drop, source, HSL_ENG);
    ASSERT_TRUE(up.ok) << up.message.toStdString();

    const QString local = m_local.filePath(QStringLiteral("blocks.bin"));
    const QString partial = local + QStringLiteral(".ovpart");
    // Another version's start, then the same 16 bytes the server holds there, then one more.
    const QByteArray stale = QByteArray(16, 'Z') + QByteArray(16, 'B') + "x";
    WriteFileBytes(partial, stale);
    // The record beside the partial names another server and key 1, which does not match this
    // download.
    WriteFileBytes(partial + QStringLiteral(".src"), "[Server]elsewhere[/Server][FileKey]1[/FileKey]");
    DownloadRequest request;
    request.key = up.key;
    request.folder = m_local.path();

    ScriptedDownloadAnswers no(false);
    // The job asks whether to discard the partial. On a no, it keeps the partial byte for byte and
    // creates no file.
    DownloadResult r = TDownloadJob(*client, no, HSL_ENG).Run(request);
    EXPECT_EQ(r.outcome, DownloadResult::Outcome::Kept);
    EXPECT_EQ(r.problem, DownloadResult::Problem::OtherPartial);
    ASSERT_EQ(no.asked.size(), 1);
    EXPECT_EQ(no.asked[0].first, UserQuestion::Kind::DiscardPartial);
    EXPECT_EQ(no.asked[0].second, partial);
    EXPECT_EQ(ReadFileBytes(partial), stale);
    EXPECT_FALSE(QFileInfo::exists(local));

    ScriptedDownloadAnswers yes(true);
    // A yes discards the stale data, downloads all 72 bytes afresh, and leaves neither the partial
    // nor its record behind.
    r = TDownloadJob(*client, yes, HSL_ENG).Run(request);
    ASSERT_EQ(r.outcome, DownloadResult::Outcome::Downloaded) << r.reason.toStdString();
    EXPECT_EQ(ReadFileBytes(local), content);
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("blocks.bin")});
}

// Nothing is written through a link at the file's name or at its partial name, and no question
// is asked about one.
TEST_F(FilesServer, DownloadJobRefusesLinks)
{
    const QString outside = m_seed.filePath(QStringLiteral("outside.txt"));
    WriteFileBytes(outside, "not yours");
    auto client = TRobotTcpClient::FromConfig();
    ScriptedDownloadAnswers yes(true);
    // One pass puts a link at the file's own name, and the other puts it at the partial name. Each
    // link points at a file outside the folder.
    for (const QString &linkName : {QStringLiteral("plan.txt"), QStringLiteral("plan.txt.ovpart")}) {
        SCOPED_TRACE(linkName.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::link(outside, dir.filePath(linkName)));
        DownloadRequest request;
        request.key = m_plan;
        request.folder = dir.path();
        // The run fails with a Link problem naming the link's path, and the outside file keeps its
        // bytes.
        const DownloadResult r = TDownloadJob(*client, yes, HSL_ENG).Run(request);
        EXPECT_EQ(r.outcome, DownloadResult::Outcome::Failed);
        EXPECT_EQ(r.problem, DownloadResult::Problem::Link);
        EXPECT_EQ(r.subject, dir.filePath(linkName));
        EXPECT_EQ(ReadFileBytes(outside), QByteArray("not yours"));
    }
    // The yes answer is never used, because a link is refused before any question is asked.
    EXPECT_TRUE(yes.asked.isEmpty());
}
