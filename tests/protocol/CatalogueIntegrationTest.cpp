// Every request of the catalogue against the reference server, plain and over TLS, checked
// through what the client makes of the answers.
#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "protocol/OrgStructure.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::ServerProcess;

namespace {

// Holds one running reference server together with the ids the tests need; the temporary directory
// keeps the source of the added file alive for the server's lifetime, and every id stays 0 until
// SetUpTestSuite looks it up after a successful start.
struct Seeded {
    QTemporaryDir files;
    std::unique_ptr<ServerProcess> server;
    qint64 alice = 0, bob = 0, team = 0, docs = 0, sub = 0, file = 0;
};

// The bool parameter chooses the transport: true runs every test over TLS, false over plain TCP,
// and seeded() and client() both follow it.
class Catalogue : public ::testing::TestWithParam<bool> {
protected:
    // Starts both servers once for the whole suite, not once per test, so changes a test makes,
    // such as a created folder or a file description, remain visible to later tests of the same
    // parameter. Each Seeded object is moved into its static slot only after all its ids are read;
    // a failed start makes the ASSERT return early and leaves that slot empty.
    static void SetUpTestSuite()
    {
        for (bool tls : {false, true}) {
            auto s = std::make_unique<Seeded>();
            // The content is 22 bytes, which is the size TreesListsAndDocuments expects for
            // plan.txt.
            const QString local = s->files.filePath(QStringLiteral("plan.txt"));
            test::WriteFileBytes(local, "the plan, version one\n");
            ServerProcess::Options o;
            o.tls = tls;
            // Seeds what the tests depend on: alice and bob share the group Team, carl is disabled
            // for the login refusal, alice owns Docs with one child Sub, the file sits directly in
            // Docs, and alice has one message containing hello.
            o.args = QStringList{QStringLiteral("--no-demo"),
                                 QStringLiteral("--add-user"),
                                 QStringLiteral("alice:secret:Team"),
                                 QStringLiteral("--add-user"),
                                 QStringLiteral("bob:pw2:Team"),
                                 QStringLiteral("--add-user"),
                                 QStringLiteral("carl:pw3"),
                                 QStringLiteral("--disable-user"),
                                 QStringLiteral("carl"),
                                 QStringLiteral("--add-folder"),
                                 QStringLiteral("alice:Docs/Sub"),
                                 QStringLiteral("--add-file"),
                                 QStringLiteral("alice:Docs:") + local,
                                 QStringLiteral("--add-message"),
                                 QStringLiteral("alice:hello")};
            s->server = std::make_unique<ServerProcess>(o);
            ASSERT_TRUE(s->server->start()) << s->server->error().toStdString();
            // Ids are looked up by kind and name on the running server; the subfolder is named by
            // its full path Docs/Sub.
            s->alice = s->server->idOf(QStringLiteral("user"), QStringLiteral("alice"));
            s->bob = s->server->idOf(QStringLiteral("user"), QStringLiteral("bob"));
            s->team = s->server->idOf(QStringLiteral("group"), QStringLiteral("Team"));
            s->docs = s->server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
            s->sub = s->server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Sub"));
            s->file = s->server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
            (tls ? s_tls : s_plain) = std::move(s);
        }
    }
    // Dropping the unique_ptrs destroys the ServerProcess objects only after both parameters have
    // run every test.
    static void TearDownTestSuite()
    {
        s_plain.reset();
        s_tls.reset();
    }

    Seeded &seeded() { return GetParam() ? *s_tls : *s_plain; }

    // Builds a client for the current transport that pins the seeded server's certificate digest
    // and waits at most 15 s per read. With an empty identity it carries no session, which is what
    // login() and the refusal tests need.
    std::unique_ptr<TRobotTcpClient> client(const QString &identity = {})
    {
        TlsOptions o;
        o.pinnedSha256 = seeded().server->tls().sha256;
        auto c = std::make_unique<TRobotTcpClient>(GetParam(), o);
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = seeded().server->port();
        c->ReadTimeout = 15000;
        c->SetLanguage(HSL_ENG);
        if (!identity.isEmpty())
            c->SetUserEncryptId(identity);
        return c;
    }

    // Logs in on a fresh client and returns the session id the server answered; callers pass it to
    // client() so that a second client acts as that user. 86 is the accepted login, so a failed
    // login fails the calling test here.
    QString login(const QString &name, const QString &password)
    {
        auto c = client();
        QString userName, id;
        int id2 = 0;
        const int type = c->Login(name, password, EncryptText(QStringLiteral("x"), 3), QStringLiteral("127.0.0.1"),
                                  QString::number(c->Port), userName, id, id2);
        EXPECT_EQ(type, 86) << c->GetLastError().toStdString();
        return id;
    }

    // Static because SetUpTestSuite is static and must fill them before any test instance exists.
    static std::unique_ptr<Seeded> s_plain, s_tls;
};

std::unique_ptr<Seeded> Catalogue::s_plain;
std::unique_ptr<Seeded> Catalogue::s_tls;

} // namespace

// Answer codes traced: 86 for a valid login, 82 for a wrong password and equally for an unknown
// user, 88 for the disabled carl.
TEST_P(Catalogue, LoginAnswers)
{
    ASSERT_GT(seeded().alice, 0);
    auto c = client();
    QString name, id;
    int id2 = 0;
    EXPECT_EQ(c->Login(QStringLiteral("alice"), QStringLiteral("secret"), {}, QStringLiteral("h"), QStringLiteral("1"),
                       name, id, id2),
              86);
    EXPECT_EQ(id2, seeded().alice);
    EXPECT_FALSE(id.isEmpty());
    // The session id is a separate string, not the numeric user id that comes back in id2.
    EXPECT_NE(id, QString::number(seeded().alice));
    EXPECT_EQ(c->Login(QStringLiteral("alice"), QStringLiteral("wrong"), {}, {}, {}, name, id, id2), 82);
    EXPECT_FALSE(c->GetLastError().isEmpty());
    EXPECT_EQ(c->Login(QStringLiteral("carl"), QStringLiteral("pw3"), {}, {}, {}, name, id, id2), 88);
    EXPECT_FALSE(c->GetLastError().isEmpty());
    EXPECT_EQ(c->Login(QStringLiteral("nobody"), QStringLiteral("x"), {}, {}, {}, name, id, id2), 82);
}

TEST_P(Catalogue, TreesListsAndDocuments)
{
    auto c = client(login(QStringLiteral("alice"), QStringLiteral("secret")));
    QString text;
    ASSERT_EQ(c->GetOrgStructure(text), 80) << text.toStdString();
    TOrgStructure org;
    org.ParseOrgStructure(text);
    EXPECT_EQ(org.GetUsrInfo(int(seeded().alice)).DisplayName.isEmpty(), false);

    ASSERT_EQ(c->GetOwnerFolders(int(seeded().alice), text), 80);
    const QList<FolderInfo> tree = ParseOwnerFolders(text);
    // Exactly one top folder, Docs, because only Docs/Sub was seeded and Sub appears as its child.
    ASSERT_EQ(tree.size(), 1);
    EXPECT_EQ(tree[0].name, QStringLiteral("Docs"));
    ASSERT_EQ(tree[0].children.size(), 1);
    EXPECT_EQ(tree[0].children[0].id, seeded().sub);

    ASSERT_EQ(c->GetSubFolders(int(seeded().alice), seeded().docs, text), 80);
    const QList<FolderInfo> subs = ParseSubFolders(text);
    ASSERT_EQ(subs.size(), 1);
    EXPECT_EQ(subs[0].name, QStringLiteral("Sub"));

    ASSERT_EQ(c->LoadFolderFiles(int(seeded().alice), text, seeded().docs), 80);
    const QList<FolderFileInfo> files = ParseFolderFiles(text);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].name, QStringLiteral("plan.txt"));
    EXPECT_EQ(files[0].size, 22);
    EXPECT_EQ(files[0].id, seeded().file);

    // Request 40, as the file views send it.
    QString lines;
    // The file views' request 40 lists folders and files together; here the folder Sub comes
    // before plan.txt.
    ASSERT_TRUE(
        c->Tcp_GetText(40, TShowFiles::FileListRequest(c->IdentityItem(), int(seeded().alice), seeded().docs), lines));
    const QList<FileListItem> items = ParseFileListLines(lines);
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].isFolder());
    EXPECT_EQ(items[0].caption, QStringLiteral("Sub"));
    EXPECT_EQ(items[1].caption, QStringLiteral("plan.txt"));

    // Success codes differ by request: the name lookup answers 60 where the list requests answer
    // 80.
    EXPECT_EQ(c->GetFileName(text, seeded().file), 60);
    EXPECT_EQ(text, QStringLiteral("plan.txt"));
    EXPECT_TRUE(c->GetServerPath(seeded().file, false).contains(QStringLiteral("Docs")));
    EXPECT_TRUE(c->GetServerPath(seeded().sub, true).contains(QStringLiteral("Sub")));

    std::int64_t newFolder = 0;
    // Creates a folder with a non-ASCII name under Docs; afterwards Docs has Sub plus the new one,
    // so the count of 2 holds only on the first run per server.
    EXPECT_EQ(c->CreateFolder(int(seeded().alice), seeded().docs, newFolder, QStringLiteral("新建")), 80);
    EXPECT_GT(newFolder, 0);
    ASSERT_EQ(c->GetSubFolders(int(seeded().alice), seeded().docs, text), 80);
    EXPECT_EQ(ParseSubFolders(text).size(), 2);
    QString answer;
    // Request 142 for the just-created folder is built from the identity item plus owner and
    // folder tags, and the answer is the bare text 1.
    ASSERT_TRUE(c->Tcp_GetText(
        142,
        c->IdentityItem() +
            QStringLiteral("[OwnerId]%1[/OwnerId][FolderId]%2[/FolderId]").arg(seeded().alice).arg(newFolder),
        answer));
    EXPECT_EQ(answer, QStringLiteral("1"));
}

TEST_P(Catalogue, FileStateRequests)
{
    auto alice = client(login(QStringLiteral("alice"), QStringLiteral("secret")));
    auto bob = client(login(QStringLiteral("bob"), QStringLiteral("pw2")));
    const std::int64_t key = seeded().file;

    // The owner gets 10 from the download check and 0 from the write audit check; the description
    // update answers 80 while its retrieval answers 60.
    EXPECT_EQ(alice->CanDownloadFile(key), 10);
    EXPECT_EQ(alice->IsInWriteAudit(key), 0);
    EXPECT_EQ(alice->UpdateFileDesc(QStringLiteral("描述 one"), key), 80);
    QString desc;
    EXPECT_EQ(alice->RetrieveFileDesc(desc, key), 60);
    EXPECT_EQ(desc, QStringLiteral("描述 one"));

    const QDateTime modified = alice->GetLastModifyTime(key);
    EXPECT_TRUE(modified.isValid());

    // A lock answers 1, and asking again while already holding it still answers 1.
    ASSERT_EQ(alice->LockFile(key), 1);
    EXPECT_EQ(alice->LockFile(key), 1); // the holder may ask again
    // Skipped when bob's id was not found at set-up.
    if (seeded().bob > 0) {
        // bob shares the folder's owner only through alice, so he is refused either way
        const int r = bob->LockFile(key);
        EXPECT_NE(r, 1);
        // The client's last error is exactly the English result text for the refusal code it got.
        EXPECT_EQ(bob->GetLastError(), GetResultText(r, HSL_ENG));
    }
    // The first unlock answers 1; a second finds nothing checked out and answers 17 with its own
    // text, leaving the file unlocked for later tests.
    EXPECT_EQ(alice->UnLockFile(true, key), 1);
    EXPECT_EQ(alice->UnLockFile(true, key), 17);
    EXPECT_EQ(alice->GetLastError(), QStringLiteral("The file has not been checked out."));
}

TEST_P(Catalogue, SettingsAndTheRestOfTheCatalogue)
{
    auto c = client(login(QStringLiteral("alice"), QStringLiteral("secret")));
    EXPECT_EQ(c->GetMaxFileSize(), 200);
    EXPECT_FALSE(c->GetFileType().isEmpty());
    // Starting at -1 shows that GetUploadLimit wrote both entries; the seeded server reports 0 for
    // each.
    std::array<int, 2> limit{-1, -1};
    c->GetUploadLimit(limit);
    EXPECT_EQ(limit, (std::array<int, 2>{0, 0}));

    QString text;
    EXPECT_EQ(c->GetUserMsg(QStringLiteral("127.0.0.1"), text), 80);
    EXPECT_TRUE(text.contains(QStringLiteral("hello")));
    EXPECT_EQ(c->GetMyGroups(text), 80);
    EXPECT_EQ(c->GetAllUsersList(text), 80);
    EXPECT_TRUE(text.contains(QStringLiteral("alice")));
    EXPECT_FALSE(c->GetUserGroup().isEmpty());
    EXPECT_EQ(c->GetFoldersDesc(int(seeded().alice), text), 80);
    EXPECT_EQ(c->GetFileList(int(seeded().alice), text, seeded().docs), 80);
    EXPECT_TRUE(text.contains(QStringLiteral("plan.txt")));
    EXPECT_EQ(c->GetFolderList(int(seeded().alice), text, seeded().docs), 80);
    EXPECT_TRUE(text.contains(QStringLiteral("Sub")));
    EXPECT_EQ(c->GetFilePrtList(QStringLiteral("[Key]%1[/Key]").arg(seeded().file), text), 80);
    // An empty key is refused with 23, and the output text becomes that code's result text.
    EXPECT_EQ(c->GetFilePrtList(QString(), text), 23);
    EXPECT_EQ(text, GetResultText(23, HSL_ENG));
    EXPECT_FALSE(c->GetResourceInfo(seeded().file).isEmpty());
    EXPECT_EQ(c->GetLogs(QString(), text), 80);
    // Counts as 1 because alice owns the single seeded file; the folder created earlier does not
    // change it.
    EXPECT_EQ(c->GetServerFileNum(QString::number(seeded().alice)), QStringLiteral("1"));
    EXPECT_EQ(c->GetUserSpecificFolderID(int(seeded().alice)), seeded().docs);
    c->RefreshFolder(int(seeded().alice), seeded().docs);
    EXPECT_FALSE(c->GetNewVer(int(seeded().alice), seeded().docs, true, QString()).isNull());
    EXPECT_EQ(c->SendFileMsg(int(seeded().alice), QString::number(seeded().file)), 80);
    EXPECT_FALSE(c->UpdateFileExtInfo(seeded().file, QStringLiteral("[1]x[/1]")).isEmpty());
    QString answer;
    EXPECT_EQ(c->ApiPostText(22, QString(), answer), 80);
    EXPECT_TRUE(c->ApiConnectTest());
    EXPECT_EQ(c->GetServerStatus(), 80);
    QString space;
    // Request 109 answers tagged text whose Space value is read with GetTagValue.
    ASSERT_TRUE(c->Tcp_GetText(109, QString(), space));
    EXPECT_EQ(GetTagValue(space, QStringLiteral("Space")), QStringLiteral("60"));
}

TEST_P(Catalogue, RefusalsCarryTheirTexts)
{
    // A client with a made-up session id is refused with the text of code 7; bob, logged in but
    // not the owner, gets the text of code 13 for alice's folders.
    auto stranger = client(QStringLiteral("not-a-session"));
    QString text;
    const int type = stranger->GetOwnerFolders(int(seeded().alice), text);
    EXPECT_NE(type, 80);
    EXPECT_EQ(text, GetResultText(7, HSL_ENG));
    EXPECT_NE(stranger->LockFile(seeded().file), 1);
    EXPECT_EQ(stranger->GetLastError(), GetResultText(7, HSL_ENG));

    auto bob = client(login(QStringLiteral("bob"), QStringLiteral("pw2")));
    EXPECT_NE(bob->GetOwnerFolders(int(seeded().alice), text), 80); // another user's folders
    EXPECT_EQ(text, GetResultText(13, HSL_ENG));
    EXPECT_NE(bob->CanDownloadFile(seeded().file), 10);
    EXPECT_FALSE(bob->GetLastError().isEmpty());

    // An owner's file count and first folder only for a session that may read the owner's space.
    for (TRobotTcpClient *asker : {stranger.get(), bob.get()}) {
        // Neither asker gets alice's count of 1 or a folder id other than 0; for the stranger the
        // count call returns the text of code 7 instead of a number.
        EXPECT_NE(asker->GetServerFileNum(QString::number(seeded().alice)), QStringLiteral("1"));
        EXPECT_EQ(asker->GetUserSpecificFolderID(int(seeded().alice)), 0);
    }
    EXPECT_EQ(stranger->GetServerFileNum(QString::number(seeded().alice)), GetResultText(7, HSL_ENG));
}

// TLS only: four clients against the same server show each verification path, the default trust
// store and a wrong pin both failing with 20 and a reason, a given CA file and disabled
// verification both reaching 80.
TEST_P(Catalogue, CertificateChecks)
{
    if (!GetParam())
        GTEST_SKIP() << "TLS only";
    // The test certificate is in no trust store: verification refuses it with a reason.
    TRobotTcpClient strict(true, TlsOptions{});
    strict.Host = QStringLiteral("127.0.0.1");
    strict.Port = seeded().server->port();
    EXPECT_EQ(strict.GetServerStatus(), 20);
    EXPECT_TRUE(strict.GetLastError().contains(QStringLiteral("certificate"))) << strict.GetLastError().toStdString();

    TlsOptions wrongPin;
    // 64 hex characters is the length of a SHA-256 digest, so the pin is well formed but matches
    // no certificate.
    wrongPin.pinnedSha256 = QString(64, QLatin1Char('A'));
    TRobotTcpClient pinned(true, wrongPin);
    pinned.Host = strict.Host;
    pinned.Port = strict.Port;
    EXPECT_EQ(pinned.GetServerStatus(), 20);
    EXPECT_TRUE(pinned.GetLastError().contains(QStringLiteral("pinned"))) << pinned.GetLastError().toStdString();

    TlsOptions ca;
    ca.caFile = seeded().server->tls().certFile;
    TRobotTcpClient trusted(true, ca);
    trusted.Host = strict.Host;
    trusted.Port = strict.Port;
    EXPECT_EQ(trusted.GetServerStatus(), 80) << trusted.GetLastError().toStdString();

    TlsOptions off;
    off.verify = false;
    TRobotTcpClient unchecked(true, off);
    unchecked.Host = strict.Host;
    unchecked.Port = strict.Port;
    EXPECT_EQ(unchecked.GetServerStatus(), 80);
}

// Runs each TEST_P twice, named Plain for false and Tls for true.
INSTANTIATE_TEST_SUITE_P(Transport, Catalogue, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Tls") : std::string("Plain"); });
