/*
 * Pins the framing layer of TPipeTcpClient and TRobotTcpClient against a ScriptedPeer: the exact
 * bytes of requests, how answers are decoded, and which error text or exception each broken,
 * oversized, slow or missing answer produces. Each exchange opens its own connection and sends
 * kBanner before the frame. The peer answers connections with its replies in list order, so the
 * calls in a test must follow that order, and received() returns one capture per connection. The
 * reason for a failure lands in GetLastError in the client's language.
 */
#include "protocol/RobotTcpClient.h"
#include "protocol/WiTcpClient.h"
#include "tests/protocol/ScriptedPeer.h"

#include "foundation/Errors.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ov;
using test::AnswerFrame;
using test::ScriptedPeer;

namespace {

// Spaces are removed so frames can be written as groups of four bytes.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

QByteArray utf16(const QString &s)
{
    return wire::TextToBody(s);
}

// The time-out is five seconds by default; the failure tests pass 300 ms so that a silent peer
// ends quickly.
template <typename Client> void aim(Client &c, const ScriptedPeer &peer, int timeoutMs = 5000)
{
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = peer.port();
    c.ReadTimeout = timeoutMs;
}

// Sent first on every connection; tests strip its length before handing the rest to ParseFrame.
const QByteArray kBanner("MIRXO /TCP/1.0\r\n");

} // namespace

TEST(Framing, RequestBytesWithAndWithoutBody)
{
    ScriptedPeer peer({{AnswerFrame(80, {})}, {AnswerFrame(80, {})}});
    TPipeTcpClient c;
    aim(c, peer);
    // The post sends a frame with type 68 and no body. The text exchange that follows sends type
    // 33 with "ab" as its body.
    ASSERT_TRUE(c.Tcp_Post(68, 0x01020304, -2));
    QString answer;
    ASSERT_TRUE(c.Tcp_GetText(33, QStringLiteral("ab"), answer));
    const QList<QByteArray> got = peer.received();
    ASSERT_EQ(got.size(), 2); // one connection per exchange, each with its banner
    EXPECT_EQ(got[0], kBanner + hex("00000014 02004400 04030201 FEFFFFFF 00000000 0000FFEE"));
    // The integers keep their values; the body gets its own length field.
    EXPECT_EQ(got[1], kBanner + hex("00000018 02002100 04030201 FEFFFFFF 00000000 00000004 61006200 0000FFEE"));
    // Both exchanges leave nothing queued in the send stream.
    EXPECT_EQ(c.SendStream().size(), 0);
}

TEST(Framing, AnswerHandling)
{
    // A five-byte body, one byte past whole UTF-16 units: the stray byte is dropped and the text
    // reads "ab".
    QByteArray odd = AnswerFrame(80, QByteArray("a\0b\0c", 5));
    ScriptedPeer peer({{AnswerFrame(80, {})},
                       {AnswerFrame(80, utf16(QStringLiteral("文本")), 0, false)},
                       {odd},
                       {AnswerFrame(80, utf16(QStringLiteral("ok")))}});
    TPipeTcpClient c;
    aim(c, peer);
    // Starting from "stale" shows that an empty answer overwrites the text rather than leaving it.
    QString text = QStringLiteral("stale");
    ASSERT_TRUE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(text, QString());
    EXPECT_EQ(c.ReceiveHead.TranType, 80);

    // This frame is built with AnswerFrame's last argument false. The call still succeeds and
    // yields the text, yet GetLastError reports a transmission error.
    ASSERT_TRUE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(text, QStringLiteral("文本"));
    EXPECT_EQ(c.GetLastError(), QStringLiteral("An error occurred during transmission"));

    ASSERT_TRUE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(text, QStringLiteral("ab"));

    // A good exchange leaves the older error text in place.
    ASSERT_TRUE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(text, QStringLiteral("ok"));
    EXPECT_EQ(c.GetLastError(), QStringLiteral("An error occurred during transmission"));
}

TEST(Framing, FailuresOfThePeer)
{
    QByteArray huge = hex("00000030 02005000 00000000 00000000 00000000 7FFFFFFF");
    QByteArray negative = hex("00000030 02005000 00000000 00000000 00000000 FFFFFFF0");
    QByteArray truncated = AnswerFrame(80, utf16(QStringLiteral("hello"))).left(30);
    // A frame length below the head and trailer: no answer, not an empty one.
    QByteArray shortFrame = hex("FFFFFFFF 02005000 00000000 00000000 00000000 0000FFEE");
    // Six replies for six calls: silence, an announced length too large, a negative one, a frame
    // cut off after 30 bytes, bytes that are no frame, and a frame length of -1.
    ScriptedPeer peer({{{}, true}, {huge}, {negative}, {truncated}, {QByteArray("garbage")}, {shortFrame}});
    TPipeTcpClient c;
    aim(c, peer, 300);
    QString text;
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(c.GetLastError(), QStringLiteral("Read timed out."));
    // After the time-out no answer head was read, so TranType stays 0.
    EXPECT_EQ(c.ReceiveHead.TranType, 0);

    // Back to five seconds, so the later failures show their own texts instead of a time-out.
    c.ReadTimeout = 5000;
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_TRUE(c.GetLastError().contains(QStringLiteral("refused"))) << c.GetLastError().toStdString();
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_TRUE(c.GetLastError().contains(QStringLiteral("refused")));
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(c.GetLastError(), QStringLiteral("Connection Closed Gracefully."));
    // The garbage reply fails and leaves the text empty.
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(text, QString());
    EXPECT_FALSE(c.Tcp_GetText(65, 0, 0, text));
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The server sent a frame length of -1, which is refused"));
    // Every failure still used up one connection of the peer.
    EXPECT_EQ(peer.received().size(), 6);
}

TEST(Framing, AnAnswerMayBeOnlyAsLargeAsItsKind)
{
    // 64 MiB + 1 announced: too much for a folder's list, refused before anything is read; the
    // list of a batch task may be that large, so it is read until the peer hangs up.
    QByteArray announced = hex("04000015 02005000 00000000 00000000 00000000 04000001");
    // The third reply closes the connection after the announced head, so the batch-task list,
    // which reads on, ends in a closed connection.
    ScriptedPeer::Reply hangUp{announced};
    hangUp.hangUp = true;
    ScriptedPeer peer({{announced}, {announced}, hangUp});
    TRobotTcpClient c;
    aim(c, peer);
    QString text;
    // LoadFolderFiles raises NetworkError and puts the refusal text in GetLastError.
    EXPECT_THROW(c.LoadFolderFiles(1, text, 2), NetworkError);
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The server announced an answer of 67108865 bytes, which is refused"));
    // Any other answer is bounded at 1 MiB.
    EXPECT_THROW(c.GetResourceInfo(5), NetworkError);
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The server announced an answer of 67108865 bytes, which is refused"));
    QString files, summary, folders, error;
    // GetDownloadFiles accepts the length and reads until the hang-up, which surfaces as
    // ConnectionClosedError.
    EXPECT_THROW(c.GetDownloadFiles(QString(), files, summary, folders, error), ConnectionClosedError);
    EXPECT_EQ(peer.received().size(), 3);
}

TEST(Framing, ATricklingAnswerIsStoppedOnceItFallsBehindItsPace)
{
    // Every byte comes well within the read time-out; only the pace of the answer stops the
    // long one (16 s of trickle against a grace of 5 s). A short answer trickled in passes.
    ScriptedPeer::Reply quick{AnswerFrame(80, {})};
    // With trickleMs set, the peer sends slowly; the empty answer is short enough to pass.
    quick.trickleMs = 10;
    ScriptedPeer::Reply endless{AnswerFrame(80, utf16(QString(400, QLatin1Char('x'))))};
    endless.trickleMs = 20;
    ScriptedPeer peer({quick, endless, endless});
    TRobotTcpClient c;
    aim(c, peer, 300);
    QString text;
    EXPECT_TRUE(c.Tcp_GetText(1, 0, 0, text)) << c.GetLastError().toStdString();

    // Tcp_GetText reports the slow answer as a failure with the pace text naming host and port.
    EXPECT_FALSE(c.Tcp_GetText(1, 0, 0, text));
    EXPECT_EQ(c.GetLastError(),
              QStringLiteral("The answer from 127.0.0.1:%1 arrived too slowly and was stopped.").arg(peer.port()));
    // The direct exchanges of ovc raise it as a time-out.
    EXPECT_THROW(c.GetOrgStructure(text), DeadlineError);
    // LastFailure records the kind as TimedOut.
    EXPECT_EQ(c.LastFailure(), NetFailure::TimedOut);
    EXPECT_EQ(peer.received().size(), 3);
}

TEST(Framing, AStatusOrInformationTheClientCannotUseStillSaysWhatFailed)
{
    ScriptedPeer peer({{AnswerFrame(80, {})}});
    TRobotTcpClient c;
    aim(c, peer);
    c.SetLanguage(HSL_ENG);
    // An unknown status gets a generic text in the current language rather than an empty one.
    EXPECT_EQ(c.GetDesc(200),
              QStringLiteral("The server answered with the status 200, which this client does not know"));
    // The empty answer gives an empty result plus a text naming key 42.
    EXPECT_TRUE(c.GetResourceInfo(42).isEmpty());
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The server sent no information about the file 42"));
    c.SetLanguage(HSL_CN);
    EXPECT_EQ(c.GetDesc(200), QStringLiteral("服务器返回了本客户端不认识的状态 200"));
}

TEST(Framing, UnreachableServer)
{
    // Whatever the operation answers, the reason is in GetLastError, in the client's language;
    // a raising operation raises the same text. Each call gets a fresh client.
    struct Case {
        THS_Language language;
        const char *lead;
    };
    const quint16 port = test::ClosedPort();
    for (const Case &l : {Case{HSL_ENG, "Cannot connect to 127.0.0.1:"}, Case{HSL_CN, "无法连接服务器 127.0.0.1:"}}) {
        SCOPED_TRACE(l.lead);
        // fresh() replaces c on each call, so reasonKept reads the error of the client just used.
        std::unique_ptr<TRobotTcpClient> c;
        const auto fresh = [&] {
            c = std::make_unique<TRobotTcpClient>();
            c->Host = QStringLiteral("127.0.0.1");
            c->Port = port;
            c->SetLanguage(l.language);
            return c.get();
        };
        const auto reasonKept = [&] { return c->GetLastError().startsWith(QString::fromUtf8(l.lead)); };
        // Each operation has its own failure value: 20 for GetServerStatus, 200 for
        // GetMaxFileSize, false for the two connection tests, and 0 for GetUserMsg, LockFile and
        // Login.
        EXPECT_EQ(fresh()->GetServerStatus(), 20);
        EXPECT_TRUE(reasonKept()) << c->GetLastError().toStdString();
        // The system's reason in the client's language too.
        if (l.language == HSL_CN) {
            EXPECT_TRUE(c->GetLastError().endsWith(QStringLiteral("：连接被拒绝"))) << c->GetLastError().toStdString();
        }
        EXPECT_EQ(fresh()->GetMaxFileSize(), 200);
        EXPECT_TRUE(reasonKept());
        EXPECT_FALSE(fresh()->IP_Test());
        EXPECT_TRUE(reasonKept());
        EXPECT_FALSE(fresh()->ApiConnectTest());
        EXPECT_TRUE(reasonKept());
        QString text;
        // GetOrgStructure raises a SocketError whose text equals GetLastError.
        try {
            fresh()->GetOrgStructure(text);
            ADD_FAILURE() << "no error raised";
        } catch (const SocketError &e) {
            EXPECT_EQ(e.text(), c->GetLastError());
            EXPECT_TRUE(reasonKept()) << e.what();
        }
        EXPECT_EQ(fresh()->GetUserMsg(QStringLiteral("u"), text), 0);
        EXPECT_TRUE(reasonKept());
        EXPECT_EQ(fresh()->LockFile(1), 0);
        EXPECT_TRUE(reasonKept()) << c->GetLastError().toStdString();
        // GetLastModifyTime raises ConversionError here, not a socket error, and its reason is not
        // checked.
        EXPECT_THROW(fresh()->GetLastModifyTime(1), ConversionError);
        QString name, id;
        int id2 = -1;
        EXPECT_EQ(fresh()->Login(QStringLiteral("a"), QStringLiteral("b"), {}, {}, {}, name, id, id2), 0);
        EXPECT_TRUE(reasonKept()) << c->GetLastError().toStdString();
    }
}

TEST(Catalogue, RequestTextsAndAnswerRules)
{
    ScriptedPeer peer({
        {AnswerFrame(60, utf16(QStringLiteral("name.doc")))},
        {AnswerFrame(80, utf16(QStringLiteral("[Count]2[/Count][Type0]x[/Type0]")))},
        {AnswerFrame(80, utf16(QStringLiteral("14")))},
        {AnswerFrame(80, utf16(QStringLiteral("1")))},
        {AnswerFrame(80, utf16(QStringLiteral("")))},
        {AnswerFrame(82, utf16(QStringLiteral("密码错误")))},
        {AnswerFrame(86, utf16(QStringLiteral("[UserName]Demo[/UserName][UserId]tok[/UserId][UserId2]7[/UserId2]")))},
    });
    TRobotTcpClient c;
    aim(c, peer);
    c.SetLanguage(HSL_ENG);
    QString text;
    // Before an identity is set, requests start directly with their own items.
    EXPECT_EQ(c.GetFileName(text, 5), 60);
    EXPECT_EQ(text, QStringLiteral("name.doc"));
    // A fresh object repeats type 0; unreadable codes count as 1.
    EXPECT_EQ(c.GetFileType(), (QList<std::uint32_t>{1, 1}));
    EXPECT_EQ(c.LockFile(9), 14);
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The file has been locked."));
    // An empty identity, unlike none, still puts an empty EncryptCode tag in the body, as body 3
    // shows.
    c.SetUserEncryptId(QString());
    // The answer 1 is returned as it is and leaves the locked text from LockFile in GetLastError.
    EXPECT_EQ(c.UnLockFile(true, 9), 1);
    EXPECT_EQ(c.GetLastError(), QStringLiteral("The file has been locked."));
    c.SetUserEncryptId(QStringLiteral("tok"));
    // Only the request body of GetNewVer is checked; the extra text goes after the IsIncludeSub
    // item.
    c.GetNewVer(3, 44, false, QStringLiteral("[X]1[/X]"));
    QString name, id;
    int id2 = 0;
    // The body of the 82 answer becomes the error text verbatim, in whatever language the server
    // used.
    EXPECT_EQ(c.Login(QStringLiteral("demo"), QStringLiteral("pw"), QStringLiteral("M"), QStringLiteral("h"),
                      QStringLiteral("8088"), name, id, id2),
              82);
    EXPECT_EQ(c.GetLastError(), QStringLiteral("密码错误"));
    // An 86 answer fills name, id and id2 from the tagged body, with id2 read as a number.
    EXPECT_EQ(c.Login(QStringLiteral("demo"), QStringLiteral("pw"), QStringLiteral("M"), QStringLiteral("h"),
                      QStringLiteral("8088"), name, id, id2),
              86);
    EXPECT_EQ(name, QStringLiteral("Demo"));
    EXPECT_EQ(id, QStringLiteral("tok"));
    EXPECT_EQ(id2, 7);

    const QList<QByteArray> got = peer.received();
    ASSERT_EQ(got.size(), 7);
    // Both lambdas skip kBanner before parsing the captured request.
    auto body = [&](int i) { return wire::BodyToText(wire::ParseFrame(got[i].mid(kBanner.size())).body); };
    auto type = [&](int i) { return int(wire::ParseFrame(got[i].mid(kBanner.size())).head.TranType); };
    EXPECT_EQ(body(0), QStringLiteral("[Key]5[/Key]"));
    EXPECT_EQ(type(1), 72); // the previous request's type
    EXPECT_EQ(body(1), QString());
    EXPECT_EQ(body(2), QStringLiteral("[FileKey]9[/FileKey]"));
    EXPECT_EQ(body(3), QStringLiteral("[EncryptCode][/EncryptCode][FileKey]9[/FileKey][IsCancel]True[/IsCancel]"));
    EXPECT_EQ(body(4), QStringLiteral("[EncryptCode]tok[/EncryptCode][OwnerId]3[/OwnerId][FolderId]44[/FolderID]"
                                      "[IsIncludeSub]False[/IsIncludeSub][X]1[/X]"));
    EXPECT_EQ(type(5), 84);
    // The login body carries no EncryptCode even though an identity is set.
    EXPECT_EQ(body(5), QStringLiteral("[Name]demo[/Name][PassWord]pw[/PassWord][Mac]M[/Mac][BindingIp]h[/BindingIp]"
                                      "[BindingPort]8088[/BindingPort]"));
}

TEST(Framing, ChineseWindowsGetChineseNetworkTexts)
{
    struct Case {
        const char *english;
        const char *chinese;
    };
    // Each English text is mapped by its pattern: numbers, host and port and URLs stay as they
    // are, and the system's reason is translated too. In English the text passes through
    // unchanged.
    for (const Case &c : {
             Case{"The server announced an answer of 99999999 bytes, which is refused",
                  "服务器声明的应答长度为 99999999 字节，已拒收"},
             Case{"The web server at h:443 redirected to http://x/, which is refused",
                  "网页服务器 h:443 转向 http://x/，已拒绝"},
             Case{"The answer from h:80 is larger than 1024 bytes and was refused",
                  "来自 h:80 的应答超过 1024 字节，已拒收"},
             Case{"TLS set-up failed: check the CA file and the pinned fingerprint in the configuration",
                  "TLS设置失败：请检查配置中的CA文件和证书指纹"},
             Case{"Connection to h:1 lost: Connection reset by peer", "与服务器 h:1 的连接中断：连接被对方重置"},
             Case{"The server sent a frame length of -1, which is refused", "服务器发送的帧长度为 -1，已拒收"},
             Case{"The answer from h:80 arrived too slowly and was stopped.", "来自 h:80 的应答传输过慢，已停止。"},
         }) {
        const NetworkError error{QString::fromUtf8(c.english)};
        EXPECT_EQ(NetworkErrorText(error, HSL_CN), QString::fromUtf8(c.chinese)) << c.english;
        EXPECT_EQ(NetworkErrorText(error, HSL_ENG), QString::fromUtf8(c.english));
    }
}
