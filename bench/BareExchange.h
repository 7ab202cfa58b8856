#pragma once
// The bare connect-send-receive-close exchange on loopback: the baseline of the exchange and batch
// benchmarks (plain, TLS, TLS resumed).
#include <QtGlobal>
#include <atomic>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace ov::bench {

// The bare peer: accepts, reads a fixed-size request, writes a fixed-size answer, closes. Nothing
// else, so its rate is what one connection per exchange costs on this machine.
class BarePeer {
public:
    explicit BarePeer(SSL_CTX *tls = nullptr);
    ~BarePeer();
    quint16 port() const { return m_port; }

private:
    void run();

    SSL_CTX *m_tls;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One exchange with a bare peer. resume: offer the previous connection's session, and close
// cleanly so that it stays usable.
void BareExchange(quint16 port, SSL_CTX *clientTls, bool resume = false);

} // namespace ov::bench
