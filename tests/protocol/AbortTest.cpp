// A stop from another thread ends a transfer that waits for a silent server at once, however
// long the read time-out is.
#include "protocol/RobotTcpClient.h"
#include "tests/protocol/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace ov {
namespace {

using test::be32;
using test::be64;
using test::ScriptedPeer;

struct StallCase {
    const char *name;
    QByteArray sent; // what comes before the silence
};

TEST(Abort, AStopFromAnotherThreadEndsAStalledDownloadAtOnce)
{
    const StallCase cases[] = {
        {"before the answer", {}},
        {"in the middle of the data",
         be32(10) + "638000000000000000\r\n" + be64(0) + be64(100000) + QByteArray(1000, 'x')},
    };
    QTemporaryDir dir;
    for (const StallCase &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = std::make_unique<TRobotTcpClient>(false);
        c->Host = QStringLiteral("127.0.0.1");
        c->ReadTimeout = 600000;
        c->SetLanguage(HSL_ENG);
        const QString target = dir.filePath(QStringLiteral("f.bin"));
        std::future<std::uint8_t> done;
        ScriptedPeer::Reply reply;
        reply.bytes = k.sent;
        reply.fileChannel = true;
        std::shared_ptr<CancelToken> token = c->Cancel;
        // Declared last, so that a failing case still lets the client go (the peer closes).
        ScriptedPeer peer({reply}, [token] { token->cancel(); });
        c->Port = peer.port();
        done = std::async(std::launch::async, [&] { return c->DownloadFile(target, {}, 7); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop did not end the wait";
        EXPECT_EQ(done.get(), 2);
        EXPECT_TRUE(c->GetLastError().contains(QStringLiteral("interrupted"))) << c->GetLastError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

// abort() may come at any time: before the connection, while none is open, and after it ended.
TEST(Abort, AnAbortBeforeConnectingOrAfterClosingIsSafe)
{
    NetStream early;
    early.abort();
    EXPECT_THROW(early.connectTo(QStringLiteral("127.0.0.1"), test::ClosedPort(), 600000, false), CancelledError);
    early.close();
    early.abort();
    EXPECT_FALSE(early.isOpen());

    ScriptedPeer::Reply silent;
    silent.silent = true;
    ScriptedPeer peer({silent});
    NetStream s;
    s.connectTo(QStringLiteral("127.0.0.1"), peer.port(), 600000, false);
    s.writeAll(QByteArray(wire::kBanner) + wire::BuildFrame(THeadInfo{}, {}));
    std::thread other([&] { s.abort(); });
    other.join();
    char b;
    EXPECT_THROW(s.readExact(&b, 1), CancelledError);
    s.close();
    s.abort();
}

} // namespace
} // namespace ov
