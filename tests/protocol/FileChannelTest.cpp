// The client's side of the file channel against a scripted peer: the exact bytes it writes and
// what it does with the answers, including answers the reference server never gives.
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "protocol/RobotTcpClient.h"
#include "tests/protocol/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace ov;
using test::ScriptedPeer;

namespace {

QByteArray be32(qint32 v)
{
    char b[4];
    qToBigEndian<qint32>(v, b);
    return QByteArray(b, 4);
}

QByteArray be64(qint64 v)
{
    char b[8];
    qToBigEndian<qint64>(v, b);
    return QByteArray(b, 8);
}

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
    EXPECT_TRUE(request.startsWith(QStringLiteral("[EncryptCode]tok[/EncryptCode][DestOwnerId]5[/DestOwnerId][DestFolderId]9[/DestFolderId]")));
    EXPECT_TRUE(request.contains(QStringLiteral("[FielPrt][/FielPrt]")));
}

TEST_F(FileChannel, BreakStillWritesTheTrailerAndRefusalsReadTheKey)
{
    test::WriteFileBytes(local(QStringLiteral("b.bin")), pattern(200000));
    const QString refusal = EncodeHexText(QStringLiteral("名字不对"));
    ScriptedPeer peer({{be32(3) + be64(0) + be64(0) + be64(5), false, true},
                       {be32(100) + refusal.toLatin1() + "\r\n" + be64(0), false, true},
                       {be32(34) + be64(0), false, true}});
    auto c = client(peer);
    std::int32_t stop = 0;
    c->PIsBreak = &stop;
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        if (done >= 65536)
            stop = 1;
    };
    std::int64_t key = -1;
    EXPECT_EQ(c->UploadFile(5, {}, key, tidy(local(QStringLiteral("b.bin"))), 9), 3);
    stop = 0;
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

TEST_F(FileChannel, DownloadResumeOfferBackupsAndTrailers)
{
    const QByteArray server = pattern(100000, 3);
    const QString target = local(QStringLiteral("d.docx"));
    // A partial copy of 100,000 bytes offers 99,984 and bytes 99,976..99,983.
    test::WriteFileBytes(target, server);
    const QByteArray line = "45306500000000\r\n";
    ScriptedPeer peer({
        {be32(10) + line + be64(99984) + be64(16) + server.right(16) + be64(0xFFF0), false, true},
        {be32(10) + line + be64(0) + be64(11) + QByteArray("hello world") + be64(77), false, true}, // bad trailer
        {be32(10) + line + be64(0) + be64(16) + QByteArray("0123456789ABCDEF") + be64(5), false, true},
        {be32(8), false, true},
    });
    auto c = client(peer);
    DateTime when;
    EXPECT_EQ(c->DownloadFile(target, {}, 7, when), 10);
    EXPECT_EQ(test::ReadFileBytes(target), server);
    EXPECT_EQ(when.days, 45306.5);
    EXPECT_EQ(QFileInfo(target).lastModified(), QDateTime(QDate(2024, 1, 15), QTime(12, 0)));

    // A wrong trailer is a failure: the new partial data and the backup of the old file stay.
    EXPECT_EQ(c->DownloadFile(target, QStringLiteral("[IsReplace]True[/IsReplace]"), 7), 101);
    EXPECT_EQ(c->GetLastError(), GetResultText(101, HSL_ENG));
    QStringList backups = QDir(m_dir.path()).entryList({QStringLiteral("d.docx_*.bak")});
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(test::ReadFileBytes(m_dir.filePath(backups[0])), server);
    QFile::remove(m_dir.filePath(backups[0]));

    // Padding count 5 cuts five bytes; the backup goes after a good trailer.
    EXPECT_EQ(c->DownloadFile(target, QStringLiteral("[IsReplace]true[/IsReplace]"), 7), 10);
    EXPECT_EQ(test::ReadFileBytes(target), QByteArray("0123456789A"));
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("d.docx_*.bak")}).isEmpty());

    EXPECT_EQ(c->DownloadFile(target, {}, 7), 8);
    EXPECT_EQ(c->GetLastError(), GetResultText(8, HSL_ENG));

    const QList<QByteArray> got = peer.received();
    const QByteArray offer = afterRequest(got[0]);
    EXPECT_EQ(readBe64(offer, 0), 99984);
    EXPECT_EQ(readBe64(offer, 8), qFromLittleEndian<qint64>(server.constData() + 99976));
    EXPECT_EQ(afterRequest(got[1]), be64(0) + be64(0));
}

TEST_F(FileChannel, DownloadIntoANameWithoutExtension)
{
    ScriptedPeer peer({{be32(10) + QByteArray("45306500000000\r\n") + be64(0) + be64(3) + QByteArray("abc") + be64(0xFFF0),
                        false, true}});
    auto c = client(peer);
    const QString target = local(QStringLiteral("sub/notes"));
    QList<qint64> progress;
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        progress.append(done);
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".tmp")));
    };
    EXPECT_EQ(c->DownloadFile(target, {}, 7), 10);
    EXPECT_EQ(test::ReadFileBytes(target), QByteArray("abc"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmp")));
    EXPECT_EQ(progress, QList<qint64>{3});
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
    EXPECT_EQ(c->GetLastError(), QStringLiteral(" Server connection error while transferring file!"));
    EXPECT_EQ(socketErrors, 1);
    // The freshness check gets no answer: no date to read.
    test::WriteFileBytes(local(QStringLiteral("y.bin")), "y");
    EXPECT_EQ(c->DownloadFile2(local(QStringLiteral("y.bin")), 7), 127);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("Wrong date format"));
    c->SetLanguage(HSL_CN);
    EXPECT_EQ(c->DownloadFile(local(QStringLiteral("x.bin")), {}, 7), 2);
    EXPECT_EQ(c->GetLastError(), QStringLiteral("传输文件中连接服务器发生错误！"));
}
