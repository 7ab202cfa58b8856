// ovc against the reference server: where downloads may write, the help, and the errors a script
// reads (an unreachable server, a bad --server, a held lock, printed paths).
#include "foundation/Helper.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ov;
using namespace ov::test;

namespace {

// The expected content of plan.txt after a download, used by the DownloadWritesOnlyWhereItMay
// cases.
const QByteArray kPlan = "plan\n";

// Each test gets a fresh seed folder, a fresh server, and an ovc runner already logged in as
// alice.
class OvcCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
        const QString deep = m_seed.filePath(QStringLiteral("deep.txt"));
        const QString shared = m_seed.filePath(QStringLiteral("shared.txt"));
        WriteFileBytes(plan, kPlan);
        WriteFileBytes(deep, "deep\n");
        WriteFileBytes(shared, "shared\n");
        ServerProcess::Options o;
        // Both alice and bob get the group Team, which owns Shared; plan.txt goes into alice's
        // Docs, and deep.txt into Docs/Sub.
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret:Team"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("bob:pw2:Team"),
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + plan,
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs/Sub:") + deep,
                             QStringLiteral("--add-file"),
                             QStringLiteral("Team:Shared:") + shared};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // Ids are kept as strings because they are only ever passed as ovc arguments.
        m_alice = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_docs = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs")));
        m_plan = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt")));
        m_deep = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("deep.txt")));
        m_shared = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("shared.txt")));
        // Every test starts from this login; m_ovc's stored configuration is what storePort later
        // edits.
        ASSERT_EQ(login(m_ovc, "alice", "secret").exitCode, 0);
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server->port()); }

    // The password goes through stdin, ending in a newline, because --password-stdin is given; an
    // empty address means this fixture's server.
    OvcResult login(const OvcRunner &ovc, const char *user, const char *password, const QString &address = {})
    {
        return ovc.run(QStringList{QStringLiteral("login"), QStringLiteral("--server"),
                                   address.isEmpty() ? server() : address, QStringLiteral("--user"),
                                   QLatin1String(user), QStringLiteral("--password-stdin")},
                       QByteArray(password) + "\n");
    }

    // Points the stored login at another port, as if the server had moved away.
    void storePort(quint16 port)
    {
        // Only the stored ServerPort tag changes, so the other stored login settings stay as they
        // were.
        QString config = LoadTextFile(m_ovc.configFile());
        SetTagValue(config, QStringLiteral("ServerPort"), QString::number(port));
        ASSERT_TRUE(SaveTextFile(m_ovc.configFile(), config));
    }

    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    // Holds alice's login; runners made elsewhere (bob, a fresh OvcRunner()) keep a separate one.
    OvcRunner m_ovc;
    QString m_alice, m_docs, m_plan, m_deep, m_shared;
};

// Everything below folder: "path=content" for files, "path/" for folders, sorted.
QStringList listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(folder).relativeFilePath(path);
        // Folders end in '/', and files show their content; for example, a download into x/y/
        // lists "x/", "x/y/" and "x/y/plan.txt=plan\n".
        out += it.fileInfo().isDir() ? rel + QLatin1Char('/')
                                     : rel + QLatin1Char('=') + QString::fromUtf8(ReadFileBytes(path));
    }
    // Sorting makes the result independent of the iteration order, so it can be compared with a
    // case's expected list.
    out.sort();
    return out;
}

// A socket bound to a loopback port without listening: connections to the port are refused.
int boundNotListening(quint16 &port)
{
    // Binding to port 0 lets the system pick a free port, and getsockname then reads back which
    // one.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // On any failure the socket is closed and -1 is returned, which the caller's ASSERT_GE
        // rejects.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

// Each case downloads plan.txt into its own empty temporary folder, which it may fill beforehand,
// and checks the exit code, the message, and everything left in that folder afterwards.
TEST_F(OvcCommands, DownloadWritesOnlyWhereItMay)
{
    // Newer sets a file's modification time 30 days ahead and Older 3000 days back; Now leaves the
    // time from the write.
    enum Age { Now, Newer, Older };
    struct Before {
        const char *path;
        const char *content;
        Age age;
    };
    struct Case {
        const char *name;
        QList<Before> before;
        const char *target; // below the case's folder; "" is the folder itself
        QStringList flags;
        int exit;
        const char *said;  // in stdout on success, in stderr on failure
        QStringList after; // listing() of the case's folder afterwards
    };
    // What a download into a folder leaves there, under the name given by the server.
    const QString plan = QStringLiteral("plan.txt=") + QString::fromUtf8(kPlan);
    // Matches the .ovpart content written by the partial-file cases, so their expected listing
    // shows it untouched.
    const QString partialBytes = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Exit codes in the table: 0 for success, 6 for a conflict when there is no one to ask, and 1
    // for other refusals.
    const Case cases[] = {
        {"new file", {}, "a.txt", {}, 0, "downloaded\t", {QStringLiteral("a.txt=plan\n")}},
        {"an existing file is kept, nobody to ask",
         {{"a.txt", "mine", Now}},
         "a.txt",
         {},
         6,
         "--on-conflict",
         {QStringLiteral("a.txt=mine")}},
        {"--on-conflict skip keeps it",
         {{"a.txt", "mine", Now}},
         "a.txt",
         {QStringLiteral("--on-conflict"), QStringLiteral("skip")},
         0,
         "kept\t",
         {QStringLiteral("a.txt=mine")}},
        {"--on-conflict keep-both writes beside it",
         {{"a.txt", "mine", Now}},
         "a.txt",
         {QStringLiteral("--on-conflict"), QStringLiteral("keep-both")},
         0,
         "/a (2).txt\n",
         {QStringLiteral("a (2).txt=plan\n"), QStringLiteral("a.txt=mine")}},
        {"--on-conflict replace replaces it",
         {{"a.txt", "mine", Now}},
         "a.txt",
         {QStringLiteral("--on-conflict"), QStringLiteral("replace")},
         0,
         "downloaded\t",
         {QStringLiteral("a.txt=plan\n")}},
        {"--replace replaces it",
         {{"a.txt", "mine", Now}},
         "a.txt",
         {QStringLiteral("--replace")},
         0,
         "downloaded\t",
         {QStringLiteral("a.txt=plan\n")}},
        {"a partial file of something else is kept",
         {{"a.txt.ovpart", "0123456789abcdef0123456789abcdef", Now}},
         "a.txt",
         {},
         1,
         "--on-conflict replace",
         {QStringLiteral("a.txt.ovpart=") + partialBytes}},
        {"--replace starts it over",
         {{"a.txt.ovpart", "0123456789abcdef0123456789abcdef", Now}},
         "a.txt",
         {QStringLiteral("--replace")},
         0,
         "downloaded\t",
         {QStringLiteral("a.txt=plan\n")}},
        {"a folder receives the server's name",
         {{"other.txt", "x", Now}},
         "",
         {},
         0,
         "/plan.txt\n",
         {QStringLiteral("other.txt=x"), plan}},
        {"a folder whose file is taken",
         {{"plan.txt", "mine", Now}},
         "",
         {},
         6,
         "--on-conflict",
         {QStringLiteral("plan.txt=mine")}},
        {"a missing folder", {}, "x/y/a.txt", {}, 1, "--parents", {}},
        {"a missing folder named with a slash", {}, "x/", {}, 1, "--parents", {}},
        {"--parents makes it",
         {},
         "x/y/",
         {QStringLiteral("--parents")},
         0,
         "downloaded\t",
         {QStringLiteral("x/"), QStringLiteral("x/y/"), QStringLiteral("x/y/") + plan}},
        {"a parent that is a file",
         {{"x", "file", Now}},
         "x/a.txt",
         {QStringLiteral("--parents")},
         1,
         "not a folder",
         {QStringLiteral("x=file")}},
        {"--if-newer skips a newer copy",
         {{"a.txt", "mine", Newer}},
         "a.txt",
         {QStringLiteral("--if-newer")},
         0,
         "skipped\t",
         {QStringLiteral("a.txt=mine")}},
        {"--if-newer replaces an older copy",
         {{"a.txt", "mine", Older}},
         "a.txt",
         {QStringLiteral("--if-newer")},
         0,
         "downloaded\t",
         {QStringLiteral("a.txt=plan\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const Before &b : c.before) {
            WriteFileBytes(dir.filePath(QLatin1String(b.path)), b.content);
            // Only Newer and Older files get a changed time, which the --if-newer cases compare
            // against the server's copy.
            if (b.age != Now)
                setModified(dir.filePath(QLatin1String(b.path)),
                            QDateTime::currentDateTime().addDays(b.age == Newer ? 30 : -3000));
        }
        // An empty target means the case's folder itself; otherwise the path lies below it, such
        // as "x/y/a.txt".
        const QString target = *c.target ? dir.filePath(QLatin1String(c.target)) : dir.path();
        const OvcResult r = m_ovc.run(QStringList{QStringLiteral("download"), m_plan, target} + c.flags);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        // The expected text is looked for in stdout when the case succeeds and in stderr when it
        // fails.
        EXPECT_TRUE((c.exit == 0 ? r.out : r.err).contains(QLatin1String(c.said)))
            << r.out.toStdString() << r.err.toStdString();
        // Comparing the whole listing also shows that nothing else was written, such as a leftover
        // partial file.
        EXPECT_EQ(listing(dir.path()), c.after);
    }
}

TEST_F(OvcCommands, HelpPerCommandAndVersion)
{
    struct Case {
        QStringList args;
        int exit;
        const char *said;
    };
    // Help is asked for in three forms: "help X", "X --help", and "batch help". An unknown name,
    // or a --help placed after "--", is a usage error with exit code 2.
    const Case cases[] = {
        {{QStringLiteral("help"), QStringLiteral("ls")}, 0, "usage: ovc ls OWNER FOLDER [--json] | ls PATH [--json]\n"},
        {{QStringLiteral("ls"), QStringLiteral("--help")},
         0,
         "usage: ovc ls OWNER FOLDER [--json] | ls PATH [--json]\n"},
        {{QStringLiteral("download"), QStringLiteral("1"), QStringLiteral("--help")}, 0, "--parents"},
        {{QStringLiteral("help"), QStringLiteral("unlock")}, 0, "usage: ovc lock FILE | unlock FILE\n"},
        {{QStringLiteral("help"), QStringLiteral("batch")}, 0, "batch"},
        {{QStringLiteral("help")}, 0, "  download FILE LOCALPATH"},
        {{QStringLiteral("help")}, 0, "\nExit codes:\n"},
        {{QStringLiteral("help")}, 0, "\nServer paths:\n"},
        {{QStringLiteral("help"), QStringLiteral("getnew")}, 0, "--dry-run"},
        {{QStringLiteral("batch"), QStringLiteral("help")}, 0, "--dry-run"},
        {{QStringLiteral("--version")}, 0, "ovc " OV_VERSION "\n"},
        {{QStringLiteral("help"), QStringLiteral("frobnicate")}, 2, "not a command"},
        {{QStringLiteral("ls"), QStringLiteral("--"), QStringLiteral("1"), QStringLiteral("--help")}, 2, "ls needs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_TRUE((c.exit == 0 ? r.out : r.err).contains(QLatin1String(c.said)))
            << r.out.toStdString() << r.err.toStdString();
    }
    // Asking for help does nothing else: the plain command would have needed its arguments.
    EXPECT_EQ(m_ovc.run({QStringLiteral("mkdir"), QStringLiteral("--help")}).exitCode, 0);
}

// Each command, including login from a fresh runner, reports a refused connection with the same
// final line and exit code 5; a connection that times out reports the same way.
TEST_F(OvcCommands, EveryCommandNamesAnUnreachableServerAlike)
{
    const QString file = m_seed.filePath(QStringLiteral("plan.txt"));
    const QString target = m_seed.filePath(QStringLiteral("back.txt"));
    const QList<QStringList> commands = {
        {QStringLiteral("status")},
        {QStringLiteral("org")},
        {QStringLiteral("folders"), m_alice},
        {QStringLiteral("ls"), m_alice, m_docs},
        {QStringLiteral("lock"), m_plan},
        {QStringLiteral("unlock"), m_plan},
        {QStringLiteral("path"), m_plan},
        {QStringLiteral("mkdir"), m_alice, m_docs, QStringLiteral("New")},
        {QStringLiteral("upload"), m_alice, m_docs, file},
        {QStringLiteral("download"), m_plan, target},
        {QStringLiteral("checkin"), m_plan, file},
    };
    // Refused: the port is held by a socket that does not listen, so nothing else can take it.
    quint16 port = 0;
    // The socket stays open until the test ends, so the port it holds cannot be taken by another
    // listener in the meantime.
    const int closed = boundNotListening(port);
    ASSERT_GE(closed, 0);
    storePort(port);
    const QString refused = QStringLiteral("ovc: cannot connect to 127.0.0.1:%1: refused\n").arg(port);
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.first().toStdString());
        const OvcResult r = m_ovc.run(args);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_TRUE(r.err.endsWith(refused)) << r.err.toStdString();
    }
    // A fresh runner has no stored login, so the address is given directly; its stderr is exactly
    // the refused line, with nothing before it.
    const OvcResult r = login(OvcRunner(), "alice", "secret", QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, refused);
    // The failed download created no file at its target.
    EXPECT_FALSE(QFileInfo::exists(target));

    // Timed out: a listener whose queue is full never completes another connection.
    quint16 full = 0;
    // The one connection queued by ConnectLoopback fills the listener's queue, so ovc's attempt is
    // never completed and must time out.
    const int listener = ListenLoopback(full, 0);
    const int queued = ConnectLoopback(full);
    ASSERT_GE(queued, 0);
    storePort(full);
    const OvcResult t = m_ovc.run({QStringLiteral("status")});
    EXPECT_EQ(t.exitCode, 5);
    EXPECT_TRUE(t.err.endsWith(QStringLiteral("ovc: cannot connect to 127.0.0.1:%1: timed out\n").arg(full)))
        << t.err.toStdString();
    ::close(queued);
    ::close(listener);
    ::close(closed);
}

TEST_F(OvcCommands, ServerAddressMustHoldAPort)
{
    // Rejected: a port that is not a number, empty, 0, above 65535 or negative; a bracketed
    // address that is not closed or has junk after it; and a port with no host.
    for (const char *bad :
         {"127.0.0.1:abc", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:-5", "[::1", "[::1]x", ":8088"}) {
        SCOPED_TRACE(bad);
        const OvcResult r = login(OvcRunner(), "alice", "secret", QLatin1String(bad));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--server"))) << r.err.toStdString();
    }
    // Without a port the configuration's default is meant (whatever may listen there).
    const OvcResult r = login(OvcRunner(), "alice", "secret", QStringLiteral("127.0.0.1"));
    // A missing port is not a usage error; whether the login then succeeds depends on what listens
    // on the default port.
    EXPECT_NE(r.exitCode, 2);
    if (r.err.contains(QStringLiteral("cannot connect"))) {
        // The default port that ovc names when it cannot connect.
        EXPECT_TRUE(r.err.contains(QStringLiteral("127.0.0.1:8088:"))) << r.err.toStdString();
    }
}

TEST_F(OvcCommands, PathsAndLockHolders)
{
    struct Case {
        QStringList args;
        int exit;
        QString said;
    };
    // The folder id of Docs/Sub, used both to ask for its path and to list it.
    const QString deepFolder = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Sub")));
    const Case cases[] = {
        {{QStringLiteral("path"), m_plan}, 0, QStringLiteral("alice/Docs/plan.txt\n")},
        {{QStringLiteral("path"), m_deep}, 0, QStringLiteral("alice/Docs/Sub/deep.txt\n")},
        {{QStringLiteral("path"), deepFolder, QStringLiteral("--folder")}, 0, QStringLiteral("alice/Docs/Sub\n")},
        {{QStringLiteral("path"), QStringLiteral("999999")}, 1, QString()},
        {{QStringLiteral("ls"), m_alice, m_docs}, 0, QStringLiteral("\tplan.txt\n")},
        {{QStringLiteral("ls"), m_alice, deepFolder}, 0, QStringLiteral("\tdeep.txt\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        if (c.exit == 0) {
            // Printed paths end with the expected text and contain no backslash, so every
            // separator is '/'.
            EXPECT_TRUE(r.out.endsWith(c.said) && !r.out.contains(QLatin1Char('\\'))) << r.out.toStdString();
        } else {
            EXPECT_TRUE(r.out.isEmpty() && !r.err.trimmed().isEmpty()) << r.out.toStdString();
        }
    }

    // A file of the group both belong to: bob is told who holds it.
    OvcRunner bob;
    // Bob logs in with a runner of his own, so alice's stored login is left as it was.
    ASSERT_EQ(login(bob, "bob", "pw2").exitCode, 0);
    ASSERT_EQ(m_ovc.run({QStringLiteral("lock"), m_shared}).exitCode, 0);
    const OvcResult r = bob.run({QStringLiteral("lock"), m_shared});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("checked out by alice"))) << r.err.toStdString();
}
