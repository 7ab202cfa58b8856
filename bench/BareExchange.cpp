/*
 * Runs the bare exchange of the benchmarks on loopback. A BarePeer thread accepts on its own
 * listening port, reads a 56-byte request and answers with 40 zero bytes. BareExchange connects,
 * sends 56 zero bytes, reads the answer and closes. Both sides use TLS when they are given a
 * context, and plain TCP otherwise. With resume, the client keeps the last session in one
 * file-level pointer and offers it to the next connection.
 */
#include "bench/BareExchange.h"
#include "tests/support/Loopback.h"

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::bench {

namespace {

// 16 + 40 = 56 bytes. The peer reads exactly this many before it answers.
constexpr int kRequestSize = 16 + 40; // banner + a small frame
constexpr int kAnswerSize = 40;

int connectLoopback(quint16 port)
{
    const int fd = test::ConnectLoopback(port);
    const int one = 1;
    // Turns Nagle's algorithm off, so the small request leaves at once instead of waiting for an
    // acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Holds an owned reference. Each resumed exchange frees the one before and takes a fresh one, so
// at most one session is held.
SSL_SESSION *g_lastSession = nullptr;

} // namespace

BarePeer::BarePeer(SSL_CTX *tls) : m_tls(tls)
{
    m_fd = test::ListenLoopback(m_port, 128);
    m_thread = std::thread([this] { run(); });
}

BarePeer::~BarePeer()
{
    // Accepting waits at most 50 ms, so the thread sees the flag within about that time. The
    // listening socket is closed only after the join, so the thread never accepts on a closed
    // descriptor.
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

void BarePeer::run()
{
    char buf[kRequestSize];
    const char answer[kAnswerSize] = {};
    while (!m_stop) {
        const int c = test::AcceptWithin(m_fd, 50);
        if (c < 0)
            continue;
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (m_tls) {
            SSL *ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                int got = 0;
                // A short or failed read still gets the answer, so the client is never left
                // waiting.
                while (got < kRequestSize) {
                    const int n = SSL_read(ssl, buf + got, kRequestSize - got);
                    if (n <= 0)
                        break;
                    got += n;
                }
                SSL_write(ssl, answer, kAnswerSize);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        } else {
            int got = 0;
            while (got < kRequestSize) {
                const ssize_t n = ::recv(c, buf + got, size_t(kRequestSize - got), 0);
                if (n <= 0)
                    break;
                got += int(n);
            }
            ::send(c, answer, kAnswerSize, MSG_NOSIGNAL);
        }
        ::close(c);
    }
}

void BareExchange(quint16 port, SSL_CTX *clientTls, bool resume)
{
    char req[kRequestSize] = {};
    char ans[kAnswerSize];
    const int fd = connectLoopback(port);
    if (clientTls) {
        SSL *ssl = SSL_new(clientTls); // without resume: a full handshake every time
        SSL_set_fd(ssl, fd);
        if (resume && g_lastSession)
            SSL_set_session(ssl, g_lastSession);
        if (SSL_connect(ssl) == 1) {
            SSL_write(ssl, req, kRequestSize);
            int got = 0;
            while (got < kAnswerSize) {
                const int n = SSL_read(ssl, ans + got, kAnswerSize - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        // Only a resumed exchange shuts down cleanly and keeps a reference to its session.
        // Otherwise the connection is freed without a shutdown.
        if (resume) {
            if (g_lastSession)
                SSL_SESSION_free(g_lastSession);
            g_lastSession = SSL_get1_session(ssl);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    } else {
        ::send(fd, req, kRequestSize, MSG_NOSIGNAL);
        int got = 0;
        while (got < kAnswerSize) {
            const ssize_t n = ::recv(fd, ans + got, size_t(kAnswerSize - got), 0);
            if (n <= 0)
                break;
            got += int(n);
        }
    }
    ::close(fd);
}

} // namespace ov::bench
