#include "bench/LatencyProxy.h"

#include "tests/support/Loopback.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::bench {

using Clock = std::chrono::steady_clock;

// One direction of a connection: a reader that stamps what arrives and a writer that sends it
// once its time has come. The end of the stream travels with the same delay.
class Pipe {
public:
    Pipe(int from, int to, std::chrono::milliseconds delay) : m_from(from), m_to(to), m_delay(delay) {}

    void start()
    {
        m_reader = std::thread([this] { read(); });
        m_writer = std::thread([this] { write(); });
    }
    void join()
    {
        m_reader.join();
        m_writer.join();
    }
    void stop()
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_wake.notify_all();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes; // empty: the end of the stream
    };

    void read()
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            pollfd p{m_from, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            {
                std::lock_guard lock(m_lock);
                if (m_stopped)
                    return;
            }
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(m_from, buffer.data(), buffer.size(), 0);
            std::lock_guard lock(m_lock);
            m_queue.push_back(Chunk{Clock::now() + m_delay, n > 0
                                                                ? std::vector<char>(buffer.begin(), buffer.begin() + n)
                                                                : std::vector<char>{}});
            m_wake.notify_all();
            if (n <= 0)
                return;
        }
    }

    void write()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
            if (m_stopped)
                return;
            const Clock::time_point due = m_queue.front().due;
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due, [this] { return m_stopped; });
                continue;
            }
            Chunk chunk = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (chunk.bytes.empty()) {
                ::shutdown(m_to, SHUT_WR);
                return;
            }
            size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n = ::send(m_to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    // The other side is gone: the reader of this direction ends with the stop.
                    ::shutdown(m_from, SHUT_RD);
                    return;
                }
                sent += size_t(n);
            }
            lock.lock();
        }
    }

    int m_from, m_to;
    std::chrono::milliseconds m_delay;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Chunk> m_queue;
    bool m_stopped = false;
    std::thread m_reader, m_writer;
};

struct LatencyProxy::Link {
    int client = -1, server = -1;
    std::unique_ptr<Pipe> up, down;
    std::thread runner;
    std::atomic<bool> done{false};
    // Ends the handshake's wait early when the relay goes.
    std::mutex lock;
    std::condition_variable wake;
    bool stopped = false;
    ~Link()
    {
        {
            std::lock_guard guard(lock);
            stopped = true;
            wake.notify_all();
            if (up)
                up->stop();
            if (down)
                down->stop();
        }
        if (runner.joinable())
            runner.join();
        ::close(client);
        if (server >= 0)
            ::close(server);
    }

    // The handshake takes a round trip before the server sees the connection, as over a
    // network: what the client sent meanwhile waits and then takes its one-way time. Then both
    // directions relay until each peer has closed its side.
    void run(quint16 target, std::chrono::milliseconds delay)
    {
        {
            std::unique_lock guard(lock);
            if (wake.wait_for(guard, 2 * delay, [this] { return stopped; }))
                return;
        }
        const int upstream = test::ConnectLoopback(target);
        {
            std::lock_guard guard(lock);
            if (stopped || upstream < 0) {
                if (upstream >= 0)
                    ::close(upstream);
                done = true;
                return;
            }
            server = upstream;
            up = std::make_unique<Pipe>(client, server, delay);
            down = std::make_unique<Pipe>(server, client, delay);
            up->start();
            down->start();
        }
        up->join();
        down->join();
        done = true;
    }
};

LatencyProxy::LatencyProxy(quint16 target, int delayMs) : m_target(target), m_delayMs(delayMs)
{
    m_listen = test::ListenLoopback(m_port, 256);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LatencyProxy::~LatencyProxy()
{
    m_stop = true;
    m_acceptor.join();
    ::close(m_listen);
    std::lock_guard lock(m_lock);
    m_links.clear();
}

void LatencyProxy::acceptLoop()
{
    while (!m_stop) {
        const int client = test::AcceptWithin(m_listen, 100);
        if (client < 0)
            continue;
        auto link = std::make_shared<Link>();
        link->client = client;
        Link *raw = link.get();
        const quint16 target = m_target;
        const auto delay = std::chrono::milliseconds(m_delayMs);
        link->runner = std::thread([raw, target, delay] { raw->run(target, delay); });
        std::lock_guard lock(m_lock);
        // Links whose relays have ended are let go (their sockets closed) as new ones come.
        std::erase_if(m_links, [](const std::shared_ptr<Link> &l) { return l->done.load(); });
        m_links.push_back(std::move(link));
    }
}

} // namespace ov::bench
