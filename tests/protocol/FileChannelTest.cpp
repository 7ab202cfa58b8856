// The client's side of the file channel against a scripted peer: the exact bytes it writes and
// what it does with the answers, including answers the reference server never gives.
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "protocol/RobotTcpClient.h"
#include "tests/protocol/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <limits>

using namespace ov;
using test::be32;
using test::be64;
using test::ScriptedPeer;

namespace {

qint64 readBe64(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<qint64>(bytes.constData() + at);
}

QByteArray pattern(qsizetype size, int seed = 1)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return b;
}

// What the client sent after its request line.
QByteArray afterRequest(const QByteArray &got)
{
    const qsizetype banner = got.indexOf("\r\n");
    const qsizetype line = got.indexOf("\r\n", banner + 2 + 4);
    return got.mid(line + 2);
}

QString requestLine(const QByteArray &got)
{
    const qsizetype banner = got.indexOf("\r\n");
    const qsizetype line = got.indexOf("\r\n", banner + 2 + 4);
    return QString::fromLatin1(got.mid(banner + 6, line - banner - 6));
}

class FileChannel : public ::testing::Test {
protected:
    std::unique_ptr<TRobotTcpClient> client(const ScriptedPeer &peer)
    {
        auto c = std::make_unique<TRobotTcpClient>(false);
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = peer.port();
        c->ReadTimeout = 10000;
        c->SetLanguage(HSL_ENG);
        c->SetUserEncryptId(QStringLiteral("tok"));
        return c;
    }
    QString local(const QString &name) const { return m_dir.filePath(name); }
    TTidyFile tidy(const QString &path) const
    {
        TTidyFile f;
        f.Path = path;
        f.Size = QFileInfo(path).size();
        return f;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FileChannel, UploadOffsetsAndTrailers)
{
    const QByteArray data = pattern(100000);
    test::WriteFileBytes(local(QStringLiteral("a.bin")), data);
    test::WriteFileBytes(local(QStringLiteral("empty.txt")), QByteArray());
    const qint64 lastEight = qFromLittleEndian<qint64>(data.constData() + 65536 - 8);
    ScriptedPeer peer({
        {be32(3) + be64(65536) + be64(lastEight) + be64(77), false, true},     // resume
        {be32(3) + be64(65536) + be64(lastEight ^ 1) + be64(78), false, true}, // proof differs
        {be32(3) + be64(200000) + be64(0) + be64(79), false, true},            // more than the file
        {be32(3) + be64(0) + be64(0) + be64(80), false, true},                 // empty file
    });
    auto c = client(peer);
    QList<qint64> progress;
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) { progress.append(done); };
    std::int64_t key = 0;
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("a.bin"))), 9), 3);
    EXPECT_EQ(key, 77);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 65536 + 32768);
    progress.clear();
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("a.bin"))), 9), 3);
    EXPECT_EQ(progress.first(), 32768);
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("a.bin"))), 9), 3);
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("empty.txt"))), 9), 3);
    EXPECT_EQ(key, 80);

    const QList<QByteArray> got = peer.received();
    ASSERT_EQ(got.size(), 4);
    const QByteArray resumed = afterRequest(got[0]);
    EXPECT_EQ(readBe64(resumed, 0), 65536);
    EXPECT_EQ(readBe64(resumed, 8), 100000 - 65536);
    EXPECT_EQ(resumed.mid(16, 100000 - 65536), data.mid(65536));
    EXPECT_EQ(resumed.right(4), be32(0xFFF0));
    const QByteArray restarted = afterRequest(got[1]);
    EXPECT_EQ(readBe64(restarted, 0), 0);
    EXPECT_EQ(restarted.mid(16, 100000), data);
    EXPECT_EQ(readBe64(afterRequest(got[2]), 0), 0);
    EXPECT_EQ(afterRequest(got[3]), be64(0) + be64(0) + be32(0xFFF0));
    // The request line is the hex-wrapped tagged text.
    const QString request = DecodeHexText(requestLine(got[0]));
    EXPECT_TRUE(request.startsWith(
        QStringLiteral("[EncryptCode]tok[/EncryptCode][DestOwnerId]5[/DestOwnerId][DestFolderId]9[/DestFolderId]")));
    EXPECT_TRUE(request.contains(QStringLiteral("[FielPrt][/FielPrt]")));
}

TEST_F(FileChannel, AFileOfOneChunkGoesWithTheRequestFromItsStart)
{
    const QByteArray data = pattern(32768, 2);
    test::WriteFileBytes(local(QStringLiteral("one.bin")), data);
    const qint64 lastEight = qFromLittleEndian<qint64>(data.constData() + 1024 - 8);
    const QString refusal = EncodeHexText(QStringLiteral("no"));
    ScriptedPeer peer({
        {be32(3) + be64(1024) + be64(lastEight) + be64(81), false, true}, // a resume offer
        {be32(100) + refusal.toLatin1() + "\r\n" + be64(0), false, true},
    });
    auto c = client(peer);
    QList<qint64> progress;
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t size, std::int64_t done) {
        progress.append(size);
        progress.append(done);
    };
    std::int64_t key = 0;
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("one.bin"))), 9), 3);
    EXPECT_EQ(key, 81);
    EXPECT_EQ(progress, (QList<qint64>{32768, 32768}));
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("one.bin"))), 9), 100);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("no"));
    EXPECT_EQ(key, 0);
    // The same bytes as a client that waited and chose to start at 0, in both cases: a peer
    // that refuses leaves them unread.
    for (const QByteArray &got : peer.received())
        EXPECT_EQ(afterRequest(got), be64(0) + be64(data.size()) + data + be32(0xFFF0));
}

TEST_F(FileChannel, BreakStillWritesTheTrailerAndRefusalsReadTheKey)
{
    test::WriteFileBytes(local(QStringLiteral("b.bin")), pattern(200000));
    const QString refusal = EncodeHexText(QStringLiteral("名字不对"));
    ScriptedPeer peer({{be32(3) + be64(0) + be64(0) + be64(5), false, true},
                       {be32(100) + refusal.toLatin1() + "\r\n" + be64(0), false, true},
                       {be32(34) + be64(0), false, true}});
    auto c = client(peer);
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        if (done >= 65536)
            c->Cancel->cancel();
    };
    std::int64_t key = -1;
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("b.bin"))), 9), 3);
    c->Cancel->reset();
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("b.bin"))), 9), 100);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("名字不对"));
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("b.bin"))), 9), 34);
    EXPECT_EQ(c->GetLastError(), GetResultText(34, HSL_ENG));
    const QByteArray stopped = afterRequest(peer.received()[0]);
    EXPECT_EQ(stopped.size(), 16 + 3 * 32768 + 4);
    EXPECT_EQ(stopped.right(4), be32(0xFFEE));

    // Nothing is sent for a missing file, a missing owner or a missing check-in file.
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("missing"))), 9), 0);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("file does not exist "));
    EXPECT_EQ(c->UploadFile(0, {}, key, tidy(local(QStringLiteral("b.bin"))), 9), 0);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("group id is 0"));
    c->Port = test::ClosedPort();
    EXPECT_EQ(c->UploadFile2(local(QStringLiteral("missing")), {}, 1), 0);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("group id is 0"));
}

TEST_F(FileChannel, DownloadGoesToAPartialNameAndResumesFromIt)
{
    const QByteArray server = pattern(100000, 3);
    const QString target = local(QStringLiteral("d.docx"));
    const QString partial = target + QStringLiteral(".ovpart");
    // Partial data of 100,000 bytes offers 99,984 and bytes 99,976..99,983; a file already under
    // the final name is not offered and stays whole until the new data is complete.
    test::WriteFileBytes(partial, server);
    test::WriteFileBytes(target, "old file");
    const QByteArray line = "45306500000000\r\n";
    ScriptedPeer peer({
        {be32(10) + line + be64(99984) + be64(16) + server.right(16) + be32(0xFFF0), false, true},
        {be32(10) + line + be64(0) + be64(11) + QByteArray("hello world") + be32(77), false, true}, // bad trailer
        {be32(10) + line + be64(0) + be64(16) + QByteArray("0123456789ABCDEF") + be32(5), false, true},
        {be32(10) + line + be64(0) + be64(0) + be32(0xFFF0), false, true},
        {be32(8), false, true},
    });
    auto c = client(peer);
    QList<qint64> progress;
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        progress.append(done);
        EXPECT_TRUE(QFileInfo::exists(partial));
    };
    DateTime when;
    EXPECT_EQ(c->DownloadFile(target, {}, 7, when), 10);
    EXPECT_EQ(test::ReadFileBytes(target), server);
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_EQ(progress, QList<qint64>{100000});
    EXPECT_EQ(when.days, 45306.5);
    EXPECT_EQ(QFileInfo(target).lastModified(), QDateTime(QDate(2024, 1, 15), QTime(12, 0)));

    // A wrong trailer is a failure: the data stays under the partial name, the file is untouched.
    EXPECT_EQ(c->DownloadFile(target, QStringLiteral("[IsReplace]True[/IsReplace]"), 7), 101);
    EXPECT_EQ(c->GetLastError(), GetResultText(101, HSL_ENG));
    EXPECT_EQ(test::ReadFileBytes(target), server);
    EXPECT_EQ(test::ReadFileBytes(partial), QByteArray("hello world"));

    // Padding count 5 cuts five bytes; a file without an extension needs no other name.
    EXPECT_EQ(c->DownloadFile(target, QStringLiteral("[IsReplace]true[/IsReplace]"), 7), 10);
    EXPECT_EQ(test::ReadFileBytes(target), QByteArray("0123456789A"));
    const QString notes = local(QStringLiteral("sub/notes"));
    EXPECT_EQ(c->DownloadFile(notes, {}, 7), 10);
    EXPECT_TRUE(QFileInfo(notes).isFile());
    EXPECT_EQ(QFileInfo(notes).size(), 0);
    EXPECT_EQ(QDir(local(QStringLiteral("sub"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("notes")});

    EXPECT_EQ(c->DownloadFile(target, {}, 7), 8);
    EXPECT_EQ(c->GetLastError(), GetResultText(8, HSL_ENG));

    const QList<QByteArray> got = peer.received();
    const QByteArray offer = afterRequest(got[0]);
    EXPECT_EQ(readBe64(offer, 0), 99984);
    EXPECT_EQ(readBe64(offer, 8), qFromLittleEndian<qint64>(server.constData() + 99976));
    EXPECT_EQ(afterRequest(got[1]), be64(0) + be64(0));
    // "hello world" is kept, but holds no whole block below its length to offer.
    EXPECT_EQ(afterRequest(got[2]), be64(0) + be64(0));
}

// Answers a download must not trust: each fails with its text and writes nothing (the file and
// the partial data stay as they were; nothing new appears).
TEST_F(FileChannel, HostileDownloadAnswersWriteNothing)
{
    const QByteArray held = pattern(100, 5); // offers 96
    const QByteArray line = "45306500000000\r\n";
    const QByteArray ok = be32(10) + line;
    struct Case {
        const char *what;
        QByteArray answer;
        std::uint8_t status;
        const char *text;
    };
    const QList<Case> cases = {
        {"start far beyond the offer", ok + be64(1LL << 40) + be64(0) + be32(0xFFF0), 2, "invalid start offset"},
        {"start beyond the offer", ok + be64(96 + 4000) + be64(3) + QByteArray("abc") + be32(0xFFF0), 2,
         "invalid start offset"},
        {"start below the offer", ok + be64(16) + be64(3) + QByteArray("abc") + be32(0xFFF0), 2,
         "invalid start offset"},
        {"negative start", ok + be64(-96) + be64(3) + QByteArray("abc") + be32(0xFFF0), 2, "invalid start offset"},
        {"negative length", ok + be64(0) + be64(-1) + be32(0xFFF0), 2, "invalid start offset"},
        {"start and length overflow", ok + be64(96) + be64(std::numeric_limits<qint64>::max() - 10), 2,
         "invalid start offset"},
        // Closed or reset, depending on whether the offer reaches the closed peer first.
        {"cut before any data", ok + be64(0) + be64(100), 2, nullptr},
    };
    for (bool withPartial : {true, false}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (withPartial ? " (with partial data)" : " (fresh)"));
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("new/f.bin"));
            if (withPartial) {
                test::WriteFileBytes(target, "the old file");
                test::WriteFileBytes(target + QStringLiteral(".ovpart"), held);
            }
            const QStringList before = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
            // Only the cut answer hangs up; the others wait for the client to go.
            ScriptedPeer peer({{k.answer, false, true, k.text == nullptr}});
            auto c = client(peer);
            EXPECT_EQ(c->DownloadFile(target, {}, 7), k.status);
            if (k.text) {
                EXPECT_TRUE(c->GetLastError().contains(QLatin1String(k.text))) << c->GetLastError().toStdString();
            }
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
            if (withPartial) {
                EXPECT_EQ(test::ReadFileBytes(target), QByteArray("the old file"));
                EXPECT_EQ(test::ReadFileBytes(target + QStringLiteral(".ovpart")), held);
                EXPECT_EQ(QDir(dir.filePath(QStringLiteral("new"))).count(), 4u); // ., .., file, partial
            }
        }
    }
    // In Chinese the same refusal is in Chinese.
    ScriptedPeer peer({{ok + be64(5) + be64(0) + be32(0xFFF0), false, true}});
    auto c = client(peer);
    c->SetLanguage(HSL_CN);
    EXPECT_EQ(c->DownloadFile(local(QStringLiteral("cn.bin")), {}, 7), 2);
    EXPECT_TRUE(c->GetLastError().contains(QStringLiteral("未写入任何数据"))) << c->GetLastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("cn.bin.ovpart"))));

    // A padding count larger than the data, and data cut short, do not make the file.
    const QString target = local(QStringLiteral("cut.bin"));
    test::WriteFileBytes(target, "the old file");
    ScriptedPeer cut({{ok + be64(0) + be64(3) + QByteArray("abc") + be32(16), false, true},
                      {ok + be64(0) + be64(40000) + pattern(33000), false, true, true}});
    c = client(cut);
    EXPECT_EQ(c->DownloadFile(target, {}, 7), 101);
    EXPECT_EQ(test::ReadFileBytes(target), QByteArray("the old file"));
    EXPECT_EQ(c->DownloadFile(target, {}, 7), 2);
    EXPECT_EQ(test::ReadFileBytes(target), QByteArray("the old file"));
    EXPECT_EQ(test::ReadFileBytes(target + QStringLiteral(".ovpart")), pattern(32768)); // kept to resume
}

// Below a download root nothing is written through a link; a link at the file's own name or at its
// partial name is refused everywhere.
TEST_F(FileChannel, DownloadsNeverFollowALink)
{
    QTemporaryDir outside;
    const QString root = local(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/real"));
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/away")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("gone.txt")), root + QStringLiteral("/real/dangling.txt")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("p")), root + QStringLiteral("/real/b.txt.ovpart")));
    const QByteArray answer =
        be32(10) + QByteArray("45306500000000\r\n") + be64(0) + be64(3) + QByteArray("abc") + be32(0xFFF0);
    ScriptedPeer peer({{answer, false, true},
                       {answer, false, true},
                       {answer, false, true},
                       {answer, false, true},
                       {answer, false, true}});
    auto c = client(peer);
    c->DownloadRoot = root;
    for (const char *path : {"away/a.txt", "away/deeper/a.txt", "real/dangling.txt", "real/b.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(c->DownloadFile(root + QLatin1Char('/') + QLatin1String(path), {}, 7), 127);
        EXPECT_TRUE(c->GetLastError().contains(QStringLiteral("symbolic link"))) << c->GetLastError().toStdString();
    }
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/real/dangling.txt")).exists()); // still dangling
    // The same file below a real folder arrives.
    c->DownloadRoot.clear();
    EXPECT_EQ(c->DownloadFile(root + QStringLiteral("/real/c.txt"), {}, 7), 10);
    EXPECT_EQ(test::ReadFileBytes(root + QStringLiteral("/real/c.txt")), QByteArray("abc"));
}

TEST_F(FileChannel, ATricklingDownloadIsStoppedOnceItFallsBehindItsPace)
{
    // 1,000 bytes a byte at a time take 10 s; the pace allows the grace of 5 s. The stopped
    // download resumes once on a new connection, where the file is gone.
    ScriptedPeer::Reply trickle{
        be32(10) + QByteArray("45306500000000\r\n") + be64(0) + be64(1000) + pattern(1000) + be32(0xFFF0), false, true};
    trickle.trickleMs = 10;
    ScriptedPeer peer({trickle, {be32(8), false, true}});
    auto c = client(peer);
    c->ReadTimeout = 1000;
    const QString target = local(QStringLiteral("slow.bin"));
    EXPECT_EQ(c->DownloadFile(target, {}, 7), 8);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(peer.received().size(), 2);
}

TEST_F(FileChannel, FailuresBecomeStatusesAndTexts)
{
    ScriptedPeer peer({{be32(10) + QByteArray("1\r\n") + be64(0) + be64(100), false, true, true}});
    auto c = client(peer);
    // The peer announces 100 bytes and closes: the connection was closed by the server.
    EXPECT_EQ(c->DownloadFile(local(QStringLiteral("x.bin")), {}, 7), 2);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("Connection closed gracefully! "));

    c->Port = test::ClosedPort();
    int socketErrors = 0;
    c->OnSocketError = [&](TRobotTcpClient *) { ++socketErrors; };
    EXPECT_EQ(c->DownloadFile(local(QStringLiteral("x.bin")), {}, 7), 2);
    // The fixed text, then the system's reason.
    EXPECT_TRUE(c->GetLastError().startsWith(
        QStringLiteral(" Server connection error while transferring file! Cannot connect to ")))
        << c->GetLastError().toStdString();
    EXPECT_EQ(socketErrors, 1);
    // The freshness check gets no answer: no date to read.
    test::WriteFileBytes(local(QStringLiteral("y.bin")), "y");
    EXPECT_EQ(c->DownloadFile2(local(QStringLiteral("y.bin")), 7), 127);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("Wrong date format"));
    c->SetLanguage(HSL_CN);
    EXPECT_EQ(c->DownloadFile(local(QStringLiteral("x.bin")), {}, 7), 2);
    EXPECT_TRUE(c->GetLastError().startsWith(QStringLiteral("传输文件中连接服务器发生错误！无法连接服务器 127.0.0.1:")))
        << c->GetLastError().toStdString();
}
