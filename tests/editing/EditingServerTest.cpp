// The editing runs against the reference server: bulk check-out into a bound work folder and
// check-in, undo, the edit session's upload with the server down, the comparison with its walk
// into sub-folders, the newer-versions run with its question, and the one local folder that
// downloads, newer versions, the comparison and check-outs share.
#include "editing/EditSession.h"
#include "editing/EditTexts.h"
#include "editing/FolderCompare.h"
#include "editing/GetNewVersions.h"
#include "editing/LocalEdit.h"
#include "editing/VersionControl.h"
#include "files/FileDownload.h"
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/SafePath.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Scripted answers for the runs: Ask answers at once, before it returns, and logs every question
// in asked; the two upload questions get a prefix and their own flag, and every other question
// takes the next scripted reply, then the overwrite flag.
class Answers : public UserQuestions {
public:
    // The answer to any other question once replies is empty.
    bool overwrite = false;
    QList<UserAnswer> replies; // for newer local copies, in order; "no" once they run out
    QStringList asked;
    // Answers the question about uploading a file nobody checked out.
    bool uploadAnyway = false;
    // Answers the question about replacing a server copy that is newer.
    bool replaceServer = false;
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override
    {
        switch (question.kind) {
        case UserQuestion::Kind::UploadNotCheckedOut:
            asked.append(QStringLiteral("not checked out: ") + question.subject);
            answered(uploadAnyway ? UserAnswer::yes() : UserAnswer::no());
            return;
        case UserQuestion::Kind::ReplaceNewerServer:
            asked.append(QStringLiteral("server newer: ") + question.subject);
            answered(replaceServer ? UserAnswer::yes() : UserAnswer::no());
            return;
        default:
            asked.append(question.subject);
            if (!replies.isEmpty())
                answered(replies.takeFirst());
            else
                answered(overwrite ? UserAnswer::yes() : UserAnswer::no());
        }
    }
};

// Opening for writing needs a writable file, so a caller sets the time before making a file
// read-only; a failed assertion returns only from this helper, and the test goes on.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Each test gets a fresh server with two users in the group Team, the folders Docs/Reports/Sub,
// a.txt, b.txt and c.txt in Reports, deep.txt in Sub and plan.txt in Docs under audit, plus an
// empty work folder that holds the check-out records.
class EditingServer : public ::testing::Test {
protected:
    QTemporaryDir seedFiles;
    QTemporaryDir work;
    std::unique_ptr<ServerProcess> server;
    QString aliceId, bobId;

    void SetUp() override
    {
        // Each seed file holds "first " plus its name, which is the content later tests compare
        // downloads against.
        for (const char *name : {"a.txt", "b.txt", "c.txt", "deep.txt"})
            WriteFileBytes(seedFiles.filePath(QString::fromLatin1(name)), QByteArray("first ") + name);
        WriteFileBytes(seedFiles.filePath(QStringLiteral("plan.txt")), "the plan");
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret:Team"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("bob:pw2:Team"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("Team:Docs/Reports/Sub")};
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            o.args << QStringLiteral("--add-file")
                   << QStringLiteral("Team:Docs/Reports:") + seedFiles.filePath(QString::fromLatin1(name));
        o.args << QStringLiteral("--add-file")
               << QStringLiteral("Team:Docs/Reports/Sub:") + seedFiles.filePath(QStringLiteral("deep.txt"));
        o.args << QStringLiteral("--add-file")
               << QStringLiteral("Team:Docs:") + seedFiles.filePath(QStringLiteral("plan.txt"));
        // Puts plan.txt under audit, so its check-ins report the audit texts instead of a plain
        // check-in.
        o.args << QStringLiteral("--audit-file") << QStringLiteral("Team:Docs:plan.txt");
        server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        // Both logins address the server directly, so they do not depend on the configuration set
        // below.
        aliceId = login(QStringLiteral("alice"), QStringLiteral("secret"));
        bobId = login(QStringLiteral("bob"), QStringLiteral("pw2"));
        // The configuration is one shared object: the port, identity and language set here are
        // what clients built from it use, and as() only swaps the identity on its own client.
        usePort(server->port());
        ClientConfig().SetEncryptUserID(aliceId);
        ClientConfig().SetSysLanguage(HSL_ENG);
    }

    // Static, so a test can point the configuration at a restarted server's port.
    static void usePort(quint16 port)
    {
        TClientConfigX &c = ClientConfig();
        c.SetServerHost(QStringLiteral("127.0.0.1"));
        c.SetServerPort(port);
        c.SetIsSSL(false);
    }

    // Logs in on a client of its own and returns the identity that the other helpers pass as that
    // user's session; a result other than 86 fails the test, though whatever id holds is still
    // returned.
    QString login(const QString &name, const QString &password)
    {
        TRobotTcpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = server->port();
        QString userName, id;
        int id2 = 0;
        EXPECT_EQ(c.Login(name, password, EncryptText(QStringLiteral("x"), 3), QStringLiteral("127.0.0.1"),
                          QString::number(c.Port), userName, id, id2),
                  86);
        return id;
    }

    // Each call builds a new client from the shared configuration and gives it the identity, so a
    // test can act as either user in turn.
    std::unique_ptr<TRobotTcpClient> as(const QString &identity)
    {
        auto c = TRobotTcpClient::FromConfig();
        c->SetUserEncryptId(identity);
        return c;
    }

    qint64 id(const char *kind, const char *name) const
    {
        return server->idOf(QString::fromLatin1(kind), QString::fromLatin1(name));
    }
    // Reads one tag of a resource's information, always as the first user; the tests read an empty
    // CheckOutUser as no check-out.
    QString info(qint64 key, const char *item)
    {
        return GetTagValue(as(aliceId)->GetResourceInfo(key), QString::fromLatin1(item));
    }
    // The group's id, passed to Init as the owner of the server folders.
    int owner() const { return int(id("group", "Team")); }

    // A new records object on each call, over the same data folder; what one writes the next
    // reads, since the records live on disk.
    TCheckoutRecords records() { return TCheckoutRecords(work.filePath(QStringLiteral("data"))); }
};

} // namespace

// Binds Reports to a work folder, checks the three files out there, changes two of them and checks
// all three in: the changed ones come back accepted, the unchanged one as 16, and in every case
// the record and the lock are gone.
TEST_F(EditingServer, BulkCheckoutIntoABoundFolderThenCheckin)
{
    const qint64 reports = id("folder", "Docs/Reports");
    const QList<VersionFile> files = {{id("file", "a.txt"), QStringLiteral("a.txt")},
                                      {id("file", "b.txt"), QStringLiteral("b.txt")},
                                      {id("file", "c.txt"), QStringLiteral("c.txt")}};
    const QString bound = work.filePath(QStringLiteral("bound"));
    // The binding is stored with a trailing slash, and DefaultCheckoutFolder returns it as stored,
    // ahead of both the last folder and the root folder it is given.
    ASSERT_TRUE(records().SetWorkPath(reports, bound + QLatin1Char('/')));

    TVersionControl vc(HSL_ENG, records());
    QStringList lines;
    vc.OnProgress = [&](const QString &s, const QString &t) { lines.append(s + QStringLiteral(": ") + t); };
    const QString folder = vc.DefaultCheckoutFolder(files[0].key, QStringLiteral("/last"), QStringLiteral("/root"));
    EXPECT_EQ(folder, bound + QLatin1Char('/'));
    const QList<VersionResult> out = vc.CheckOut(files, {folder, false, false});
    ASSERT_EQ(out.size(), 3);
    for (const VersionResult &r : out) {
        EXPECT_TRUE(r.ok) << r.text.toStdString();
        // Each working copy keeps the server file's name inside the bound folder.
        EXPECT_EQ(records().CheckoutPath(r.key), QDir(bound).filePath(QFileInfo(r.subject).fileName()));
        EXPECT_EQ(info(r.key, "CheckOutUser"), QStringLiteral("alice"));
    }
    // The progress callback reports once per file.
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(ReadFileBytes(QDir(bound).filePath(QStringLiteral("a.txt"))), QByteArray("first a.txt"));

    // Someone else cannot take them now.
    EXPECT_EQ(as(bobId)->LockFile(files[0].key), 14);

    WriteFileBytes(QDir(bound).filePath(QStringLiteral("a.txt")), "second a");
    WriteFileBytes(QDir(bound).filePath(QStringLiteral("b.txt")), "second b");
    const QString versionBefore = info(files[2].key, "Version");
    const QList<VersionResult> in = vc.BathCheckin(files);
    ASSERT_EQ(in.size(), 3);
    EXPECT_TRUE(in[0].ok);
    EXPECT_EQ(in[0].code, 3);
    EXPECT_EQ(in[0].text, Tr(edittext::CheckIn, HSL_ENG));
    EXPECT_EQ(in[1].code, 3);
    EXPECT_EQ(in[2].code, 16); // unchanged: the check-out is given up
    EXPECT_FALSE(in[2].ok);
    // The records are empty, the unchanged file's included.
    EXPECT_TRUE(records().AllCheckouts().isEmpty());
    for (const VersionFile &f : files)
        EXPECT_TRUE(info(f.key, "CheckOutUser").isEmpty()) << f.name.toStdString();
    // An unchanged check-in adds no version.
    EXPECT_EQ(info(files[2].key, "Version"), versionBefore);
    const QString bobCopy = work.filePath(QStringLiteral("bob-a.txt"));
    // The other user downloads a.txt to see that the check-in sent the edited bytes.
    ASSERT_EQ(as(bobId)->DownloadFile(bobCopy, QString(), files[0].key), 10);
    EXPECT_EQ(ReadFileBytes(bobCopy), QByteArray("second a"));
}

// Follows one working copy through check-outs whose questions depend on its time: an hour newer
// asks, three years older asks, and the server's own time does not.
TEST_F(EditingServer, CheckoutAsksBeforeOverwritingANewerLocalCopyAndUndoReleases)
{
    const VersionFile a{id("file", "a.txt"), QStringLiteral("a.txt")};
    const QString folder = work.filePath(QStringLiteral("co"));
    QDir().mkpath(folder);
    const QString local = QDir(folder).filePath(QStringLiteral("a.txt"));
    WriteFileBytes(local, "my own changes");
    // An hour ahead is far beyond the five seconds a check-out tolerates, so the check-out must
    // ask.
    setModified(local, QDateTime::currentDateTime().addSecs(3600));
    QFile::setPermissions(local, QFileDevice::ReadOwner); // read-only: cleared by the check-out

    Answers answers;
    TVersionControl vc(HSL_ENG, records());
    vc.Questions = &answers;
    QList<VersionResult> out = vc.CheckOut({a}, {folder, false, false});
    ASSERT_EQ(out.size(), 1);
    // Answering no keeps the file, yet the check-out still succeeds and is recorded at that path.
    EXPECT_TRUE(out[0].ok);
    EXPECT_EQ(answers.asked, QStringList{local});
    EXPECT_EQ(ReadFileBytes(local), QByteArray("my own changes")); // "no": kept
    EXPECT_TRUE(QFileInfo(local).isWritable());
    EXPECT_EQ(records().CheckoutPath(a.key), local);

    // Undo gives the check-out up and forgets the record.
    QList<VersionResult> undo = vc.CancelCheckout({a});
    ASSERT_EQ(undo.size(), 1);
    EXPECT_TRUE(undo[0].ok);
    EXPECT_TRUE(records().CheckoutPath(a.key).isEmpty());
    EXPECT_TRUE(info(a.key, "CheckOutUser").isEmpty());

    // Agreeing overwrites it with the server's copy, dated as the server dates it.
    answers.overwrite = true;
    out = vc.CheckOut({a}, {folder, false, false});
    ASSERT_TRUE(out[0].ok);
    EXPECT_EQ(ReadFileBytes(local), QByteArray("first a.txt"));
    // The downloaded copy carries the server's modify time to within two seconds.
    EXPECT_LT(std::abs(QFileInfo(local).lastModified().secsTo(as(aliceId)->GetLastModifyTime(a.key))), 2);

    // A copy older than the server's that is not the fetched one may hold changes: asked too.
    vc.CancelCheckout({a});
    answers.overwrite = false;
    answers.asked.clear();
    WriteFileBytes(local, "changes on an old version");
    // Three years older is beyond the five-second window, so the copy may hold changes.
    setModified(local, QDateTime::currentDateTime().addYears(-3));
    out = vc.CheckOut({a}, {folder, false, false});
    ASSERT_TRUE(out[0].ok);
    EXPECT_EQ(answers.asked, QStringList{local});
    EXPECT_EQ(ReadFileBytes(local), QByteArray("changes on an old version"));
    // The fetched copy, with the server's time, is replaced without a question.
    vc.CancelCheckout({a});
    answers.asked.clear();
    // Dated exactly as the server dates the file, the copy counts as the fetched one.
    setModified(local, as(aliceId)->GetLastModifyTime(a.key));
    out = vc.CheckOut({a}, {folder, false, false});
    ASSERT_TRUE(out[0].ok);
    EXPECT_TRUE(answers.asked.isEmpty());
    EXPECT_EQ(ReadFileBytes(local), QByteArray("first a.txt"));

    // A file someone else holds fails without taking their check-out away.
    vc.CancelCheckout({a});
    // The other user holds the file now; the failing check-out returns 14 and leaves that holder
    // in place.
    ASSERT_EQ(as(bobId)->LockFile(a.key), 1);
    out = vc.CheckOut({a}, {folder, false, false});
    EXPECT_FALSE(out[0].ok);
    EXPECT_EQ(out[0].code, 14);
    EXPECT_EQ(info(a.key, "CheckOutUser"), QStringLiteral("bob"));
}

// plan.txt was never checked out here, and b.txt's record points to a file that does not exist;
// the missing copy's record stays.
TEST_F(EditingServer, CheckinOfAMissingWorkingCopySaysWhy)
{
    const VersionFile plan{id("file", "plan.txt"), QStringLiteral("plan.txt")};
    const VersionFile b{id("file", "b.txt"), QStringLiteral("b.txt")};
    TVersionControl vc(HSL_ENG, records());
    ASSERT_TRUE(records().RecordCheckout(work.filePath(QStringLiteral("gone.txt")), b.key));
    const QList<VersionResult> in = vc.BathCheckin({plan, b});
    ASSERT_EQ(in.size(), 2);
    EXPECT_EQ(in[0].text, Tr(edittext::Modify, HSL_ENG)); // marked for modification audit
    EXPECT_EQ(in[1].text, Tr(edittext::Missing, HSL_ENG));
    EXPECT_EQ(records().CheckoutPath(b.key), work.filePath(QStringLiteral("gone.txt")));
}

// An edit session downloads a file for editing, loses the server, and uploads again once the
// server comes back on the same data.
TEST_F(EditingServer, AnUploadWhileTheServerIsDownKeepsEverything)
{
    const qint64 key = id("file", "a.txt");
    TEditSession session(key, HSL_ENG, records());
    session.EditFileName = work.filePath(QStringLiteral("tmp/a_0101.txt"));
    session.DocumentsFolder = work.filePath(QStringLiteral("docs"));
    // Asked for only when the documents folder already has the name, which it does not here.
    session.RescueFolder = [&] { return work.filePath(QStringLiteral("rescue")); };
    ASSERT_TRUE(session.DownloadForEdit()) << session.MessageText().toStdString();
    // The download records the edit file itself as the check-out path.
    EXPECT_EQ(records().CheckoutPath(key), session.EditFileName);
    WriteFileBytes(session.EditFileName, "typed while the server was away");

    // The data directory is kept so the restarted server holds the same files and check-out.
    const QString kept = server->dataDir();
    server->stop();

    // The failed upload leaves the working copy and the record as they were, and copies the text
    // into the documents folder under the edit file's name.
    EXPECT_FALSE(session.UploadEdited(session.EditFileName));
    EXPECT_TRUE(session.RescueSucceeded());
    EXPECT_EQ(session.RescuedTo(), QDir(work.filePath(QStringLiteral("docs"))).filePath(QStringLiteral("a_0101.txt")));
    EXPECT_EQ(ReadFileBytes(session.RescuedTo()), QByteArray("typed while the server was away"));
    EXPECT_EQ(ReadFileBytes(session.EditFileName), QByteArray("typed while the server was away"));
    EXPECT_TRUE(session.Messages().last().startsWith(Tr(edittext::UplaodError2, HSL_ENG)));
    EXPECT_TRUE(session.Messages().last().endsWith(session.RescuedTo()));
    EXPECT_EQ(records().CheckoutPath(key), session.EditFileName);

    // Back again: the same working copy goes up and the record goes.
    ServerProcess::Options o;
    o.dataDir = kept;
    ServerProcess again(o);
    ASSERT_TRUE(again.start()) << again.error().toStdString();
    // The restarted process may listen on another port, so the configuration is pointed at
    // whatever port it reports.
    usePort(again.port());
    EXPECT_TRUE(session.UploadEdited(session.EditFileName)) << session.MessageText().toStdString();
    EXPECT_TRUE(records().CheckoutPath(key).isEmpty());
    const QString check = work.filePath(QStringLiteral("check.txt"));
    ASSERT_EQ(TRobotTcpClient::FromConfig()->DownloadFile(check, QString(), key), 10);
    EXPECT_EQ(ReadFileBytes(check), QByteArray("typed while the server was away"));
}

// plan.txt is under audit, so the upload ends with an audit message, yet it counts as done and the
// record goes.
TEST_F(EditingServer, AnUploadIntoAnAuditCountsAsDone)
{
    const qint64 key = id("file", "plan.txt");
    TEditSession session(key, HSL_ENG, records());
    session.EditFileName = work.filePath(QStringLiteral("tmp/plan.txt"));
    ASSERT_TRUE(session.DownloadForEdit());
    WriteFileBytes(session.EditFileName, "a changed plan");
    EXPECT_TRUE(session.UploadEdited(session.EditFileName));
    EXPECT_TRUE(session.Messages().contains(Tr(edittext::Audit, HSL_ENG)));
    EXPECT_TRUE(records().CheckoutPath(key).isEmpty());
}

TEST_F(EditingServer, AFailedDownloadForEditGivesTheCheckoutUp)
{
    // A key the server is expected not to know: the download fails with a message, and no
    // check-out record is left behind.
    TEditSession session(987654, HSL_ENG, records());
    session.EditFileName = work.filePath(QStringLiteral("tmp/none.txt"));
    EXPECT_FALSE(session.DownloadForEdit());
    EXPECT_FALSE(session.MessageText().isEmpty());
    EXPECT_TRUE(records().AllCheckouts().isEmpty());
}

// Binds Reports to a local folder and classes each row: the same time is 0, a copy sixty seconds
// older than the server's is 3, a file only on the server is 1 and one only here is 2; folders
// come first and are entered and left by their row.
TEST_F(EditingServer, ComparisonClassesAndTheWalkIntoSubFolders)
{
    const qint64 reports = id("folder", "Docs/Reports");
    const qint64 sub = id("folder", "Docs/Reports/Sub");
    const QString local = work.filePath(QStringLiteral("cmp"));
    // Bound without a trailing slash, and LocalPath returns it that way, even though FileRoot is
    // set below.
    ASSERT_TRUE(records().SetWorkPath(reports, local));
    QDir().mkpath(local + QStringLiteral("/Sub"));
    const QDateTime serverTime = as(aliceId)->GetLastModifyTime(id("file", "a.txt"));
    // The upper-case name pairs with the server's a.txt, and the row shows the server's spelling.
    WriteFileBytes(local + QStringLiteral("/A.TXT"), "x");
    setModified(local + QStringLiteral("/A.TXT"), serverTime);
    WriteFileBytes(local + QStringLiteral("/b.txt"), "x");
    setModified(local + QStringLiteral("/b.txt"), serverTime.addSecs(-60));
    WriteFileBytes(local + QStringLiteral("/local-only.txt"), "x");
    // Checking c.txt out as the first user puts that user's name in its server-only row.
    ASSERT_TRUE(as(aliceId)->LockFile(id("file", "c.txt")) == 1);

    TFolderCompare cmp(HSL_ENG, records());
    cmp.FileRoot = work.filePath(QStringLiteral("root/"));
    cmp.Init(owner(), reports);
    EXPECT_EQ(cmp.LocalPath(), local);
    EXPECT_TRUE(cmp.ServerPath().endsWith(QStringLiteral("Docs\\Reports\\")));
    ASSERT_TRUE(cmp.Refresh()) << cmp.ErrorText().toStdString();
    QStringList rows;
    for (const CompareRow &r : cmp.Rows())
        rows.append(QStringLiteral("%1 %2 %3")
                        .arg(r.isFolder() ? QStringLiteral("F") : QString::number(r.kind))
                        .arg(r.name(), r.server ? r.server->CheckOutUser : QString()));
    EXPECT_EQ(rows, (QStringList{QStringLiteral("F Sub "), QStringLiteral("0 a.txt "), QStringLiteral("3 b.txt "),
                                 QStringLiteral("1 c.txt alice"), QStringLiteral("2 local-only.txt ")}));
    // The only folder row, Sub, is at index 0.
    EXPECT_EQ(cmp.LastFolderIndex(), 0);

    ASSERT_TRUE(cmp.Enter(cmp.Rows()[0]));
    EXPECT_EQ(cmp.FolderId(), sub);
    // The entered folder's local path is the bound one plus Sub, ending in a separator.
    EXPECT_EQ(cmp.LocalPath(), local + QDir::separator() + QStringLiteral("Sub") + QDir::separator());
    ASSERT_TRUE(cmp.Refresh());
    ASSERT_GE(cmp.Rows().size(), 2);
    // Inside a sub-folder the first row is "..", and entering it returns to Reports.
    EXPECT_EQ(cmp.Rows()[0].name(), QStringLiteral(".."));
    EXPECT_EQ(cmp.Rows()[1].name(), QStringLiteral("deep.txt"));
    EXPECT_EQ(cmp.Rows()[1].kind, int(DT_ServerOnly));
    ASSERT_TRUE(cmp.Enter(cmp.Rows()[0]));
    EXPECT_EQ(cmp.FolderId(), reports);
    EXPECT_EQ(cmp.FolderStack().size(), 1);

    // Another user's owner: no right to the list, so everything local is local only.
    TFolderCompare refused(HSL_ENG, records());
    // The factory builds every client this comparison uses with an identity the server does not
    // accept, so the file list is refused; the result of Refresh is not checked here.
    refused.MakeClient = [&](int timeout) {
        auto c = TRobotTcpClient::FromConfig(timeout);
        c->SetUserEncryptId(QStringLiteral("not-a-session"));
        return c;
    };
    refused.Init(owner(), reports);
    refused.SetLocalPath(local);
    refused.Refresh();
    for (const CompareRow &r : refused.Rows())
        EXPECT_EQ(r.kind, int(DT_LocalOnly)) << r.name().toStdString();
}

// Fetches newer versions of Docs, with sub-folders, into a target that already holds copies, where
// a single reply of yes to all covers every newer local copy.
TEST_F(EditingServer, NewerVersionsAskOnceWithAll)
{
    const qint64 docs = id("folder", "Docs");
    const QString target = work.filePath(QStringLiteral("newer"));
    TGetNewVersions run(HSL_ENG, records());
    run.FileRoot = work.filePath(QStringLiteral("root/"));
    run.Init(owner(), docs);
    EXPECT_EQ(run.PathStep(), 1); // owner, Docs
    // Without a binding, the default target is FileRoot plus the owner's name and the folder's
    // name, each followed by a separator.
    EXPECT_EQ(run.DefaultTarget(),
              run.FileRoot + QStringLiteral("Team") + QDir::separator() + QStringLiteral("Docs") + QDir::separator());

    // Two local copies newer than the server's, one older, one the same.
    const QDateTime now = QDateTime::currentDateTime();
    // Writes a file at a path relative to the target, making its folders first, and dates it.
    auto place = [&](const QString &rel, const QByteArray &bytes, const QDateTime &when) {
        const QString p = target + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(p).path());
        WriteFileBytes(p, bytes);
        setModified(p, when);
    };
    place(QStringLiteral("Reports/a.txt"), "mine a", now.addSecs(3600));
    place(QStringLiteral("Reports/b.txt"), "mine b", now.addSecs(3600));
    // Thirty days older than now: 86400 * 30 is 2,592,000 seconds.
    place(QStringLiteral("Reports/c.txt"), "old c", now.addSecs(-86400 * 30));
    const QDateTime planTime = as(aliceId)->GetLastModifyTime(id("file", "plan.txt"));
    place(QStringLiteral("plan.txt"), "same plan", planTime);

    Answers answers;
    // A single scripted yes with its flag set; had the run asked again, the empty replies and the
    // unset overwrite flag would have answered no.
    answers.replies = {UserAnswer::yes(true)};
    run.Questions = &answers;
    QList<NewVerResult> results;
    ASSERT_TRUE(run.Run(target, true, results)) << run.ErrorText().toStdString();
    EXPECT_EQ(answers.asked.size(), 1); // "all" answers the rest of the run
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Reports/a.txt")), QByteArray("first a.txt"));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Reports/b.txt")), QByteArray("first b.txt"));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Reports/c.txt")), QByteArray("first c.txt"));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Reports/Sub/deep.txt")), QByteArray("first deep.txt"));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/plan.txt")), QByteArray("same plan"));
    // Four files are got: a and b after the yes, c because the server's copy is newer, and
    // deep.txt because no local copy exists; plan.txt, dated as the server's, counts as the same.
    int got = 0, same = 0;
    for (const NewVerResult &r : results) {
        got += r.status == NewVerResult::Got;
        same += r.status == NewVerResult::Same;
    }
    EXPECT_EQ(got, 4);
    EXPECT_EQ(same, 1);

    // Without anyone agreeing, a newer local copy stays; without sub-folders, they are left out.
    place(QStringLiteral("Reports/a.txt"), "mine again", now.addSecs(7200));
    // No Questions is set on this run, and its target is Reports itself, without sub-folders.
    TGetNewVersions again(HSL_ENG, records());
    again.Init(owner(), id("folder", "Docs/Reports"));
    results.clear();
    ASSERT_TRUE(again.Run(target + QStringLiteral("/Reports"), false, results));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Reports/a.txt")), QByteArray("mine again"));
    // deep.txt in Sub is not part of a run without sub-folders, so only a, b and c report.
    ASSERT_EQ(results.size(), 3);
    for (const NewVerResult &r : results)
        EXPECT_EQ(r.status, r.key == id("file", "a.txt") ? NewVerResult::Kept : NewVerResult::Same);
}

// Compares Reports with an unbound folder that holds an older a.txt, a newer b.txt, a c.txt the
// other user has checked out and a new file, then uploads and gets the newest as the scripted
// answers allow.
TEST_F(EditingServer, ComparisonUploadsAndGetsTheNewestAsTheUserAgrees)
{
    const qint64 reports = id("folder", "Docs/Reports");
    const QString local = work.filePath(QStringLiteral("act"));
    QDir().mkpath(local);
    const QDateTime serverTime = as(aliceId)->GetLastModifyTime(id("file", "a.txt"));
    WriteFileBytes(local + QStringLiteral("/a.txt"), "older a");
    setModified(local + QStringLiteral("/a.txt"), serverTime.addSecs(-60));
    WriteFileBytes(local + QStringLiteral("/b.txt"), "newer b");
    setModified(local + QStringLiteral("/b.txt"), serverTime.addSecs(3600));
    WriteFileBytes(local + QStringLiteral("/c.txt"), "mine c");
    setModified(local + QStringLiteral("/c.txt"), serverTime);
    WriteFileBytes(local + QStringLiteral("/new.txt"), "a new file");
    ASSERT_EQ(as(bobId)->LockFile(id("file", "c.txt")), 1);

    Answers answers;
    QStringList hints;
    TFolderCompare cmp(HSL_ENG, records());
    cmp.Questions = &answers;
    cmp.OnHint = [&](const QString &line) { hints.append(line); };
    cmp.Init(owner(), reports);
    cmp.SetLocalPath(local);
    ASSERT_TRUE(cmp.Refresh());
    QStringList names;
    for (const CompareRow &r : cmp.Rows())
        names.append(r.name());
    ASSERT_EQ(names, (QStringList{QStringLiteral("Sub"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                  QStringLiteral("c.txt"), QStringLiteral("new.txt")}));
    EXPECT_TRUE(cmp.ActionRows({0}).isEmpty()); // folders are never acted on
    // The selected rows come back sorted and without the folder row: {4, 0, 1, 3, 2} gives {1, 2,
    // 3, 4}.
    EXPECT_EQ(cmp.ActionRows({4, 0, 1, 3, 2}), (QList<int>{1, 2, 3, 4}));

    // Someone's check-out is left alone; a file nobody checked out goes only with a "yes".
    const QString versionA = info(id("file", "a.txt"), "Version");
    // The upload as a whole reports false, since the two files nobody checked out are refused at
    // the first question; the new file still goes up.
    EXPECT_FALSE(cmp.Upload({1, 2, 3, 4}));
    EXPECT_EQ(answers.asked, (QStringList{QStringLiteral("not checked out: ") + local + QStringLiteral("/a.txt"),
                                          QStringLiteral("not checked out: ") + local + QStringLiteral("/b.txt")}));
    EXPECT_TRUE(hints.contains(local + QStringLiteral("/c.txt: ") + Tr(edittext::UseCheckin, HSL_ENG)));
    // Unlike the check-out hint, the upload hint follows the path directly, with no ": " between
    // them.
    EXPECT_TRUE(hints.contains(local + QStringLiteral("/new.txt") + Tr(edittext::UploadOK, HSL_ENG)));
    // After the upload, the new file's row is reclassed as the same and carries the server's new
    // item with an id above zero.
    EXPECT_EQ(cmp.Rows()[4].kind, int(DT_Same));
    ASSERT_TRUE(cmp.Rows()[4].server.has_value());
    EXPECT_GT(cmp.Rows()[4].server->Id, 0);
    EXPECT_EQ(info(id("file", "a.txt"), "Version"), versionA);

    // The server's copy is newer: a second "yes" is needed before the older local one replaces it.
    answers.asked.clear();
    answers.uploadAnyway = true;
    // With the first yes given, the newer server copy asks a second question, which is answered
    // no.
    EXPECT_FALSE(cmp.Upload({1}));
    EXPECT_EQ(answers.asked.size(), 2);
    answers.replaceServer = true;
    EXPECT_TRUE(cmp.Upload({1}));
    EXPECT_NE(info(id("file", "a.txt"), "Version"), versionA);

    // Getting the newest: "no" to replacing the newer b.txt ends the action before c.txt.
    answers.asked.clear();
    cmp.GetNewest({2, 3});
    EXPECT_EQ(answers.asked, QStringList{local + QStringLiteral("/b.txt")});
    EXPECT_EQ(ReadFileBytes(local + QStringLiteral("/b.txt")), QByteArray("newer b"));
    EXPECT_EQ(ReadFileBytes(local + QStringLiteral("/c.txt")), QByteArray("mine c"));
    answers.overwrite = true;
    // With overwrite set, both files are replaced, and c.txt's row is reclassed as the same.
    cmp.GetNewest({2, 3});
    EXPECT_EQ(ReadFileBytes(local + QStringLiteral("/b.txt")), QByteArray("first b.txt"));
    EXPECT_EQ(ReadFileBytes(local + QStringLiteral("/c.txt")), QByteArray("first c.txt"));
    EXPECT_EQ(cmp.Rows()[3].kind, int(DT_Same));
    EXPECT_TRUE(hints.contains(local + QStringLiteral("/c.txt") + Tr(edittext::GetOK, HSL_ENG)));
}

// One folder per server folder, the root plus the owner plus the path, is used by the download
// dialog, the comparison, newer versions and check-out, so a file fetched by one flow is classed
// the same by the comparison.
TEST_F(EditingServer, DownloadNewerVersionsCompareAndCheckoutShareOneLocalFolder)
{
    const qint64 docs = id("folder", "Docs");
    const qint64 reports = id("folder", "Docs/Reports");
    const QString sep = QDir::separator();
    const QString root = work.filePath(QStringLiteral("root/"));
    const QString docsLocal = root + QStringLiteral("Team") + sep + QStringLiteral("Docs") + sep;
    const QString reportsLocal = docsLocal + QStringLiteral("Reports") + sep;
    // Builds and refreshes a comparison of a server folder with only FileRoot set, so its local
    // path comes from the root.
    auto compare = [&](qint64 folder) {
        auto cmp = std::make_unique<TFolderCompare>(HSL_ENG, records());
        cmp->FileRoot = root;
        cmp->Init(owner(), folder);
        EXPECT_TRUE(cmp->Refresh()) << cmp->ErrorText().toStdString();
        return cmp;
    };
    // The class of every file row, "name kind".
    auto files = [](const TFolderCompare &cmp) {
        QStringList out;
        for (const CompareRow &r : cmp.Rows())
            if (!r.isFolder())
                out.append(r.name() + QLatin1Char(' ') + QString::number(r.kind));
        return out;
    };

    // The download dialog's folder, then the comparison of that server folder.
    const qint64 plan = id("file", "plan.txt");
    auto client = as(aliceId);
    // The proposal is compared with a separator added, so it may come with or without one; it is
    // the file's server folder below the root.
    const QString proposed = ProposedDownloadFolder(root, client->GetServerPath(plan, false));
    EXPECT_EQ(IncludeTrailingSeparator(proposed), docsLocal);
    ASSERT_TRUE(QDir().mkpath(proposed));
    ASSERT_EQ(client->DownloadFile(QDir(proposed).filePath(QStringLiteral("plan.txt")),
                                   QStringLiteral("[IsReplace]True[/IsReplace]"), plan),
              10);
    auto cmp = compare(docs);
    EXPECT_EQ(cmp->LocalPath(), docsLocal);
    EXPECT_EQ(files(*cmp), QStringList{QStringLiteral("plan.txt 0")});

    // Newer versions into the folder they propose.
    TGetNewVersions run(HSL_ENG, records());
    run.FileRoot = root;
    run.Init(owner(), reports);
    EXPECT_EQ(run.DefaultTarget(), reportsLocal);
    QList<NewVerResult> results;
    // Runs into its own default target without sub-folders: three results, after which the
    // comparison classes all three files the same.
    ASSERT_TRUE(run.Run(run.DefaultTarget(), false, results)) << run.ErrorText().toStdString();
    EXPECT_EQ(results.size(), 3);
    cmp = compare(reports);
    EXPECT_EQ(cmp->LocalPath(), reportsLocal);
    EXPECT_EQ(files(*cmp),
              (QStringList{QStringLiteral("a.txt 0"), QStringLiteral("b.txt 0"), QStringLiteral("c.txt 0")}));

    // Into the work root itself, with sub-folders: every file to its own folder's place, so only
    // the one not fetched yet comes.
    TGetNewVersions intoRoot(HSL_ENG, records());
    intoRoot.FileRoot = root;
    intoRoot.Init(owner(), docs);
    results.clear();
    ASSERT_TRUE(intoRoot.Run(root, true, results)) << intoRoot.ErrorText().toStdString();
    QStringList got;
    for (const NewVerResult &r : results)
        if (r.status == NewVerResult::Got)
            got.append(r.path);
    EXPECT_EQ(got, QStringList{reportsLocal + QStringLiteral("Sub") + sep + QStringLiteral("deep.txt")});
    // cmp still compares Reports, and its row 0 is Sub.
    ASSERT_TRUE(cmp->Enter(cmp->Rows()[0]));
    ASSERT_TRUE(cmp->Refresh());
    EXPECT_EQ(files(*cmp), QStringList{QStringLiteral("deep.txt 0")});

    // A check-out without a saved default goes there too; a saved default still wins.
    const VersionFile a{id("file", "a.txt"), QStringLiteral("a.txt")};
    TVersionControl vc(HSL_ENG, records());
    EXPECT_EQ(vc.DefaultCheckoutFolder(a.key, QStringLiteral("/saved/"), root), QStringLiteral("/saved/"));
    const QString folder = vc.DefaultCheckoutFolder(a.key, QString(), root);
    // With an empty saved folder, the file's own place below the root is used.
    EXPECT_EQ(folder, reportsLocal);
    const QList<VersionResult> out = vc.CheckOut({a}, {folder, false, false});
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].ok) << out[0].text.toStdString();
    EXPECT_EQ(records().CheckoutPath(a.key), reportsLocal + QStringLiteral("a.txt"));
    cmp = compare(reports);
    EXPECT_EQ(files(*cmp),
              (QStringList{QStringLiteral("a.txt 0"), QStringLiteral("b.txt 0"), QStringLiteral("c.txt 0")}));

    // A working copy checked out before, into the old default folder, is still checked in.
    const VersionFile b{id("file", "b.txt"), QStringLiteral("b.txt")};
    const QString old = work.filePath(QStringLiteral("OV/b.txt"));
    // Locking b.txt and writing the record by hand stands for a check-out made earlier into
    // another folder.
    ASSERT_EQ(as(aliceId)->LockFile(b.key), 1);
    WriteFileBytes(old, "from the old folder");
    ASSERT_TRUE(records().RecordCheckout(old, b.key));
    const QList<VersionResult> in = vc.BathCheckin({b});
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(in[0].code, 3) << in[0].text.toStdString();
    // The check-in reports the recorded path as its subject, and that file's bytes reach the
    // server.
    EXPECT_EQ(in[0].subject, old);
    const QString check = work.filePath(QStringLiteral("check-b.txt"));
    ASSERT_EQ(as(aliceId)->DownloadFile(check, QString(), b.key), 10);
    EXPECT_EQ(ReadFileBytes(check), QByteArray("from the old folder"));

    // A folder the user bound elsewhere stays there for every one of them.
    const QString bound = work.filePath(QStringLiteral("bound/"));
    ASSERT_TRUE(records().SetWorkPath(reports, bound));
    // Init is called again after the binding is written and before DefaultTarget is read.
    run.Init(owner(), reports);
    EXPECT_EQ(run.DefaultTarget(), bound);
    EXPECT_EQ(compare(reports)->LocalPath(), bound);
    // The binding outranks even a saved default folder.
    EXPECT_EQ(vc.DefaultCheckoutFolder(a.key, QStringLiteral("/saved/"), root), bound);
}

// Every flow keeps to its own record: an edit in place and an edit in the local application of a
// file checked out here before leave that check-out's record and working copy as they were.
TEST_F(EditingServer, EditsKeepTheRecordsOfOtherWorkingCopies)
{
    // a and b are checked out into one folder before the three edits.
    const VersionFile a{id("file", "a.txt"), QStringLiteral("a.txt")};
    const VersionFile b{id("file", "b.txt"), QStringLiteral("b.txt")};
    const qint64 c = id("file", "c.txt");
    const QString folder = work.filePath(QStringLiteral("co")) + QLatin1Char('/');
    TVersionControl vc(HSL_ENG, records());
    const QList<VersionResult> out = vc.CheckOut({a, b}, {folder, false, false});
    ASSERT_EQ(out.size(), 2);
    ASSERT_TRUE(out[0].ok && out[1].ok);
    const QString aCopy = folder + QStringLiteral("a.txt"), bCopy = folder + QStringLiteral("b.txt");
    WriteFileBytes(aCopy, "changed in the checked-out copy");

    // In place: the session's own copy goes to the server; a's record and copy stay.
    TEditSession inPlace(a.key, HSL_ENG, records());
    inPlace.EditFileName = work.filePath(QStringLiteral("in-place-a.txt"));
    ASSERT_TRUE(inPlace.DownloadForEdit()) << inPlace.MessageText().toStdString();
    // Downloading for the in-place edit does not point a's record at the session's file.
    EXPECT_EQ(records().CheckoutPath(a.key), aCopy);
    WriteFileBytes(inPlace.EditFileName, "edited in place");
    ASSERT_TRUE(inPlace.UploadEdited(inPlace.EditFileName)) << inPlace.MessageText().toStdString();
    EXPECT_EQ(records().CheckoutPath(a.key), aCopy);
    EXPECT_EQ(records().CheckoutPath(b.key), bCopy);
    // The checked-out copy still holds its own unsent change.
    EXPECT_EQ(ReadFileBytes(aCopy), QByteArray("changed in the checked-out copy"));

    // A file without a check-out here: the session records its copy and erases that record once
    // the new version is on the server.
    ASSERT_EQ(as(aliceId)->LockFile(c), 1);
    TEditSession fresh(c, HSL_ENG, records());
    fresh.EditFileName = work.filePath(QStringLiteral("in-place-c.txt"));
    ASSERT_TRUE(fresh.DownloadForEdit()) << fresh.MessageText().toStdString();
    EXPECT_EQ(records().CheckoutPath(c), fresh.EditFileName);
    WriteFileBytes(fresh.EditFileName, "c edited");
    ASSERT_TRUE(fresh.UploadEdited(fresh.EditFileName)) << fresh.MessageText().toStdString();
    EXPECT_TRUE(records().CheckoutPath(c).isEmpty());

    // In the local application: b's checked-out copy is edited where it lies, not downloaded
    // over; closed unchanged, the check-out, its record and its copy stay.
    WriteFileBytes(bCopy, "b changed before");
    TLocalEdit local(HSL_ENG, records());
    local.WorkRoot = work.filePath(QStringLiteral("root"));
    local.CheckOutFirst = true;
    TEditedFileInfo edited;
    QString error;
    ASSERT_TRUE(local.Fetch(b.key, -1, edited, error)) << error.toStdString();
    // Adopted marks that the existing checked-out copy became the edited file instead of a fresh
    // download.
    EXPECT_TRUE(edited.Adopted);
    EXPECT_EQ(edited.PathAndFile, bCopy);
    EXPECT_EQ(ReadFileBytes(bCopy), QByteArray("b changed before"));
    // Closed with no change made, the outcome is Unchanged and nothing is released.
    EXPECT_EQ(local.Finish(edited).kind, TLocalEdit::Outcome::Unchanged);
    EXPECT_EQ(ReadFileBytes(bCopy), QByteArray("b changed before"));
    EXPECT_EQ(records().CheckoutPath(b.key), bCopy);
    EXPECT_EQ(info(b.key, "CheckOutUser"), QStringLiteral("alice"));
}

// The windows run the same flows: a record that cannot be written fails the check-out, the edit in
// the local application and the edit in place alike, with the reason, and gives the lock back.
TEST_F(EditingServer, ARecordThatCannotBeWrittenFailsEveryCheckout)
{
    // Makes the records file 17 MiB, 17,825,792 bytes, a size at which every flow below must fail
    // to write its record.
    ASSERT_TRUE(QDir().mkpath(records().DataFolder()));
    QFile huge(records().CheckoutFileName());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(17 * 1024 * 1024));
    huge.close();
    // The expected reason names the records file with native separators.
    const QString reason =
        Tr(edittext::RecordNotWritten, HSL_ENG).arg(QDir::toNativeSeparators(records().CheckoutFileName()));
    const qint64 a = id("file", "a.txt"), b = id("file", "b.txt"), c = id("file", "c.txt");

    TVersionControl vc(HSL_ENG, records());
    const QList<VersionResult> out =
        vc.CheckOut({{a, QStringLiteral("a.txt")}}, {work.filePath(QStringLiteral("co")), false, false});
    ASSERT_EQ(out.size(), 1);
    EXPECT_FALSE(out[0].ok);
    EXPECT_EQ(out[0].text, reason);

    TLocalEdit local(HSL_ENG, records());
    local.WorkRoot = work.filePath(QStringLiteral("root"));
    local.CheckOutFirst = true;
    TEditedFileInfo edited;
    QString error;
    // The local-application edit of b.txt fails at fetching, with the same reason.
    EXPECT_FALSE(local.Fetch(b, -1, edited, error));
    EXPECT_EQ(error, reason);

    // In place the web application has checked the file out before.
    ASSERT_EQ(as(aliceId)->LockFile(c), 1);
    TEditSession session(c, HSL_ENG, records());
    session.EditFileName = work.filePath(QStringLiteral("tmp/c.txt"));
    EXPECT_FALSE(session.DownloadForEdit());
    ASSERT_FALSE(session.Messages().isEmpty());
    EXPECT_EQ(session.Messages().last(), reason);

    // None of the three files stays checked out, c.txt included, although it was locked before the
    // session started.
    for (qint64 key : {a, b, c})
        EXPECT_TRUE(info(key, "CheckOutUser").isEmpty()) << key;
}

// The monitor of edits in the local application sends nothing through a link that took the
// working copy's place; the copy's record and check-out stay for a later check-in.
TEST_F(EditingServer, AWorkingCopyReplacedByALinkIsNotUploaded)
{
    // Fetches a working copy for the local-application edit, swaps it for a link to an outside
    // file and finishes; the outcome fails with a text naming the path.
    const qint64 a = id("file", "a.txt");
    TLocalEdit local(HSL_ENG, records());
    local.WorkRoot = work.filePath(QStringLiteral("root"));
    local.CheckOutFirst = true;
    TEditedFileInfo edited;
    QString error;
    ASSERT_TRUE(local.Fetch(a, -1, edited, error)) << error.toStdString();
    const QString outside = work.filePath(QStringLiteral("outside.txt"));
    WriteFileBytes(outside, "not the document");
    // The copy is removed first, since QFile::link does not replace an existing file.
    ASSERT_TRUE(QFile::remove(edited.PathAndFile));
    ASSERT_TRUE(QFile::link(outside, edited.PathAndFile));

    const TLocalEdit::Outcome out = local.Finish(edited);
    EXPECT_EQ(out.kind, TLocalEdit::Outcome::Failed);
    EXPECT_EQ(out.text, Tr(edittext::NotAWorkingCopy, HSL_ENG).arg(edited.PathAndFile));
    // The record, the lock and the server's content all stay as they were before the edit.
    EXPECT_EQ(records().CheckoutPath(a), edited.PathAndFile);
    EXPECT_EQ(info(a, "CheckOutUser"), QStringLiteral("alice"));
    const QString check = work.filePath(QStringLiteral("check.txt"));
    ASSERT_EQ(as(aliceId)->DownloadFile(check, QString(), a), 10);
    EXPECT_EQ(ReadFileBytes(check), QByteArray("first a.txt"));
}
