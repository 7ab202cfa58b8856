// What the reception makes of the first bytes of a connection: wait for more, hand the request
// to a worker, or close.
#include "server/Reception.h"
#include "protocol/WiTcpClient.h"

#include <gtest/gtest.h>

namespace ov::test {
namespace {

using V = Reception::Verdict;

// kLive is the only token the session check below accepts. kDead has the same length, so the two
// "large body" cases differ only in whether the session is known.
const QString kLive = QString(64, QLatin1Char('A'));
const QString kDead = QString(64, QLatin1Char('B'));

// Banner, frame length, head and body length of a frame whose body claims bodyLength bytes.
QByteArray frameStart(std::int32_t bodyLength, std::int32_t frameLength = 0)
{
    // The frame length defaults to bodyLength + 20 (16-byte head plus 4-byte body length), so
    // bodyLength 100 gives 120. A nonzero frameLength makes the two lengths disagree, and a frame
    // length of zero cannot be asked for.
    QByteArray b(wire::kBanner);
    wire::PutInt32BE(b, frameLength ? frameLength : bodyLength + 20);
    b += QByteArray(16, '\0');
    wire::PutInt32BE(b, bodyLength);
    return b;
}

// A complete request of version 2 and type 92, so only the body text differs between the cases
// built with it.
QByteArray frame(const QString &text)
{
    THeadInfo head;
    head.Version = 2;
    head.TranType = 92;
    return QByteArray(wire::kBanner) + wire::BuildFrame(head, wire::TextToBody(text));
}

// File banner, a kind of 2 as four big-endian bytes, then the line exactly as given, so a line
// without "\r\n" stays unfinished.
QByteArray fileRequest(const QByteArray &line)
{
    QByteArray b(wire::kFileBanner);
    wire::PutInt32BE(b, 2);
    return b + line;
}

TEST(ReceptionTest, RequestsAreHandedOverOnlyWhenComplete)
{
    // Both fillers are kMaxUnprovenBody long, so a body holding either one exceeds the size
    // allowed before a session is proven.
    const QByteArray big(limits::kMaxUnprovenBody, 'x');
    const QString filler(limits::kMaxUnprovenBody, QLatin1Char('f'));
    // kLive opens the body. The case below drops the last 100 bytes, yet expects Complete: a
    // proven large body is handed over before all of it has arrived.
    const QByteArray withLive =
        frame(QStringLiteral("[EncryptCode]%1[/EncryptCode][Desc]%2[/Desc]").arg(kLive, filler));
    // A request line plus kMaxHeaders header lines; with the closing blank line the case below
    // still expects Refuse.
    QByteArray headers("GET / HTTP/1.1\r\n");
    for (int i = 0; i < limits::kMaxHeaders; ++i)
        headers += "X: y\r\n";
    // Each case gives a name for the failure message, the first bytes of a connection and the
    // verdict Examine must return for them.
    const struct {
        const char *name;
        QByteArray bytes;
        V verdict;
    } cases[] = {
        {"nothing yet", QByteArray(), V::More},
        {"banner only", QByteArray(wire::kBanner), V::More},
        {"status request", frame(QString()), V::Complete},
        {"status request without its trailer", frame(QString()).chopped(1), V::More},
        {"small body", frame(QStringLiteral("[Name]x[/Name]")), V::Complete},
        {"frame shorter than a head", frameStart(-15).left(20), V::Refuse},
        {"body beyond the frame limit", frameStart(std::int32_t(wire::kMaxBody + 1)), V::Refuse},
        {"negative body", frameStart(-1, 100) + "xxxx", V::Refuse},
        // Before a session is proven a large body is refused once its start holds none.
        {"large body, start not there yet", frameStart(200 << 20) + "xx", V::More},
        {"large body without a session", frameStart(200 << 20) + big, V::Refuse},
        {"large body with a live session", withLive.left(withLive.size() - 100), V::Complete},
        {"large body with an unknown session",
         frame(QStringLiteral("[EncryptCode]%1[/EncryptCode][Desc]%2[/Desc]").arg(kDead, filler)), V::Refuse},
        {"large body naming the session too late",
         frame(QStringLiteral("[Desc]%1[/Desc][EncryptCode]%2[/EncryptCode]").arg(filler, kLive)), V::Refuse},
        {"file request", fileRequest("%_41_%\r\n"), V::Complete},
        {"file request line unfinished", fileRequest("%_41"), V::More},
        {"file request line too long", fileRequest(QByteArray(limits::kMaxFileRequestLine + 2, '4')), V::Refuse},
        {"web request", "GET /doc HTTP/1.1\r\nHost: x\r\n\r\n", V::Complete},
        {"web request without its blank line", "GET /doc HTTP/1.1\r\nHost: x\r\n", V::More},
        {"web request with too many headers", headers + "\r\n", V::Refuse},
        {"unknown banner", "HELLO\r\n", V::Refuse},
        {"banner line too long", QByteArray(limits::kMaxLine + 2, 'M'), V::Refuse},
    };
    // Only kLive passes this check, so of the large-body frames only the one naming kLive at its
    // start counts as proven.
    const Reception::SessionCheck live = [](const QString &token) { return token == kLive; };
    // Each case is examined on its own with the same check, and its name is added to the failure
    // output.
    for (const auto &c : cases)
        EXPECT_EQ(Reception::Examine(c.bytes, live), c.verdict) << c.name;
}

} // namespace
} // namespace ov::test
