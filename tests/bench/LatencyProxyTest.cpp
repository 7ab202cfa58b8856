// The benchmarks' latency relay: what it charges decides what the network benchmarks measure.
#include "bench/LatencyProxy.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace ov;

namespace {

using Clock = std::chrono::steady_clock;

// Echoes one byte on every connection it accepts, until told to stop.
class EchoOnce {
public:
    EchoOnce() : m_listen(test::ListenLoopback(m_port))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = test::AcceptWithin(m_listen, 50);
                if (fd < 0)
                    continue;
                ++m_accepted;
                char c;
                if (::read(fd, &c, 1) == 1)
                    (void)::write(fd, &c, 1);
                ::close(fd);
            }
        });
    }
    ~EchoOnce()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    std::atomic<int> m_accepted{0};
    quint16 m_port = 0;
    int m_listen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Milliseconds from the connect to the echo of one byte sent at once, or -1.
double echoMs(quint16 port, int &fd)
{
    const auto start = Clock::now();
    fd = test::ConnectLoopback(port);
    if (fd < 0)
        return -1;
    const char c = 'x';
    char back = 0;
    if (::write(fd, &c, 1) != 1 || ::read(fd, &back, 1) != 1 || back != 'x')
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

// A new connection costs its handshake's round trip before the request's own: one byte sent right
// after the connect comes back no sooner than four delays later. A connection made ahead still
// pays each direction's delay for its exchange.
TEST(LatencyProxy, ChargesARoundTripForEveryNewConnection)
{
    EchoOnce echo;
    constexpr int kDelay = 40;
    bench::LatencyProxy proxy(echo.port(), kDelay);
    for (int i = 0; i < 3; ++i) {
        int fd = -1;
        const double ms = echoMs(proxy.port(), fd);
        ::close(fd);
        ASSERT_GE(ms, 0) << "connection " << i;
        EXPECT_GE(ms, 4 * kDelay - 1) << "connection " << i;
    }

    const int ahead = test::ConnectLoopback(proxy.port());
    ASSERT_GE(ahead, 0);
    // The relay reaches the server once the handshake's round trip has passed.
    const auto hang = Clock::now() + std::chrono::seconds(30);
    while (echo.accepted() < 4 && Clock::now() < hang)
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's pace, not a wait for time
    ASSERT_EQ(echo.accepted(), 4);
    const auto start = Clock::now();
    const char c = 'y';
    char back = 0;
    ASSERT_EQ(::write(ahead, &c, 1), 1);
    ASSERT_EQ(::read(ahead, &back, 1), 1);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(ahead);
    EXPECT_EQ(back, 'y');
    EXPECT_GE(ms, 2 * kDelay - 1);
}
