// The ovc command line against the reference server, as a script would use it.
#include "foundation/Aes.h"
#include "foundation/Helper.h"
#include "platform/SecretStore.h"
#include "protocol/AccessToken.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/protocol/ScriptedPeer.h"
#include "tests/support/PrivateKeychain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// ServerNamesAreShownEscaped expects ovc's plain output to show these names as escapes and its
// JSON output to carry them as the server gave them.
const QString kHostileFolder = QStringLiteral("Evil\u009b2J\u202etxt");
const QString kHostileFile = QStringLiteral("report\u202efdp.exe");

// Each test gets a fresh server: alice and bob in group Team, alice's Docs folder with subfolder
// Sub holding plan.txt, and bob's folder with the hostile file. The ids of alice, Docs and
// plan.txt are looked up once, as decimal strings, for the command lines.
class Ovc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five bytes, which LoginBrowseAndLogout expects as the size column of ls.
        const QString local = m_files.filePath(QStringLiteral("plan.txt"));
        WriteFileBytes(local, "plan\n");
        // Names the server accepts that a terminal would still obey: an 8-bit CSI (C1) and a
        // right-to-left override.
        const QString hostile = m_files.filePath(kHostileFile);
        WriteFileBytes(hostile, "x");
        ServerProcess::Options o;
        // Each --add-file gives owner, folder and local path joined by colons, so the hostile
        // folder and file belong to bob.
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret:Team"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("bob:pw2:Team"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs/Sub"),
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + local,
                             QStringLiteral("--add-file"),
                             QStringLiteral("bob:") + kHostileFolder + QLatin1Char(':') + hostile};
        m_server = std::make_unique<ServerProcess>(o);
        // A fatal failure in SetUp stops the test before its body runs.
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        m_alice = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_docs = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs")));
        m_file = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt")));
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server->port()); }

    // Whether the server still takes a session: over the framed protocol, and as the access
    // token that web addresses carry.
    bool sessionLives(const QString &token) const
    {
        TRobotTcpClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = m_server->port();
        client.SetUserEncryptId(token);
        QString text;
        // A return of 80 from the group query is taken as the framed protocol still accepting the
        // token.
        const bool framed = client.GetMyGroups(text) == 80;
        TSSLHttp http(false);
        const QString page = http.Get(QStringLiteral("http://%1/index?sn=%2").arg(server(), MakeAccessToken(token)));
        // The page counts as refusing the session when it asks the user to log in with the client.
        const bool web = !page.contains(QStringLiteral("Log in with the client."));
        // The two paths must agree. If they disagree, this records a failure, and the function
        // still returns false.
        EXPECT_EQ(framed, web);
        return framed && web;
    }

    // The password goes in on standard input with a trailing newline, as --password-stdin reads
    // it. The extra options, such as --save, come after the fixed ones.
    OvcResult login(const OvcRunner &ovc, const char *user, const char *password, QStringList extra = {})
    {
        return ovc.run(QStringList{QStringLiteral("login"), QStringLiteral("--server"), server(),
                                   QStringLiteral("--user"), QLatin1String(user), QStringLiteral("--password-stdin")} +
                           extra,
                       QByteArray(password) + "\n");
    }

    // Declared before m_server, so it is destroyed after the server that was seeded from its
    // files.
    QTemporaryDir m_files;
    std::unique_ptr<ServerProcess> m_server;
    QString m_alice, m_docs, m_file;
};

} // namespace

TEST_F(Ovc, LoginBrowseAndLogout)
{
    OvcRunner ovc;
    OvcResult r = ovc.run({QStringLiteral("org")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not logged in")));

    // A wrong password fails with exit code 1, and some reason must appear on standard error.
    r = login(ovc, "alice", "wrong");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.trimmed().isEmpty());

    r = login(ovc, "alice", "secret");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("logged in\t")));
    // The identity is kept as the dialog keeps it; no password is written.
    const QString config = LoadTextFile(ovc.configFile());
    // alice's user id and a session identity must be stored after a successful login.
    EXPECT_EQ(GetTagValue(config, QStringLiteral("OwnerId2")), m_alice);
    EXPECT_FALSE(GetTagValue(config, QStringLiteral("EncryptId")).isEmpty());
    EXPECT_TRUE(GetTagValue(config, QStringLiteral("LoginPassword")).isEmpty());
    EXPECT_FALSE(config.contains(QStringLiteral("secret")));

    r = ovc.run({QStringLiteral("status")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("server\t") + server()));
    EXPECT_TRUE(r.out.contains(QStringLiteral("reachable\tyes")));

    r = ovc.run({QStringLiteral("org")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("member\t") + m_alice + QLatin1Char('\t'))) << r.out.toStdString();

    r = ovc.run({QStringLiteral("folders"), m_alice});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Docs is alice's only top folder. Its third column is 1, and Sub, which has no subfolders,
    // shows 0 below.
    EXPECT_EQ(r.out, m_docs + QStringLiteral("\tDocs\t1\n"));
    r = ovc.run({QStringLiteral("folders"), m_alice, m_docs});
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\tSub\t0\n"))) << r.out.toStdString();

    r = ovc.run({QStringLiteral("ls"), m_alice, m_docs});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // plan.txt holds "plan\n", five bytes, so its row starts with its id, a tab and 5.
    EXPECT_TRUE(r.out.startsWith(m_file + QStringLiteral("\t5\t"))) << r.out.toStdString();

    r = ovc.run({QStringLiteral("path"), m_file});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Docs"))) << r.out.toStdString();

    // The name mixes a CJK character and a space, to check that such names pass through arguments
    // and come back intact. mkdir prints the new folder's id, which is reused below.
    r = ovc.run({QStringLiteral("mkdir"), m_alice, m_docs, QStringLiteral("新 folder")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString created = r.out.trimmed();
    r = ovc.run({QStringLiteral("folders"), m_alice, m_docs});
    EXPECT_TRUE(r.out.contains(created + QStringLiteral("\t新 folder\t0"))) << r.out.toStdString();

    // Logging out ends the session on the server too, and the access tokens made from it.
    // Stored encrypted with this machine's key, as the configuration keeps it.
    const QString token = DecryptTextWithKey(GetTagValue(config, QStringLiteral("EncryptId")), GetAdapterMacList(), 3);
    ASSERT_EQ(token.size(), 64);
    // The token is checked alive first, so the false after logout shows that the logout ended it
    // rather than that it never worked.
    EXPECT_TRUE(sessionLives(token));
    r = ovc.run({QStringLiteral("logout")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A logout that ended the session must leave standard error empty.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_FALSE(sessionLives(token));
    // With the identity gone, commands fail again with exit code 1.
    r = ovc.run({QStringLiteral("ls"), m_alice, m_docs});
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(Ovc, LogoutThatCannotEndTheSessionSaysSo)
{
    OvcRunner ovc;
    ASSERT_EQ(login(ovc, "alice", "secret").exitCode, 0);
    // With the server stopped, the logout request cannot reach it. Exit code 5 reports this, while
    // the local identity is still cleared, as checked below.
    m_server->stop();
    const OvcResult r = ovc.run({QStringLiteral("logout")});
    // The identity here is gone all the same; what failed is said.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, QStringLiteral("logged out\n"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("the server did not end the session: "))) << r.err.toStdString();
    EXPECT_TRUE(GetTagValue(LoadTextFile(ovc.configFile()), QStringLiteral("EncryptId")).isEmpty());
}

// Answers no honest server gives: every command fails and says what failed.
TEST_F(Ovc, AnswersThatCannotBeUsedAreFailuresWithTheirReason)
{
    OvcRunner ovc;
    ASSERT_EQ(login(ovc, "alice", "secret").exitCode, 0);
    // Helpers that build big-endian integers for frames written by hand.
    auto be32 = [](qint32 v) {
        QByteArray b(4, Qt::Uninitialized);
        qToBigEndian(v, b.data());
        return b;
    };
    auto be64 = [](qint64 v) {
        QByteArray b(8, Qt::Uninitialized);
        qToBigEndian(v, b.data());
        return b;
    };
    // The first four bytes of a frame, its length field, are overwritten with -1. ovc must report
    // that length rather than try to read by it.
    QByteArray minusOne = test::AnswerFrame(80, {});
    minusOne.replace(0, 4, be32(-1));
    // A page of 1000 bytes, sent slowly with trickleMs set to 20. mkdir must give up with "arrived
    // too slowly".
    ScriptedPeer::Reply slowPage{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(1000, '7')};
    slowPage.trickleMs = 20;
    // The peer gives these replies in order, one for each command below. The check at the end that
    // four requests arrived shows each command made exactly one.
    ScriptedPeer peer({
        {minusOne},                                             // ls
        {be32(3) + be64(0) + be64(0) + be32(200), false, true}, // checkin: final status 200
        {test::AnswerFrame(80, {})},                            // download: no information
        slowPage,                                               // mkdir: a trickled answer
    });
    // The identity stays; the server is now the peer.
    QString config = LoadTextFile(ovc.configFile());
    // In the configuration the port sits between a closing and an opening bracket. Replacing that
    // text points the saved server at the peer and keeps the identity.
    config.replace(QStringLiteral("]%1[").arg(m_server->port()), QStringLiteral("]%1[").arg(peer.port()));
    ASSERT_TRUE(SaveTextFile(ovc.configFile(), config));

    OvcResult r = ovc.run({QStringLiteral("ls"), m_alice, m_docs});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    // A failed listing must print nothing on standard output, only the reason.
    EXPECT_TRUE(r.err.contains(QStringLiteral("frame length of -1"))) << r.err.toStdString();

    const QString local = m_files.filePath(QStringLiteral("plan.txt"));
    r = ovc.run({QStringLiteral("checkin"), m_file, local});
    EXPECT_EQ(r.exitCode, 1);
    // ovc still counts this scripted final status as a failure, and names it.
    EXPECT_TRUE(r.err.contains(QStringLiteral("status 200"))) << r.err.toStdString();

    r = ovc.run({QStringLiteral("download"), m_file, m_files.filePath(QStringLiteral("here"))});
    EXPECT_EQ(r.exitCode, 1);
    // An empty answer to the download is reported with the file id that was asked for.
    EXPECT_TRUE(r.err.contains(QStringLiteral("no information about the file ") + m_file)) << r.err.toStdString();

    r = ovc.run({QStringLiteral("mkdir"), m_alice, m_docs, QStringLiteral("Slow")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("arrived too slowly"))) << r.err.toStdString();
    EXPECT_EQ(peer.received().size(), 4);
}

// A server without the logout request keeps its session until it times out: logging out here
// is done, and the note says what the server could not do.
TEST_F(Ovc, LogoutAtAServerWithoutTheRequest)
{
    OvcRunner ovc;
    ASSERT_EQ(login(ovc, "alice", "secret").exitCode, 0);
    // Every request gets a 404. ovc must treat this as a server that offers no logout: exit code
    // 0, the identity cleared, and a note on standard error.
    ScriptedPeer peer({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
    QString config = LoadTextFile(ovc.configFile());
    config.replace(QStringLiteral("]%1[").arg(m_server->port()), QStringLiteral("]%1[").arg(peer.port()));
    ASSERT_TRUE(SaveTextFile(ovc.configFile(), config));
    const OvcResult r = ovc.run({QStringLiteral("logout")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("logged out\n"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("offers no logout"))) << r.err.toStdString();
    EXPECT_TRUE(GetTagValue(LoadTextFile(ovc.configFile()), QStringLiteral("EncryptId")).isEmpty());
}

TEST_F(Ovc, LocksBetweenTwoUsers)
{
    OvcRunner alice, bob;
    // Two runners, two separate homes, two sessions, so each user has an identity of its own.
    ASSERT_EQ(login(alice, "alice", "secret").exitCode, 0);
    ASSERT_EQ(login(bob, "bob", "pw2").exitCode, 0);
    OvcResult r = alice.run({QStringLiteral("lock"), m_file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("locked\t") + m_file + QLatin1Char('\n'));
    // bob cannot lock the file alice holds. He gets exit code 1 and a reason.
    r = bob.run({QStringLiteral("lock"), m_file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    r = alice.run({QStringLiteral("unlock"), m_file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST_F(Ovc, UsageAndSavedLoginWithoutKeychain)
{
    OvcRunner ovc;
    // Usage errors: an unknown command, ls with arguments it cannot use, --user without a value,
    // and a password given as an argument. Each must give exit code 2.
    for (const QStringList &bad :
         {QStringList{QStringLiteral("frobnicate")},
          QStringList{QStringLiteral("ls"), QStringLiteral("1"), QStringLiteral("x")},
          QStringList{QStringLiteral("login"), QStringLiteral("--user")},
          QStringList{QStringLiteral("login"), QStringLiteral("--password"), QStringLiteral("pw")}}) {
        const OvcResult r = ovc.run(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.join(QLatin1Char(' ')).toStdString();
    }
    // No keychain in this session (no session bus at all, or a bus where none runs): the login
    // works, the password is not kept, and we say so.
    std::unique_ptr<PrivateKeychain> busOnly;
    // With a private bus available, the second round runs against a bus that has no keychain
    // behind it. Otherwise both rounds run without any bus.
    if (PrivateKeychain::available()) {
        busOnly = std::make_unique<PrivateKeychain>(PrivateKeychain::BusOnly);
        ASSERT_TRUE(busOnly->ok()) << busOnly->error().toStdString();
    }
    for (const QString &bus : {QString(), busOnly ? busOnly->address() : QString()}) {
        SCOPED_TRACE(bus.toStdString());
        // The address is inserted into the runner's environment, so it stays for every later run
        // of this runner.
        if (!bus.isEmpty())
            ovc.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        const OvcResult r = login(ovc, "alice", "secret", {QStringLiteral("--save")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not saved"))) << r.err.toStdString();
        const QString config = LoadTextFile(ovc.configFile());
        EXPECT_TRUE(GetTagValue(config, QStringLiteral("LoginPassword")).isEmpty());
        // When the password could not be kept, --save leaves automatic login off but still
        // remembers the login name.
        EXPECT_EQ(GetTagValue(config, QStringLiteral("AutoLogin")), QStringLiteral("0"));
        EXPECT_EQ(GetTagValue(config, QStringLiteral("LoginName")), QStringLiteral("alice"));
    }
}

TEST_F(Ovc, SavedLoginInKeychainAndLogout)
{
    if (!PrivateKeychain::available())
        GTEST_SKIP() << "no D-Bus daemon or keychain daemon installed";
    // ovc reaches this keychain through the bus address put into its environment. The test reads
    // the same entries through the system secret store.
    const PrivateKeychain &keychain = PrivateKeychain::ForThisProcess();
    ASSERT_TRUE(keychain.ok()) << keychain.error().toStdString();
    OvcRunner ovc;
    ovc.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keychain.address());
    const auto store = CreateSystemSecretStore();
    const QString key = QStringLiteral("login:alice@127.0.0.1:%1").arg(m_server->port());

    // Two saved logins check that writing over an existing entry still succeeds, stays silent and
    // keeps the same password.
    for (int i = 0; i < 2; ++i) {
        const OvcResult r = login(ovc, "alice", "secret", {QStringLiteral("--save")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(store->read(key), std::optional<QString>(QStringLiteral("secret")));
        const QString config = LoadTextFile(ovc.configFile());
        EXPECT_EQ(GetTagValue(config, QStringLiteral("AutoLogin")), QStringLiteral("1"));
        EXPECT_TRUE(GetTagValue(config, QStringLiteral("LoginPassword")).isEmpty());
    }

    // Logging out ends the saved login: no automatic login, no password left in the keychain.
    const OvcResult r = ovc.run({QStringLiteral("logout")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // After logout the keychain entry is gone, and the checks below find automatic login off and
    // the login name cleared.
    EXPECT_EQ(store->read(key), std::nullopt);
    const QString config = LoadTextFile(ovc.configFile());
    EXPECT_EQ(GetTagValue(config, QStringLiteral("AutoLogin")), QStringLiteral("0"));
    EXPECT_TRUE(GetTagValue(config, QStringLiteral("LoginName")).isEmpty());
}

TEST_F(Ovc, LoginThatCannotBeSavedFails)
{
    OvcRunner ovc;
    // A folder where the configuration file belongs: not even root can write it.
    ASSERT_TRUE(QDir().mkpath(ovc.configFile()));
    // The configuration cannot be written, so the login fails with exit code 1 and reports nothing
    // as logged in.
    OvcResult r = login(ovc, "alice", "secret");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("could not be saved"))) << r.err.toStdString();
    // logout must fail too, rather than claim success over a file it cannot write.
    r = ovc.run({QStringLiteral("logout")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("could not be saved"))) << r.err.toStdString();
}

TEST_F(Ovc, ServerNamesAreShownEscaped)
{
    OvcRunner ovc;
    ASSERT_EQ(login(ovc, "bob", "pw2").exitCode, 0);
    const QString bob = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("bob")));
    const QString folder = QString::number(m_server->idOf(QStringLiteral("folder"), kHostileFolder));
    const QString file = QString::number(m_server->idOf(QStringLiteral("file"), kHostileFile));
    OvcResult r = ovc.run({QStringLiteral("folders"), bob});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, folder + QStringLiteral("\tEvil\\x9b2J\\u202etxt\t0\n")) << r.out.toStdString();
    r = ovc.run({QStringLiteral("ls"), bob, folder});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(file + QLatin1Char('\t'))) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\treport\\u202efdp.exe\n"))) << r.out.toStdString();
    r = ovc.run({QStringLiteral("path"), file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Evil\\x9b2J\\u202etxt"))) << r.out.toStdString();
    // Neither raw character may reach standard output or standard error of the path command.
    for (const QString &out : {r.out, r.err})
        EXPECT_FALSE(out.contains(QChar(0x9B)) || out.contains(QChar(0x202E)));

    // JSON carries the names as the server gave them, and a path names them so too.
    r = ovc.run({QStringLiteral("ls"), QStringLiteral("bob/") + kHostileFolder, QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray files = QJsonDocument::fromJson(r.out.toUtf8())[QStringLiteral("files")].toArray();
    ASSERT_EQ(files.size(), 1) << r.out.toStdString();
    EXPECT_EQ(files[0][QStringLiteral("name")].toString(), kHostileFile);
    // The key in JSON is the same file id the server reports.
    EXPECT_EQ(files[0][QStringLiteral("key")].toInteger(), file.toLongLong());
}

TEST_F(Ovc, TransfersSayWhatReachedTheDisk)
{
    OvcRunner ovc;
    ASSERT_EQ(login(ovc, "alice", "secret").exitCode, 0);
    // A download lands under its name only when complete; a refused one leaves nothing, not even
    // its folder.
    const QString target = m_files.filePath(QStringLiteral("back/plan.txt"));
    // --parents creates the missing back folder. The finished file must be whole under its name,
    // with no .ovpart left behind.
    OvcResult r = ovc.run({QStringLiteral("download"), m_file, target, QStringLiteral("--parents")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFileBytes(target), QByteArray("plan\n"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".ovpart")));
    // The server has no file with this id. The refused download must not even create the none
    // folder.
    r = ovc.run({QStringLiteral("download"), QStringLiteral("999999"), m_files.filePath(QStringLiteral("none/x.txt"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(m_files.filePath(QStringLiteral("none"))));

    // An upload the server accepts but does not store (here: its blob folder is gone, and the file
    // is too large to be kept in the database) is no success.
    const QString blobs = m_server->dataDir() + QStringLiteral("/blobs");
    // The blob folder is replaced by a plain file of the same name, so the server has nowhere to
    // put blobs.
    ASSERT_TRUE(QDir(blobs).removeRecursively());
    WriteFileBytes(blobs, "not a folder");
    const QString second = m_files.filePath(QStringLiteral("second.txt"));
    // 65536 bytes of 's', the upload that must be reported as not stored.
    WriteFileBytes(second, QByteArray(64 * 1024, 's'));
    r = ovc.run({QStringLiteral("upload"), m_alice, m_docs, second});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    // Standard output must not claim the upload, and standard error must say it was not stored.
    EXPECT_FALSE(r.out.contains(QStringLiteral("uploaded"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("did not store"))) << r.err.toStdString();
}

TEST(OvcTls, LoginNamesWhyTheCertificateWasRefused)
{
    ServerProcess::Options o;
    o.tls = true;
    o.args =
        QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team")};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // A fixed pin of 64 'A' characters, which this test expects the server's certificate not to
    // match.
    const QString pin = QString(64, QLatin1Char('A'));
    struct Case {
        const char *language;
        const char *lead;
    };
    // One case per language setting. Each expects its own lead at the start of standard error and
    // the same reason text after it.
    for (const Case &c : {Case{"1", "ovc: TLS connection"}, Case{"2", "ovc: 与服务器通信失败：TLS connection"}}) {
        SCOPED_TRACE(c.language);
        OvcRunner ovc;
        // The configuration folder must exist before the file with the pin and language is written
        // into it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ovc.configFile()).path()));
        ASSERT_TRUE(SaveTextFile(
            ovc.configFile(),
            QStringLiteral("[TlsPin]%1[/TlsPin][Language]%2[/Language]").arg(pin, QLatin1String(c.language))));
        const OvcResult r =
            ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                     QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("--tls"),
                     QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                    "secret\n");
        // The same exit code 5 as the logout whose server had been stopped.
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.lead))) << r.err.toStdString();
        // The refusal must name the pin mismatch, not only a failed connection.
        EXPECT_TRUE(r.err.contains(QStringLiteral("does not match the pinned fingerprint"))) << r.err.toStdString();
    }
}
