// Reading lines and numbers from the stream's buffer, and connections made ahead.
#include "protocol/ConnectAhead.h"
#include "protocol/NetStream.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a condition, with a deadline only against hangs.
template <class F> bool eventually(F condition)
{
    const auto hang = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > hang)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's pace; the deadline ends a hang
    }
    return true;
}

QByteArray be32(std::int32_t v)
{
    QByteArray b(4, 0);
    qToBigEndian<qint32>(v, b.data());
    return b;
}

QByteArray be64(std::int64_t v)
{
    QByteArray b(8, 0);
    qToBigEndian<qint64>(v, b.data());
    return b;
}

// Writes each piece only once the reader has taken every byte before it, so that each piece
// comes in a receive of its own and every item is split where the pieces say.
void feedInPieces(int writer, int reader, const std::vector<QByteArray> &pieces)
{
    for (const QByteArray &p : pieces) {
        ASSERT_EQ(::write(writer, p.constData(), size_t(p.size())), p.size());
        ASSERT_TRUE(eventually([&] {
            int queued = 0;
            return ::ioctl(reader, FIONREAD, &queued) == 0 && queued == 0;
        }));
    }
}

} // namespace

TEST(BufferedReading, ItemsSplitAcrossPacketsComeWhole)
{
    const QByteArray all = QByteArray("HELLO\r\n") + be32(-2) + be64(0x0102030405060708LL) + QByteArray("%_61_%\r\n") +
                           QByteArray("data!") + QByteArray("x\ny\r\n");
    // Cuts inside the CR LF, inside each number, inside a line, inside the data.
    const std::vector<QByteArray> pieces{all.mid(0, 6),  all.mid(6, 3),  all.mid(9, 4),  all.mid(13, 6),
                                         all.mid(19, 6), all.mid(25, 4), all.mid(29, 3), all.mid(32)};
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NetStream s;
    s.adoptSocket(fds[0], 10000);
    std::thread feeder([&] { feedInPieces(fds[1], fds[0], pieces); });
    EXPECT_EQ(s.readLine(), QByteArray("HELLO\r\n"));
    EXPECT_EQ(s.readInt32BE(), -2);
    EXPECT_EQ(s.readInt64BE(), 0x0102030405060708LL);
    EXPECT_EQ(s.readTextLine(100), QStringLiteral("%_61_%"));
    char data[5];
    s.readExact(data, 5);
    EXPECT_EQ(QByteArray(data, 5), QByteArray("data!"));
    // A text line ends at LF alone; the line reader of frames waits for CR LF.
    EXPECT_EQ(s.readTextLine(100), QStringLiteral("x"));
    EXPECT_EQ(s.readLine(), QByteArray("y\r\n"));
    feeder.join();
    ::close(fds[1]);
    EXPECT_THROW(s.readExact(data, 1), ConnectionClosedError);
}

TEST(BufferedReading, LengthBoundsHoldOverTheBuffer)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NetStream s;
    s.adoptSocket(fds[0], 10000);
    const QByteArray bytes = QByteArray("abcdefgh\r\n") + QByteArray("0123456789") + QByteArray("\n");
    ASSERT_EQ(::write(fds[1], bytes.constData(), size_t(bytes.size())), bytes.size());
    // The frame line reader stops at its bound and leaves the rest for the next read.
    EXPECT_EQ(s.readLine(4), QByteArray("abcd"));
    EXPECT_EQ(s.readLine(), QByteArray("efgh\r\n"));
    EXPECT_THROW(s.readTextLine(9), NetworkError);
    ::close(fds[1]);
}

namespace {

// Accepts every connection and keeps it, to see what each one carried.
class Listener {
public:
    Listener() : m_listen(test::ListenLoopback(m_port, 64))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = test::AcceptWithin(m_listen, 20);
                if (fd >= 0) {
                    std::lock_guard lock(m_lock);
                    m_fds.push_back(fd);
                }
            }
        });
    }
    ~Listener()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    std::vector<int> fds()
    {
        std::lock_guard lock(m_lock);
        return m_fds;
    }
    // What is waiting on the connection now, and whether it was closed after it.
    static QByteArray pending(int fd, bool &closed)
    {
        QByteArray got;
        closed = false;
        char b[256];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return got;
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) {
                closed = true;
                return got;
            }
            got.append(b, int(n));
        }
    }

private:
    quint16 m_port = 0;
    int m_listen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<int> m_fds;
};

ConnectAhead::Target at(quint16 port)
{
    ConnectAhead::Target t;
    t.host = QStringLiteral("127.0.0.1");
    t.port = port;
    t.timeoutMs = 10000;
    return t;
}

} // namespace

// The pool keeps no more than its bound ready, hands each connection out once, never a used one,
// makes a new one for each taken, and closes what it still holds when it goes.
TEST(ConnectAhead, BoundedEachConnectionUsedOnceNoneLeft)
{
    Listener server;
    {
        ConnectAhead ahead(at(server.port()), 3);
        EXPECT_FALSE(ahead.readyCount());
        ahead.setWanted(10);
        ASSERT_TRUE(eventually([&] { return ahead.readyCount() == 3 && server.fds().size() >= 3; }));
        EXPECT_EQ(ahead.connectingCount(), 0);

        for (char c : {'a', 'b', 'c', 'd', 'e'}) {
            NetStream s;
            ASSERT_TRUE(eventually([&] { return ahead.take(s); })) << c;
            ASSERT_TRUE(s.isOpen());
            s.writeAll(&c, 1);
        } // each closed after its use
        ASSERT_TRUE(eventually([&] { return ahead.readyCount() == 3; }));
        // The listener accepts a connection a moment after the client sees it made.
        // Under load a ready connection may grow stale (2 s) and be replaced: at least eight.
        EXPECT_TRUE(eventually([&] { return server.fds().size() >= 8u; })) << server.fds().size();
        EXPECT_EQ(ahead.failures(), 0);
    }
    // Five connections carried one byte each; the three never taken were closed unused.
    int used = 0, unused = 0;
    QByteArray all;
    for (int fd : server.fds()) {
        bool closed = false;
        QByteArray got;
        ASSERT_TRUE(eventually([&] {
            got += Listener::pending(fd, closed);
            return closed;
        }));
        EXPECT_LE(got.size(), 1);
        (got.isEmpty() ? unused : used)++;
        all += got;
    }
    EXPECT_EQ(used, 5);
    EXPECT_GE(unused, 3);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, QByteArray("abcde"));
}

TEST(ConnectAhead, ConnectionClosedByTheServerIsNotHandedOut)
{
    Listener server;
    ConnectAhead ahead(at(server.port()), 1);
    ahead.setWanted(1);
    ASSERT_TRUE(eventually([&] { return ahead.readyCount() == 1 && server.fds().size() == 1; }));
    ::shutdown(server.fds()[0], SHUT_RDWR);
    NetStream s;
    EXPECT_FALSE(ahead.take(s));
    EXPECT_FALSE(s.isOpen());
    // Its place is taken by a new one.
    ASSERT_TRUE(eventually([&] { return ahead.take(s); }));
    // (and, while it is not taken, perhaps by more: the pool keeps one ready)
    EXPECT_TRUE(eventually([&] { return server.fds().size() >= 2u; })) << server.fds().size();
}

TEST(ConnectAhead, RefusedConnectsAreCountedAndNothingIsHandedOut)
{
    quint16 port = 0;
    ::close(test::ListenLoopback(port)); // nothing listens there now
    ConnectAhead ahead(at(port), 2);
    ahead.setWanted(2);
    ASSERT_TRUE(eventually([&] { return ahead.failures() >= 2; }));
    NetStream s;
    EXPECT_FALSE(ahead.take(s));
}
