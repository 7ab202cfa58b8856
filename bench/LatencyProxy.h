#pragma once
// A TCP relay on loopback that holds every byte for a fixed time in each direction, so that
// exchanges of many small files can be measured as over a network with that latency. A new
// connection costs a round trip too: the relay reaches the server only after it, and what the
// client sent meanwhile arrives one delay later, as after a TCP handshake.
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::bench {

class LatencyProxy {
public:
    // Relays every connection to 127.0.0.1:target, delaying each direction by delayMs and each
    // connection by twice that.
    LatencyProxy(quint16 target, int delayMs);
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    quint16 port() const { return m_port; }

private:
    struct Link;
    void acceptLoop();

    quint16 m_target;
    int m_delayMs;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::shared_ptr<Link>> m_links;
};

} // namespace ov::bench
