/*
 * Checks the platform wrappers against the real system: code-page conversion, network adapter
 * lists, the system secret store, socket connect outcomes, directory scanning, file times and the
 * program's own path. The socket tests open loopback listeners with test::ListenLoopback.
 * unansweredConnects reads /proc/net/tcp so a test knows when a connect is waiting.
 * UnansweringListener fills a listener's queue so further connects get no answer, which lets the
 * time-out and cancellation paths be reached without a remote host. The secret-store test needs a
 * private keychain and skips itself when none is available.
 */
#include "foundation/Aes.h"
#include "platform/CancelToken.h"
#include "platform/CodePage.h"
#include "platform/DirScan.h"
#include "platform/FileTimes.h"
#include "platform/NetAdapters.h"
#include "platform/ProgramPath.h"
#include "platform/SecretStore.h"
#include "platform/Socket.h"
#include "tests/support/Loopback.h"
#include "tests/support/PrivateKeychain.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ov;

TEST(CodePage, DefaultIsGbkAndTheEnvironmentOverrides)
{
    // With no OVCLIENT_CODEPAGE override in effect, the code page is GBK.
    EXPECT_EQ(AnsiCodePageName(), QStringLiteral("GBK"));
    EXPECT_EQ(ToAnsi(QStringLiteral("文档a")), QByteArray("\xCE\xC4\xB5\xB5"
                                                          "a"));
    EXPECT_EQ(FromAnsi(QByteArray("\xCE\xC4\xB5\xB5"
                                  "a")),
              QStringLiteral("文档a"));
    // A character the code page cannot hold becomes '?'. The emoji, a surrogate pair, gives a
    // single '?'.
    EXPECT_EQ(ToAnsi(QStringLiteral("a😀b")), QByteArray("a?b"));         // not in the code page
    // A lead byte with no trail byte decodes to U+FFFD.
    EXPECT_EQ(FromAnsi(QByteArray("a\x81")), QStringLiteral("a\uFFFD")); // cut-off lead byte
    // The override lasts to the end of the test, and the conversion then yields UTF-8 bytes.
    test::ScopedEnv cp("OVCLIENT_CODEPAGE", "UTF-8");
    EXPECT_EQ(ToAnsi(QStringLiteral("文")), QByteArray("\xE6\x96\x87"));
}

TEST(NetAdapters, AddressListsHaveTheirForm)
{
    const auto adapters = ListNetAdapters();
    // Listing must succeed even on a machine with no usable adapters.
    ASSERT_TRUE(adapters.has_value());
    const QString macs = GetAdapterMacList();
    const QString addresses = GetAdapterAddressList();
    // Each entry is pairs of upper-case hex digits joined by '-' and ended by ';'. An empty list
    // also matches.
    static const QRegularExpression macForm(QStringLiteral("^([0-9A-F]{2}(-[0-9A-F]{2})*;)*$"));
    static const QRegularExpression addrForm(
        QStringLiteral("^(\\d+\\.\\d+\\.\\d+\\.\\d+  [0-9A-F]{2}(-[0-9A-F]{2})*;)*$"));
    EXPECT_TRUE(macForm.match(macs).hasMatch()) << macs.toStdString();
    EXPECT_TRUE(addrForm.match(addresses).hasMatch()) << addresses.toStdString();
    // Both lists have one entry per adapter, so their ';' counts agree.
    EXPECT_EQ(macs.count(QLatin1Char(';')), addresses.count(QLatin1Char(';')));
    // The loopback address is left out.
    EXPECT_FALSE(addresses.contains(QStringLiteral("127.0.0.1")));
}

// The program's own thread runs no event loop here, as in the command line.
TEST(SecretStore, SavesReadsAndRemovesFromAnyThread)
{
    // The test needs a private D-Bus session with a keychain daemon; without one it is skipped,
    // not failed.
    if (!test::PrivateKeychain::available())
        GTEST_SKIP() << "no D-Bus daemon or keychain daemon installed";
    const test::PrivateKeychain &keychain = test::PrivateKeychain::ForThisProcess();
    ASSERT_TRUE(keychain.ok()) << keychain.error().toStdString();
    const auto store = CreateSystemSecretStore();
    QString why;
    // The same key is rewritten three times, and each read must see the latest value.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(store->write(QStringLiteral("login:a@h:1"), QStringLiteral("pw%1").arg(round), &why))
            << why.toStdString();
        EXPECT_EQ(store->read(QStringLiteral("login:a@h:1")),
                  std::optional<QString>(QStringLiteral("pw%1").arg(round)));
    }
    // Several threads at once, each with its own entry.
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    // Results go into ints, not a vector<bool>, because vector<bool> packs bits, so threads
    // writing neighbouring elements would race.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&store, &ok, i] {
            const QString key = QStringLiteral("login:t%1@h:1").arg(i);
            QString error;
            bool good = true;
            for (int n = 0; n < 3; ++n) {
                good = good && store->write(key, QStringLiteral("v%1").arg(n), &error);
                good = good && store->read(key) == std::optional<QString>(QStringLiteral("v%1").arg(n));
            }
            store->remove(key);
            // An entry counts as good only if every write and read matched and the entry is gone
            // after removal.
            ok[i] = good && !store->read(key).has_value();
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
    store->remove(QStringLiteral("login:a@h:1"));
    EXPECT_EQ(store->read(QStringLiteral("login:a@h:1")), std::nullopt);
    store->remove(QStringLiteral("login:a@h:1")); // gone already: nothing happens
}

TEST(SecretStore, WithoutASessionThereIsNoKeychain)
{
    // With an empty bus address there is no session to reach.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    const auto store = CreateSystemSecretStore();
    QString why;
    EXPECT_FALSE(store->write(QStringLiteral("k"), QStringLiteral("v"), &why));
    // The failure reason mentions the keychain.
    EXPECT_TRUE(why.contains(QStringLiteral("keychain"))) << why.toStdString();
    EXPECT_EQ(store->read(QStringLiteral("k")), std::nullopt);
    // Removing without a session returns quietly.
    store->remove(QStringLiteral("k"));
}

// ---- sockets ----

TEST(Socket, ConnectSaysWhyItFailed)
{
    quint16 port = 0;
    // port receives the number of the loopback listener that is then closed, so connecting to it
    // is refused.
    const int listener = test::ListenLoopback(port);
    ::close(listener); // nothing listens there now
    Socket s;
    // A refused connect gives Failed, with error text, and leaves the socket closed.
    EXPECT_EQ(s.connect(QStringLiteral("127.0.0.1"), port, 5000, nullptr), Socket::Result::Failed);
    EXPECT_FALSE(s.errorText().isEmpty());
    EXPECT_FALSE(s.isOpen());
    // The .invalid name is reserved and never resolves, so the result is Unresolved.
    EXPECT_EQ(s.connect(QStringLiteral("no-such-host.invalid"), 80, 5000, nullptr), Socket::Result::Unresolved);
    EXPECT_FALSE(s.errorText().isEmpty());

    // The token is cancelled before the connect starts. The result is Cancelled even though a
    // listener is open this time.
    const auto token = CancelToken::Create();
    token->cancel();
    const int open = test::ListenLoopback(port);
    EXPECT_EQ(s.connect(QStringLiteral("127.0.0.1"), port, 5000, token.get()), Socket::Result::Cancelled);
    EXPECT_FALSE(s.isOpen());
    ::close(open);
}

// Connects to 127.0.0.1:port that wait for an answer (state SYN-SENT in the system's table).
int unansweredConnects(quint16 port)
{
    // Without /proc the function returns -1, which keeps the caller's wait loop going until its
    // guard expires.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // After simplified(), field 2 is the remote address and field 3 the state, where 02 is
        // SYN-SENT.
        if (f.size() > 3 && f[2] == remote && f[3] == "02")
            ++count;
    }
    return count;
}

// A listener whose queue is full: the system drops further connects, which get no answer.
struct UnansweringListener {
    // port is declared before listener, so it is set before the listener's initializer fills it
    // in.
    quint16 port = 0;
    // A backlog of 0 keeps the accept queue as short as the system allows.
    int listener = test::ListenLoopback(port, 0);
    std::vector<int> fillers;

    UnansweringListener()
    {
        // Two non-blocking connects fill the queue. Their return value is ignored, because a
        // non-blocking connect reports that it is still in progress.
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)!::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
    }
    // The fillers are closed before the listener.
    ~UnansweringListener()
    {
        for (int fd : fillers)
            ::close(fd);
        ::close(listener);
    }
};

TEST(Socket, AConnectThatGetsNoAnswerTimesOutOrIsCancelledFromAnotherThread)
{
    UnansweringListener silent;
    Socket s;
    // A 200 ms time-out against the silent listener gives TimedOut.
    EXPECT_EQ(s.connect(QStringLiteral("127.0.0.1"), silent.port, 200, nullptr), Socket::Result::TimedOut);
    EXPECT_FALSE(s.errorText().isEmpty());

    const auto token = CancelToken::Create();
    std::promise<Socket::Result> done;
    std::future<Socket::Result> result = done.get_future();
    // The second connect has a ten-minute time-out, so only the cancellation can end it within the
    // test.
    std::thread connecting([&] {
        Socket other;
        done.set_value(other.connect(QStringLiteral("127.0.0.1"), silent.port, 600000, token.get()));
    });
    // Cancelled once its connect is under way (the system lists a second unanswered one).
    const QDeadlineTimer guard(30000);
    // The loop yields until /proc shows a second waiting connect, that is, until the thread's
    // connect is under way, or until 30 s pass.
    while (unansweredConnects(silent.port) < 2 && !guard.hasExpired())
        std::this_thread::yield();
    EXPECT_EQ(unansweredConnects(silent.port), 2);
    token->cancel();
    // A guard against a hang, not a speed check: the connect's own time-out is ten minutes.
    const bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The thread is detached before the assertion can fail, because destroying a joinable
    // std::thread calls std::terminate.
    if (!ended)
        connecting.detach();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.get(), Socket::Result::Cancelled);
    // Reached only when the future is ready, so the join returns promptly.
    connecting.join();
}

// ---- folders and files ----

TEST(DirScan, ListsFilesAndFoldersAndSkipsFolderLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    test::WriteFileBytes(root + QStringLiteral("/a.txt"), "12345");
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("sub")));
    // A link to a file, a link to a folder and a dangling link show how links are classified.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/to-file")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/to-folder")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/broken")));

    // DirScan takes the folder's name as encoded bytes.
    DirScan scan(QFile::encodeName(root));
    ASSERT_TRUE(scan.isOpen());
    QMap<QString, DirScan::Kind> seen;
    QMap<QString, qint64> sizes;
    DirScan::Kind kind;
    // next() returns null at the end, and sets kind for each name.
    while (const char *name = scan.next(kind)) {
        seen[QString::fromUtf8(name)] = kind;
        FileFacts facts;
        // facts() follows the link for "to-file", so both names report the target's 5 bytes.
        if (kind == DirScan::Kind::File && scan.facts(name, facts))
            sizes[QString::fromUtf8(name)] = facts.size;
    }
    // Links to folders and dangling links are reported as Skip; a link to a file is a File. "."
    // and ".." do not appear.
    const QMap<QString, DirScan::Kind> expected{{QStringLiteral("a.txt"), DirScan::Kind::File},
                                                {QStringLiteral("sub"), DirScan::Kind::Folder},
                                                {QStringLiteral("to-file"), DirScan::Kind::File},
                                                {QStringLiteral("to-folder"), DirScan::Kind::Skip},
                                                {QStringLiteral("broken"), DirScan::Kind::Skip}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(sizes.value(QStringLiteral("a.txt")), 5);
    EXPECT_EQ(sizes.value(QStringLiteral("to-file")), 5);

    // A folder that does not exist gives a scan that is not open.
    EXPECT_FALSE(DirScan(QFile::encodeName(root + QStringLiteral("/missing"))).isOpen());
}

TEST(FileTimes, ModifiedTimeIsSetAndReadBackToTheSecond)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/f");
    test::WriteFileBytes(file, "x");
    // The seconds count is from the Unix epoch; 946684800 is the start of 2000 UTC. The second
    // field is 0.
    const FileStamp when{946684800 + 12345, 0}; // early in 2000, before any file here was made
    ASSERT_TRUE(SetFileModified(file, when));
    FileFacts facts;
    ASSERT_TRUE(ReadFileFacts(file, facts));
    // Only whole seconds are compared.
    EXPECT_EQ(facts.modified.seconds, when.seconds);
    EXPECT_FALSE(facts.isFolder);
    EXPECT_EQ(facts.size, 1);
    // Both setting and reading fail for a missing file.
    EXPECT_FALSE(SetFileModified(dir.path() + QStringLiteral("/missing"), when));
    EXPECT_FALSE(ReadFileFacts(dir.path() + QStringLiteral("/missing"), facts));
}

TEST(ProgramPath, NamesThisProgramsOwnFile)
{
    const QString path = ProgramPath();
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // The name is that of the test executable itself.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("test_core_foundation"));
}
