// The whole ovserver process over its port: seeding, persistence, refusals of bad input,
// HTTP, TLS and the file channel.
#include "tests/support/ServerProcess.h"
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "protocol/WiTcpClient.h"
#include "tests/server/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ov::test {
namespace {

// The banner, then a frame of version 2 with the given type and the two integers as FreeInt and
// FreeInt2. An empty text still makes a whole frame.
QByteArray request(std::uint8_t type, const QString &text, std::int32_t first = 0, std::int32_t second = 0)
{
    THeadInfo head;
    head.Version = 2;
    head.TranType = type;
    head.FreeInt = first;
    head.FreeInt2 = second;
    return QByteArray(wire::kBanner) + wire::BuildFrame(head, wire::TextToBody(text));
}

// ok is true only for a reply that is exactly one well-formed frame. head and text may be filled
// even when ok stays false.
struct Answer {
    bool ok = false;
    THeadInfo head;
    QString text;
};

// The reply has no banner: a 4-byte length n, the head at offset 4, an optional body length m at
// 20 with the body at 24, then the trailer. With m = 10 the reply is 24 + 10 + 4 = 38 bytes.
Answer parseAnswer(const QByteArray &b)
{
    Answer a;
    // Fewer than 24 bytes cannot hold the length, the head and the trailer, so an empty or cut
    // reply gives ok false and a default-constructed head.
    if (b.size() < 24)
        return a;
    const std::int32_t n = wire::GetInt32BE(b.constData());
    a.head = wire::DecodeHead(b.constData() + 4);
    qsizetype at = 20;
    // n = 20 means a head only, with the trailer at offset 20. A larger n means a body length
    // follows the head.
    if (n > 20) {
        const std::int32_t m = wire::GetInt32BE(b.constData() + 20);
        // A body claimed longer than what arrived ends here, leaving text empty and ok false.
        if (b.size() < 24 + m + 4)
            return a;
        a.text = wire::BodyToText(b.mid(24, m));
        at = 24 + m;
    }
    // Extra bytes after the trailer, or a different trailer value, both leave ok false.
    a.ok = b.size() == at + 4 && wire::GetInt32BE(b.constData() + at) == wire::kTrailer;
    return a;
}

// Each call opens a fresh connection and reads until the server closes it, so every answer is
// bounded by that close.
Answer ask(quint16 port, std::uint8_t type, const QString &text, std::int32_t first = 0, std::int32_t second = 0)
{
    return parseAnswer(exchange(port, request(type, text, first, second)).bytes);
}

// Any answer type other than 86, including no readable answer, gives an empty token.
QString login(quint16 port, const QString &name, const QString &password)
{
    const Answer a = ask(port, 84, QStringLiteral("[Name]%1[/Name][PassWord]%2[/PassWord]").arg(name, password));
    return a.head.TranType == 86 ? GetTagValue(a.text, QStringLiteral("UserId")) : QString();
}

// Returns the answer text whether or not the reply parsed as ok. An unreadable reply gives an
// empty string, which no listing check accepts.
QString fileList(quint16 port, const QString &token, qint64 owner, qint64 folder)
{
    return ask(port, 40,
               QStringLiteral("[EncryptCode]%1[/EncryptCode][OwnerId]%2[/OwnerId][FolderId]%3[/FolderID]"
                              "[IsIncludeSize]True[/IsIncludeSize]")
                   .arg(token)
                   .arg(owner)
                   .arg(folder))
        .text;
}

// Reads the VmRSS line of the process status file; a line "VmRSS:   12345 kB" gives 12345. Returns
// -1 when the file cannot be opened or has no such line.
qint64 residentKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

TEST(ServerProcessTest, SeedsPrintTheirIdsAndSurviveARestart)
{
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("plan.txt"));
    WriteFileBytes(local, "the plan");
    ServerProcess::Options options;
    options.dataDir = dir.filePath(QStringLiteral("data"));
    // --no-demo keeps the demo seed out, which the later check on the printed lines confirms. Each
    // seed option takes one colon-separated argument.
    options.args = QStringList{"--no-demo",
                               "--add-user",
                               "kim:s3cret:Team/Core",
                               "--add-folder",
                               "Core:Specs/Old",
                               "--add-file",
                               "kim:Projects:" + local,
                               "--set",
                               "upload_limit_mb=7",
                               "--add-message",
                               "kim:hello"};
    ServerProcess first(options);
    ASSERT_TRUE(first.start()) << first.error().toStdString();
    const qint64 kim = first.idOf(QStringLiteral("user"), QStringLiteral("kim"));
    const qint64 core = first.idOf(QStringLiteral("group"), QStringLiteral("Team/Core"));
    const qint64 projects = first.idOf(QStringLiteral("folder"), QStringLiteral("Projects"));
    const qint64 plan = first.idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
    ASSERT_GT(kim, 0);
    ASSERT_GT(core, 0);
    ASSERT_GT(projects, 1);
    ASSERT_GT(plan, 0);
    EXPECT_GT(first.idOf(QStringLiteral("folder"), QStringLiteral("Specs/Old")), 0);
    EXPECT_FALSE(first.lines().join(QLatin1Char('\n')).contains(QLatin1String("demo")));

    const QString token = login(first.port(), QStringLiteral("kim"), QStringLiteral("s3cret"));
    ASSERT_FALSE(token.isEmpty());
    // The listing must begin with plan.txt's id followed by '*', so the seeded file is the first
    // entry of kim's Projects folder.
    EXPECT_TRUE(fileList(first.port(), token, kim, projects).startsWith(QStringLiteral("%1*").arg(plan)));
    first.stop();

    // Same data folder, no seeds: the session, the file and the setting are still there.
    options.args = QStringList{"--no-demo"};
    ServerProcess second(options);
    ASSERT_TRUE(second.start()) << second.error().toStdString();
    // The 8 at the end is the byte size of "the plan", listed because IsIncludeSize is True.
    EXPECT_TRUE(fileList(second.port(), token, kim, projects).endsWith(QStringLiteral("*plan.txt**False*8")));
    // FreeInt of the type 68 answer carries the upload limit. 7 was set by --set in the first run
    // only, so this shows the setting was stored.
    const std::int32_t limit = ask(second.port(), 68, QString()).head.FreeInt; // a packed field: copy it
    EXPECT_EQ(limit, 7);
    // section(' ', 2) takes only the third space-separated field, so this match holds only while
    // the seeded message is a single word.
    EXPECT_EQ(ask(second.port(), 108, QStringLiteral("[EncryptCode]%1[/EncryptCode]").arg(token)).text.section(' ', 2),
              QStringLiteral("hello"));
    second.stop();

    // --dump lists the same ids.
    QProcess dump;
    // --dump reads the same data folder after both servers have stopped. Each expected line
    // includes its "\n", so a longer name sharing the prefix does not match.
    dump.start(ServerProcess::binary(), {QStringLiteral("--data"), options.dataDir, QStringLiteral("--dump")});
    // A dump that never finishes fails here after kDeadlineMs instead of stalling the suite.
    ASSERT_TRUE(dump.waitForFinished(kDeadlineMs));
    const QString listing = QString::fromUtf8(dump.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(QStringLiteral("user %1 kim\n").arg(kim))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("file %1 %2 %3 plan.txt\n").arg(plan).arg(kim).arg(projects)));
    EXPECT_TRUE(listing.contains(QStringLiteral("setting upload_limit_mb=7\n")));
}

TEST(ServerProcessTest, TheDemoIsSeededOnlyIntoAnEmptyFolder)
{
    QTemporaryDir dir;
    ServerProcess::Options options;
    options.dataDir = dir.filePath(QStringLiteral("data"));
    // The demo password set here is echoed on the second printed line and replaces "demo" as the
    // demo user's password.
    options.args = QStringList{"--demo-password", "open sesame"};
    ServerProcess first(options);
    ASSERT_TRUE(first.start()) << first.error().toStdString();
    ASSERT_GE(first.lines().size(), 2);
    EXPECT_TRUE(first.lines()[0].startsWith(QLatin1String("listening on 127.0.0.1:")));
    EXPECT_EQ(first.lines()[1], QStringLiteral("demo login: demo password: open sesame"));
    EXPECT_FALSE(login(first.port(), QStringLiteral("demo"), QStringLiteral("open sesame")).isEmpty());
    // With --demo-password the password "demo" no longer logs in.
    EXPECT_TRUE(login(first.port(), QStringLiteral("demo"), QStringLiteral("demo")).isEmpty());
    // An unknown name gets the same answer type 82 that wrong passwords get in the tests below.
    EXPECT_EQ(ask(first.port(), 84, QStringLiteral("[Name]carol[/Name][PassWord]x[/PassWord]")).head.TranType, 82);
    first.stop();

    // Same options, --demo-password included, yet the folder is no longer empty, so nothing is
    // seeded and only the listening line is printed.
    ServerProcess second(options);
    ASSERT_TRUE(second.start()) << second.error().toStdString();
    EXPECT_EQ(second.lines().size(), 1); // only the listening line: nothing was seeded again
}

TEST(ServerProcessTest, BadSeedsStopTheStartWithAMessage)
{
    // Each list must make the start fail: a missing source file, an unknown owner, an unknown
    // setting, a user spec without its fields, an unknown option, and a port above 65535.
    const QList<QStringList> cases = {
        {"--add-file", "nobody:Docs:/no/such/file"},
        {"--no-demo", "--add-folder", "ghost:Docs"},
        {"--set", "no_such_key=1"},
        {"--add-user", "x"},
        {"--frobnicate"},
        {"--port", "70000"},
    };
    for (const QStringList &args : cases) {
        ServerProcess server(ServerProcess::Options{args, false, QString()});
        EXPECT_FALSE(server.start()) << args.join(' ').toStdString();
        // Every refusal is reported with the same "ovserver: " prefix.
        EXPECT_TRUE(server.error().startsWith(QLatin1String("ovserver: "))) << server.error().toStdString();
    }
}

TEST(ServerProcessTest, StoppingEndsWaitingReadsAtOnce)
{
    // With a read time-out of ten minutes only the stop itself can end the stalled reads.
    ServerProcess server(
        ServerProcess::Options{{"--no-demo", "--timeout", "600000", "--threads", "3"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // idle sends nothing at all, and partial sends only the first 20 bytes of a request; neither
    // ever completes a request.
    const int idle = connectTo(server.port());
    const int partial = connectTo(server.port());
    ASSERT_TRUE(sendAll(partial, request(109, QString()).left(20)));
    // The stalled connections wait for their requests without a worker; the workers answer.
    EXPECT_EQ(ask(server.port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
    server.stop();
    // The 600000 ms read time-out cannot have ended the two stalled reads, so a clean stop shows
    // the stop itself ended them.
    EXPECT_TRUE(server.stoppedCleanly());
    ::close(idle);
    ::close(partial);
}

TEST(ServerProcessTest, AnIdleServerLogsNothingAboutAccepting)
{
    // The listening socket carries the read time-out for the sockets it accepts; idle time of
    // many such time-outs must not turn into accept errors in the log.
    QTemporaryDir data;
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets the system choose a free port, which the server prints on its listening line and
    // the loop below reads back.
    server.start(ServerProcess::binary(),
                 {"--port", "0", "--data", data.path(), "--no-demo", "--timeout", "100", "--request-timeout", "100"});
    QDeadlineTimer deadline(kDeadlineMs);
    quint16 port = 0;
    for (bool ready = false; !ready && !deadline.hasExpired();) {
        server.waitForReadyRead(100);
        while (server.canReadLine()) {
            const QByteArray line = server.readLine().trimmed();
            if (line.startsWith("listening on "))
                port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
            ready = ready || line == "ready";
        }
    }
    ASSERT_GT(port, 0);
    // Idle stretches of several time-outs each, measured by the server closing a silent peer.
    for (int i = 0; i < 5; ++i) {
        const int fd = connectTo(port);
        // Five bytes without a line end leave the server waiting. With the 100 ms time-outs, each
        // close follows several idle time-outs.
        sendAll(fd, "MIRXO");
        EXPECT_TRUE(readUntilClosed(fd).closed);
        ::close(fd);
    }
    EXPECT_EQ(ask(port, 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
    // stderr is read only after the process has exited, so the whole log is searched.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(kDeadlineMs));
    const QByteArray log = server.readAllStandardError();
    EXPECT_FALSE(log.contains("accept")) << log.toStdString();
}

TEST(ServerProcessTest, ATlsHandshakeOnAPlainOnlyServerIsClosedAtOnce)
{
    // The read time-out is far beyond the wait below: only a prompt close passes.
    ServerProcess server(ServerProcess::Options{{"--no-demo", "--timeout", "600000"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // These 10 bytes open like a TLS handshake, as the test name says. With the 600000 ms read
    // time-out, only a prompt close fits within readUntilClosed's deadline.
    const Received r = exchange(server.port(), QByteArray("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.bytes.isEmpty());
}

TEST(ServerProcessTest, APeerThatTricklesIsCutOffAtTheExchangeDeadline)
{
    ServerProcess server(ServerProcess::Options{{"--no-demo", "--timeout", "300"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const int fd = connectTo(server.port());
    QByteArray head(wire::kBanner);
    // The head claims 1000 body bytes: the frame length is 1000 + 20, for the 16-byte head and the
    // 4-byte body length.
    wire::PutInt32BE(head, 1000 + 20);
    head += QByteArray(16, '\0');
    wire::PutInt32BE(head, 1000);
    ASSERT_TRUE(sendAll(fd, head));
    // One byte per 100 ms never lets the read time-out expire; the body would take 100 s.
    int sent = 0;
    bool closed = false;
    // Each round sends one byte and then waits up to 100 ms for the server. recv returning 0 or
    // less counts as closed, and it reuses head as scratch space.
    for (; sent < 1000 && !closed; ++sent) {
        if (!sendAll(fd, "x"))
            break;
        pollfd p{fd, POLLIN, 0};
        // Data from the server (poll > 0 and recv > 0) does not count as a close.
        closed = ::poll(&p, 1, 100) > 0 && ::recv(fd, head.data(), 1, 0) <= 0;
    }
    // The loop stops when a send fails or a close is seen. Reaching all 1000 bytes would mean
    // about 100 s of trickling with no cut.
    EXPECT_TRUE(closed || sent < 1000);
    EXPECT_LT(sent, 1000);
    ::close(fd);
}

// One server is shared by every test in this suite, so each test leaves it serving, as their final
// checks confirm.
class RunningServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With a 2000 ms read time-out, the idle and stalled peers below are dropped well within
        // kDeadlineMs.
        server = new ServerProcess(ServerProcess::Options{{"--timeout", "2000"}, true, QString()});
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        // The static pointer is reset, so no later code in the process sees a deleted server.
        delete server;
        server = nullptr;
    }
    static ServerProcess *server;
    quint16 port() const { return server->port(); }
};

ServerProcess *RunningServer::server = nullptr;

TEST_F(RunningServer, MalformedFramesCloseTheConnectionWithoutAnAnswer)
{
    // The banner and a raw frame length, followed by whatever bytes the case supplies; no trailer
    // is added.
    auto frame = [](std::int32_t length, const QByteArray &rest) {
        QByteArray b(wire::kBanner);
        wire::PutInt32BE(b, length);
        return b + rest;
    };
    // A head with byte 0 set to 2 and byte 2 set to 109, zero elsewhere. The cases below vary only
    // what follows it.
    QByteArray head16(16, '\0');
    head16[0] = 2;
    head16[2] = char(109);
    // A frame length of 20 puts this 0x1234 where the trailer belongs.
    QByteArray badTrailer = head16;
    wire::PutInt32BE(badTrailer, 0x1234);
    QByteArray hugeBody = head16;
    // The frame length kMaxBody + 20 below agrees with this body length, so only the body limit
    // itself can cause the refusal. The case before it is one byte past the largest frame kMaxBody
    // allows.
    wire::PutInt32BE(hugeBody, std::int32_t(wire::kMaxBody + 1));
    QByteArray negativeBody = head16;
    wire::PutInt32BE(negativeBody, -4);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"frame shorter than a head", frame(10, head16)},
        {"negative frame length", frame(-1, head16)},
        {"frame length beyond the limit", frame(std::int32_t(wire::kMaxBody + 21), head16)},
        {"body beyond the limit", frame(std::int32_t(wire::kMaxBody + 21 - 1), hugeBody)},
        {"negative body length", frame(100, negativeBody)},
        {"wrong trailer", frame(20, badTrailer)},
        {"unknown banner", QByteArray("HELLO /TCP/1.0\r\n") + request(109, QString()).mid(16)},
        {"banner without line end", QByteArray(9000, 'M')},
        {"nothing but a line end", QByteArray("\r\n")},
    };
    // Each malformed start must end in a close with no bytes at all, not an error answer.
    for (const auto &c : cases) {
        const Received r = exchange(port(), c.bytes);
        EXPECT_TRUE(r.closed) << c.name;
        EXPECT_TRUE(r.bytes.isEmpty()) << c.name;
    }
    // The server is still serving.
    EXPECT_EQ(ask(port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
}

TEST_F(RunningServer, AClaimedBodyIsNotAllocatedBeforeItArrives)
{
    // Memory is measured before the claims; a value of 0 or less means it could not be read.
    const qint64 before = residentKb(server->pid());
    ASSERT_GT(before, 0);
    std::vector<int> fds;
    // Eight connections each announce the largest allowed body and send a little of it.
    for (int i = 0; i < 8; ++i) {
        QByteArray b(wire::kBanner);
        // Each claim announces the largest allowed body, kMaxBody, in a frame of kMaxBody + 20,
        // and then sends only 1000 of its bytes.
        wire::PutInt32BE(b, std::int32_t(wire::kMaxBody + 20));
        b += QByteArray(16, '\0');
        wire::PutInt32BE(b, std::int32_t(wire::kMaxBody));
        b += QByteArray(1000, 'x');
        const int fd = connectTo(port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, b));
        fds.push_back(fd);
    }
    // Every claim is being read (the server answers others meanwhile), yet memory stays small.
    EXPECT_EQ(ask(port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
    // Reserving every claim up front would grow memory by eight times kMaxBody. The check allows
    // 64 MiB (64 * 1024 kB) for all eight claims together.
    EXPECT_LT(residentKb(server->pid()) - before, 64 * 1024);
    for (int fd : fds) {
        // The stalled peers are dropped after the server's read time-out.
        EXPECT_TRUE(readUntilClosed(fd).closed);
        ::close(fd);
    }
}

TEST_F(RunningServer, AnIdlePeerIsDisconnected)
{
    // Three starts that never finish: nothing, a line followed by two bytes of a frame length, and
    // an HTTP request line with no blank line after it.
    for (const QByteArray &partial :
         {QByteArray(), QByteArray("MIRXO /TCP/1.0\r\n\x00\x00", 18), QByteArray("GET / HTTP/1.1\r\n")}) {
        const int fd = connectTo(port());
        ASSERT_GE(fd, 0);
        sendAll(fd, partial);
        const Received r = readUntilClosed(fd);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.bytes.isEmpty());
        ::close(fd);
    }
}

TEST_F(RunningServer, HttpGetsOnTheSamePort)
{
    // Content-Length 1 together with the ending "\r\n\r\n0" means the body is the single character
    // "0".
    const Received r = exchange(port(), "GET /QRLogin?opr=config HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n");
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.bytes.startsWith("HTTP/1.1 200 OK\r\n")) << r.bytes.constData();
    EXPECT_TRUE(r.bytes.contains("Content-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_TRUE(r.bytes.contains("Content-Length: 1\r\n"));
    EXPECT_TRUE(r.bytes.contains("Connection: close\r\n"));
    EXPECT_TRUE(r.bytes.endsWith("\r\n\r\n0"));

    const Received png = exchange(port(), "GET /static/clientLogo2.png HTTP/1.0\r\n\r\n");
    // The headers end at the first blank line. The body starts 4 bytes later, and its size must
    // equal the announced Content-Length.
    const qsizetype split = png.bytes.indexOf("\r\n\r\n");
    ASSERT_GT(split, 0);
    const QByteArray body = png.bytes.mid(split + 4);
    EXPECT_TRUE(body.startsWith("\x89PNG"));
    EXPECT_TRUE(png.bytes.left(split).contains("Content-Length: " + QByteArray::number(body.size())));

    EXPECT_TRUE(exchange(port(), "GET /nowhere HTTP/1.1\r\n\r\n").bytes.startsWith("HTTP/1.1 404 Not Found\r\n"));
    // Other methods and endless headers get no answer at all.
    EXPECT_TRUE(exchange(port(), "POST /folderadd HTTP/1.1\r\nContent-Length: 0\r\n\r\n").bytes.isEmpty());
    // 200 header lines plus the request line, answered with nothing.
    QByteArray headers = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 200; ++i)
        headers += "X-Filler: " + QByteArray::number(i) + "\r\n";
    EXPECT_TRUE(exchange(port(), headers + "\r\n").bytes.isEmpty());
}

TEST_F(RunningServer, FileChannelRefusalsTakeTheFormOfTheirKind)
{
    // Without an identity every kind is refused, each in the shape its client reads: kind 1
    // with the key after the status, kind 8 with a plain line and a number, the others with
    // the status alone; an unknown kind gets 21.
    struct Case {
        std::int32_t kind;
        QString text;
        std::int32_t status;
        qsizetype size;
    };
    // The text for result 7 in English; kind 8 carries it as UTF-8, so its byte count goes into
    // the expected size.
    const QString english = GetResultText(7, HSL_ENG);
    // Sizes are the 4-byte status plus any extras: 8 more for kind 1, and the text, 2 bytes and 8
    // bytes for kind 8. A 20-byte text would give 4 + 20 + 2 + 8 = 34.
    const Case cases[] = {
        {1, QStringLiteral("[DestOwnerId]1[/DestOwnerId]"), 7, 4 + 8},
        {2, QStringLiteral("[FileKey]1001[/FileKey]"), 7, 4},
        {3, QStringLiteral("[Key]1001[/Key]"), 7, 4},
        {5, QStringLiteral("[Key]1001[/Key][Ext]png[/Ext]"), 7, 4},
        {8, QStringLiteral("[FileKey]1001[/FileKey][language]1[/language]"), 7, 4 + english.toUtf8().size() + 2 + 8},
        {9, QString(), 21, 4},
    };
    for (const Case &c : cases) {
        // The file banner line, the kind as four big-endian bytes, then the text hex-encoded and
        // ended by "\r\n".
        QByteArray bytes("MIRXO_FILE /TCP/1.0\r\n");
        wire::PutInt32BE(bytes, c.kind);
        bytes += EncodeHexText(c.text).toLatin1() + "\r\n";
        const Received r = exchange(port(), bytes);
        EXPECT_TRUE(r.closed) << c.kind;
        // ASSERT, so a short reply stops here before the status and the text are read from it.
        ASSERT_EQ(r.bytes.size(), c.size) << c.kind;
        EXPECT_EQ(wire::GetInt32BE(r.bytes.constData()), c.status) << c.kind;
        if (c.kind == 8) {
            // mid(4, size - 14) skips the 4-byte status and drops the trailing 2 + 8 bytes,
            // leaving just the text.
            EXPECT_EQ(r.bytes.mid(4, r.bytes.size() - 14), english.toUtf8());
        }
    }
}

TEST_F(RunningServer, ParallelClientsAllGetTheirOwnAnswers)
{
    // The shared server keeps the default demo password.
    const QString token = login(port(), QStringLiteral("demo"), QStringLiteral("demo"));
    ASSERT_FALSE(token.isEmpty());
    const qint64 demo = server->idOf(QStringLiteral("user"), QStringLiteral("demo"));
    const qint64 documents = server->idOf(QStringLiteral("folder"), QStringLiteral("Documents"));
    // The reference listing is taken before any thread starts; an answer mixed up with another
    // connection's would not match it.
    const QString expected = fileList(port(), token, demo, documents);
    ASSERT_TRUE(expected.contains(QLatin1String("readme.txt")));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // (i + t) % 2 alternates listing and status requests within each thread, and the
                // threads start on different kinds. 8 threads × 25 = 200 answers, all of which
                // must match.
                if ((i + t) % 2 ? fileList(port(), token, demo, documents) == expected
                                : ask(port(), 109, QString()).text == QLatin1String("[Space]60[/Space]"))
                    ++good;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(good.load(), 200);
}

// A TLS client that verifies the server against its self-signed certificate.
class TlsClient {
public:
    // Only the certificate in files is trusted and the peer must verify against it. Security level
    // 0 keeps the client itself from ruling out the older versions that the TLS 1.1 case tries.
    explicit TlsClient(const TlsFiles &files, int maxVersion = 0)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_ctx, files.certFile.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_VERSION);
        if (maxVersion)
            SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
        SSL_CTX_set_security_level(m_ctx, 0);
    }
    ~TlsClient()
    {
        SSL_SESSION_free(m_session);
        SSL_CTX_free(m_ctx);
    }

    // One exchange; empty when the handshake fails.
    QByteArray exchange(quint16 port, const QByteArray &bytes, bool *resumed = nullptr)
    {
        const int fd = connectTo(port);
        SSL *ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        if (m_session)
            SSL_set_session(ssl, m_session);
        QByteArray out;
        if (SSL_connect(ssl) == 1) {
            SSL_write(ssl, bytes.constData(), int(bytes.size()));
            char buf[65536];
            // Reads until SSL_read returns 0 or less, which ends at the server's close or
            // shutdown.
            for (;;) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0)
                    break;
                out.append(buf, n);
            }
            if (resumed)
                *resumed = SSL_session_reused(ssl) == 1;
            // The session is taken after reading, once any post-handshake session tickets from the
            // server have been processed, and replaces the one kept before.
            SSL_SESSION_free(m_session);
            m_session = SSL_get1_session(ssl);
            // Without a close_notify of its own the client would drop the session as unusable.
            SSL_shutdown(ssl);
        }
        // The error queue is cleared on every path, so a failed handshake leaves nothing behind
        // for the next call.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        return out;
    }

private:
    SSL_CTX *m_ctx = nullptr;
    SSL_SESSION *m_session = nullptr;
};

TEST_F(RunningServer, TlsAndPlainShareThePortAndSessionsResume)
{
    // Under both TLS 1.2 and 1.3, the first exchange needs a full handshake and the next two must
    // resume it.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        TlsClient client(server->tls(), version);
        // resumed starts true, so the EXPECT_FALSE below proves exchange really wrote false.
        bool resumed = true;
        Answer a = parseAnswer(client.exchange(port(), request(109, QString()), &resumed));
        EXPECT_TRUE(a.ok) << version;
        EXPECT_EQ(a.text, QStringLiteral("[Space]60[/Space]"));
        EXPECT_FALSE(resumed);
        a = parseAnswer(client.exchange(
            port(), request(84, QStringLiteral("[Name]demo[/Name][PassWord]demo[/PassWord]")), &resumed));
        EXPECT_EQ(a.head.TranType, 86) << version;
        EXPECT_TRUE(resumed) << version;
        const QByteArray page = client.exchange(port(), "GET /QRLogin?opr=config HTTP/1.1\r\n\r\n", &resumed);
        EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_TRUE(resumed);
    }
    // Older protocol versions are refused; plain connections still work beside TLS.
    TlsClient old(server->tls(), TLS1_1_VERSION);
    EXPECT_TRUE(old.exchange(port(), request(109, QString())).isEmpty());
    EXPECT_EQ(ask(port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
}

// A TLS 1.2 peer (the server sends nothing after the handshake) that stops wherever the test
// leaves it.
class TlsPeer {
public:
    TlsPeer(quint16 port, const TlsFiles &files)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_ctx, files.certFile.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // Capped at TLS 1.2, SSL_connect completes the handshake with no data awaited from the
        // server after it.
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
        fd = connectTo(port);
        // A server that does not take part in the handshake fails the test instead of hanging it.
        timeval tv{kDeadlineMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, fd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
        // connected stays false when the handshake fails; the error queue is cleared either way.
        connected = SSL_connect(m_ssl) == 1;
        ERR_clear_error();
    }
    ~TlsPeer()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        if (fd >= 0)
            ::close(fd);
    }
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    bool send(const QByteArray &bytes)
    {
        // True only when SSL_write reports every byte written.
        return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) == bytes.size();
    }

    // Public, so tests can poll the underlying socket directly.
    int fd = -1;
    bool connected = false;

private:
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
};

// The start of a TLS ClientHello: a record header and a few bytes of the message.
const QByteArray kPartialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

// Neither closed by the server nor sent anything.
bool quietAndOpen(int fd)
{
    // A zero timeout returns at once. 0 means nothing is readable, while a close or any sent byte
    // would make the socket readable.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

TEST(ServerProcessTest, SlowPeersDoNotStarveTheOthers)
{
    // Time-outs far beyond the test's wait: the answers below come only from a server whose
    // workers the twenty stalled peers do not hold.
    ServerProcess server(
        ServerProcess::Options{{"--timeout", "600000", "--request-timeout", "600000"}, true, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    std::vector<int> raw;
    std::vector<std::unique_ptr<TlsPeer>> tls;
    // Ten plain peers stop after 18 + i bytes (18 to 27), stalling at different points of the same
    // request.
    for (int i = 0; i < 10; ++i) {
        // Plain peers part-way through a request.
        raw.push_back(connectTo(server.port()));
        ASSERT_TRUE(sendAll(raw.back(), request(109, QString()).left(18 + i)));
    }
    // Five peers stall mid-handshake and five after it with 20 bytes of a request, for twenty
    // stalled peers in all.
    for (int i = 0; i < 5; ++i) {
        // TLS peers part-way through the handshake ...
        raw.push_back(connectTo(server.port()));
        ASSERT_TRUE(sendAll(raw.back(), kPartialHello));
        // ... and after it, part-way through a request.
        tls.push_back(std::make_unique<TlsPeer>(server.port(), server.tls()));
        ASSERT_TRUE(tls.back()->connected);
        ASSERT_TRUE(tls.back()->send(request(109, QString()).left(20)));
    }
    // A plain status answer and a full TLS exchange, answered with type 80, must both get through
    // while the twenty peers wait.
    EXPECT_EQ(ask(server.port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
    TlsClient client(server.tls());
    EXPECT_EQ(parseAnswer(client.exchange(server.port(), request(22, QString()))).head.TranType, 80);
    // None of the stalled peers may have been closed or answered meanwhile.
    for (int fd : raw) {
        EXPECT_TRUE(quietAndOpen(fd));
        ::close(fd);
    }
    for (const auto &peer : tls)
        EXPECT_TRUE(quietAndOpen(peer->fd));
}

TEST(ServerProcessTest, AHandshakeOrRequestThatTakesTooLongIsClosed)
{
    // The read time-out is far beyond the test's wait: only the request time-out ends these.
    ServerProcess server(
        ServerProcess::Options{{"--no-demo", "--timeout", "600000", "--request-timeout", "1000"}, true, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Three kinds of stall: a partial hello, a TLS peer that sends nothing, and 20 bytes of a
    // plain request. All must be closed by the 1000 ms request time-out.
    const int hello = connectTo(server.port());
    ASSERT_TRUE(sendAll(hello, kPartialHello));
    TlsPeer silent(server.port(), server.tls());
    ASSERT_TRUE(silent.connected);
    const int partial = connectTo(server.port());
    ASSERT_TRUE(sendAll(partial, request(109, QString()).left(20)));
    for (int fd : {hello, silent.fd, partial})
        EXPECT_TRUE(readUntilClosed(fd).closed);
    ::close(hello);
    ::close(partial);

    // A peer that never pauses long enough for a read time-out: a body of 60000 bytes, one
    // byte per 100 ms.
    const int trickle = connectTo(server.port());
    QByteArray head(wire::kBanner);
    // The head claims 60000 body bytes; at 100 ms per byte the body would take 6000 s.
    wire::PutInt32BE(head, 60000 + 20);
    head += QByteArray(16, '\0');
    wire::PutInt32BE(head, 60000);
    ASSERT_TRUE(sendAll(trickle, head));
    QDeadlineTimer guard(kDeadlineMs);
    bool ended = false;
    while (!ended && !guard.hasExpired()) {
        pollfd p{trickle, POLLIN, 0};
        char b = 0;
        // Ends when a send fails or the server closes. The poll sets the pace of one byte per 100
        // ms, and guard bounds the test at kDeadlineMs.
        ended = !sendAll(trickle, "x") || (::poll(&p, 1, 100) > 0 && ::recv(trickle, &b, 1, 0) <= 0);
    }
    EXPECT_TRUE(ended);
    ::close(trickle);
}

TEST(ServerProcessTest, OneAddressHoldsOnlySoManyUnfinishedConnections)
{
    // --max-pending 3 allows three unfinished connections per address.
    ServerProcess server(ServerProcess::Options{
        {"--no-demo", "--timeout", "600000", "--request-timeout", "600000", "--max-pending", "3"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Connects from the given loopback address, sends a whole status request and reports whether
    // the expected answer came back.
    auto askFrom = [&](const char *source) {
        const int fd = connectFrom(source, server.port());
        sendAll(fd, request(109, QString()));
        const Answer a = parseAnswer(readUntilClosed(fd).bytes);
        ::close(fd);
        return a.text == QLatin1String("[Space]60[/Space]");
    };
    std::vector<int> held;
    // Three unfinished starts from the default address use up its allowance.
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectTo(server.port()));
        ASSERT_TRUE(sendAll(held.back(), "MIRXO"));
    }
    // A fourth unfinished start from that same address is closed with no bytes.
    const int fourth = connectTo(server.port());
    sendAll(fourth, "MIRXO");
    const Received r = readUntilClosed(fourth);
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.bytes.isEmpty());
    ::close(fourth);
    EXPECT_TRUE(askFrom("127.0.0.2")); // other addresses are served meanwhile
    for (int fd : held)
        EXPECT_TRUE(quietAndOpen(fd));
    // Once one of them goes, the address is served again.
    ::close(held.back());
    held.pop_back();
    // Retries until an answer comes, since the server may take a moment to notice the close.
    QDeadlineTimer guard(kDeadlineMs);
    bool served = false;
    while (!served && !guard.hasExpired())
        served = askFrom("127.0.0.1");
    EXPECT_TRUE(served);
    for (int fd : held)
        ::close(fd);
}

TEST(ServerProcessTest, LargeBodiesOnlyForALiveSession)
{
    // Nothing but the server's own rule may close these connections within the test's wait.
    ServerProcess server(
        ServerProcess::Options{{"--timeout", "600000", "--request-timeout", "600000"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // The login comes before the memory is measured, so its own cost is not counted.
    const QString token = login(server.port(), QStringLiteral("demo"), QStringLiteral("demo"));
    ASSERT_FALSE(token.isEmpty());
    const qint64 before = residentKb(server.pid());

    // Four peers announce 200 MiB bodies without a session and send a good part of a MiB.
    std::vector<int> fds;
    // Each peer claims 200 << 20 = 209715200 bytes and sends 256 KiB of them, without naming any
    // session.
    for (int i = 0; i < 4; ++i) {
        QByteArray b(wire::kBanner);
        wire::PutInt32BE(b, (200 << 20) + 20);
        b += QByteArray(16, '\0');
        wire::PutInt32BE(b, 200 << 20);
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, b + QByteArray(256 * 1024, 'x')); // may fail once the server has closed
        fds.push_back(fd);
    }
    // Each claim must end in a close with nothing sent back.
    for (int fd : fds) {
        const Received r = readUntilClosed(fd);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.bytes.isEmpty());
        ::close(fd);
    }
    // Growth must stay under 16 MiB, while each of the four claims was for 200 MiB.
    EXPECT_LT(residentKb(server.pid()) - before, 16 * 1024);

    // A large body is read when its start names a live session.
    const QString filler(100 * 1024, QLatin1Char('f'));
    const struct {
        const char *name;
        QString text;
        bool answered;
    } cases[] = {
        {"live session first", QStringLiteral("[EncryptCode]%1[/EncryptCode][Note]%2[/Note]").arg(token, filler), true},
        {"unknown session",
         QStringLiteral("[EncryptCode]%1[/EncryptCode][Note]%2[/Note]").arg(QString(64, QLatin1Char('0')), filler),
         false},
        {"session after the bound", QStringLiteral("[Note]%1[/Note][EncryptCode]%2[/EncryptCode]").arg(filler, token),
         false},
    };
    // Answered cases get a type 80 reply; refused cases get only a close with no bytes.
    for (const auto &c : cases) {
        const Received r = exchange(server.port(), request(92, c.text));
        EXPECT_TRUE(r.closed) << c.name;
        EXPECT_EQ(parseAnswer(r.bytes).head.TranType == 80, c.answered) << c.name;
        EXPECT_EQ(r.bytes.isEmpty(), !c.answered) << c.name;
    }
}

TEST(ServerProcessTest, RepeatedFailedLoginsWaitLongerWithoutHoldingAWorker)
{
    ServerProcess server(ServerProcess::Options{
        {"--threads", "1", "--login-delay", "250", "--login-delay-max", "2000"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString wrong = QStringLiteral("[Name]demo[/Name][PassWord]nope[/PassWord]");
    // The first two failures are answered without delay.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ask(server.port(), 84, wrong).head.TranType, 82);
    // From the third failure on, each further attempt waits twice as long as the one before:
    // the answers come no earlier than 250, 750 and 1750 ms after the third (give or take the
    // millisecond that the server's and the test's clocks each round off).
    QElapsedTimer since;
    since.start();
    EXPECT_EQ(ask(server.port(), 84, wrong).head.TranType, 82);
    // The waits double from 250 to 500 to 1000, giving totals of 250, 750 and 1750 ms. The + 1
    // allows for rounding on both clocks.
    for (const qint64 total : {250, 750, 1750}) {
        EXPECT_EQ(ask(server.port(), 84, wrong).head.TranType, 82);
        EXPECT_GE(since.elapsed() + 1, total);
    }
    // The next answer waits two seconds; the only worker serves others meanwhile.
    const int waiting = connectTo(server.port());
    ASSERT_TRUE(sendAll(waiting, request(84, wrong)));
    EXPECT_EQ(ask(server.port(), 109, QString()).text, QStringLiteral("[Space]60[/Space]"));
    // The type 109 request was answered while this attempt is still waiting.
    EXPECT_TRUE(quietAndOpen(waiting));
    EXPECT_EQ(parseAnswer(readUntilClosed(waiting).bytes).head.TranType, 82);
    ::close(waiting);
    // The right password gets in, after its wait.
    EXPECT_FALSE(login(server.port(), QStringLiteral("demo"), QStringLiteral("demo")).isEmpty());
}

TEST(ServerProcessTest, AGuesserDelaysOnlyItselfNeverTheUserElsewhere)
{
    // Long delays: the guesser's queued attempts are still unanswered when the user's login,
    // which is not delayed at all, has long come back.
    ServerProcess server(
        ServerProcess::Options{{"--login-delay", "20000", "--login-delay-max", "120000"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray wrong = request(84, QStringLiteral("[Name]demo[/Name][PassWord]nope[/PassWord]"));
    for (int i = 0; i < 3; ++i) {
        const int fd = connectFrom("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, wrong));
        EXPECT_EQ(parseAnswer(readUntilClosed(fd).bytes).head.TranType, 82);
        ::close(fd);
    }
    std::vector<int> queued;
    // Three more wrong guesses from the same address, each queued behind that delay.
    for (int i = 0; i < 3; ++i) {
        queued.push_back(connectFrom("127.0.0.1", server.port()));
        ASSERT_GE(queued.back(), 0);
        ASSERT_TRUE(sendAll(queued.back(), wrong));
    }
    // A wrong guess from another address is still checked and refused at once, and the right
    // password from there gets in while the guesser waits.
    const int other = connectFrom("127.0.0.2", server.port());
    ASSERT_GE(other, 0) << "127.0.0.2 is not usable on this machine";
    ASSERT_TRUE(sendAll(other, wrong));
    EXPECT_EQ(parseAnswer(readUntilClosed(other).bytes).head.TranType, 82);
    ::close(other);
    const int user = connectFrom("127.0.0.2", server.port());
    ASSERT_TRUE(sendAll(user, request(84, QStringLiteral("[Name]demo[/Name][PassWord]demo[/PassWord]"))));
    const Answer in = parseAnswer(readUntilClosed(user).bytes);
    ::close(user);
    EXPECT_EQ(in.head.TranType, 86);
    EXPECT_FALSE(GetTagValue(in.text, QStringLiteral("UserId")).isEmpty());
    // The queued guesses must still be unanswered and open after the other address was served.
    for (int fd : queued) {
        EXPECT_TRUE(quietAndOpen(fd));
        ::close(fd);
    }
}

TEST(ServerProcessTest, SessionsEndAfterTheirIdleTime)
{
    // Both sessions exist at the start; only the untouched one must be gone after 1500 ms.
    ServerProcess server(ServerProcess::Options{{"--session-idle", "1"}, false, QString()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString used = login(server.port(), QStringLiteral("demo"), QStringLiteral("demo"));
    const QString unused = login(server.port(), QStringLiteral("demo"), QStringLiteral("demo"));
    QElapsedTimer idle;
    idle.start();
    ASSERT_FALSE(used.isEmpty());
    ASSERT_FALSE(unused.isEmpty());
    auto accepted = [&](const QString &token) {
        return ask(server.port(), 92, QStringLiteral("[EncryptCode]%1[/EncryptCode]").arg(token)).head.TranType == 80;
    };
    // One session is used every 200 ms while the other stays untouched past the idle time.
    while (idle.elapsed() < 1500) {
        ASSERT_TRUE(accepted(used));
        ::poll(nullptr, 0, 200);
    }
    // The untouched session is refused, while the one in use is still accepted.
    EXPECT_FALSE(accepted(unused));
    EXPECT_TRUE(accepted(used));
}

} // namespace
} // namespace ov::test
