// Rate of a small text exchange against ovserver, plain and TLS, each beside a bare
// connect-send-receive-close loop on loopback measured in the same run.
#include "bench/BenchSupport.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ov;

namespace {

constexpr int kRequestSize = 16 + 40; // banner + a small frame
constexpr int kAnswerSize = 40;

// The bare peer: accepts, reads a fixed-size request, writes a fixed-size answer, closes. Nothing
// else, so its rate is what one connection per exchange costs on this machine.
class BarePeer {
public:
    explicit BarePeer(SSL_CTX *tls = nullptr) : m_tls(tls)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 128);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~BarePeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void run()
    {
        char buf[kRequestSize];
        const char answer[kAnswerSize] = {};
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (m_tls) {
                SSL *ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, c);
                if (SSL_accept(ssl) == 1) {
                    int got = 0;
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

    SSL_CTX *m_tls;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

SSL_SESSION *g_lastSession = nullptr;

// resume: offer the previous connection's session, and close cleanly so that it stays usable.
void bareExchange(quint16 port, SSL_CTX *clientTls, bool resume = false)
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

QString loginDemo(quint16 port, bool tls)
{
    TlsOptions o;
    o.verify = false;
    TRobotTcpClient c(tls, o);
    c.Port = port;
    QString name, id;
    int id2 = 0;
    if (c.Login(QStringLiteral("demo"), QStringLiteral("demo"), {}, QStringLiteral("127.0.0.1"), QString::number(port),
                name, id, id2)
        != 86)
        throw std::runtime_error("demo login failed: " + c.GetLastError().toStdString());
    return id;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QTemporaryDir certDir;
    const bench::Certificate cert = bench::MakeCertificate(certDir.path());

    // Plain.
    double barePlain, serverPlain;
    {
        BarePeer bare;
        barePlain = bench::Rate([&] { bareExchange(bare.port(), nullptr); }, seconds);
    }
    {
        bench::Server server;
        TRobotTcpClient c(false);
        c.Port = server.port();
        c.SetUserEncryptId(loginDemo(server.port(), false));
        serverPlain = bench::Rate([&] { c.GetUserGroup(); }, seconds);
    }
    bench::Report("bare plain connect-send-receive-close", barePlain, "exchanges/s");
    bench::Report("ovserver plain text exchange", serverPlain, "exchanges/s");
    bench::ReportRatio("plain ratio (ovserver / bare)", serverPlain / barePlain, 0.8);

    // TLS: the bare loop does a full handshake every time; the client resumes sessions.
    double bareTls, bareTlsResumed, serverTls;
    {
        SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(sctx, cert.certFile.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(sctx, cert.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 0);
        SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(cctx, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_OFF);
        BarePeer bare(sctx);
        bareTls = bench::Rate([&] { bareExchange(bare.port(), cctx); }, seconds);
        // For reference: the same loop resuming its sessions, the floor of one TLS connection
        // per exchange.
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_SERVER);
        SSL_CTX_clear_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 1);
        SSL_CTX_set_session_id_context(sctx, reinterpret_cast<const unsigned char *>("bench"), 5);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_CLIENT);
        bareTlsResumed = bench::Rate([&] { bareExchange(bare.port(), cctx, true); }, seconds);
        SSL_CTX_free(cctx);
        SSL_CTX_free(sctx);
    }
    {
        bench::Server server(&cert);
        TlsOptions o;
        o.verify = false;
        TRobotTcpClient c(true, o);
        c.Port = server.port();
        c.SetUserEncryptId(loginDemo(server.port(), true));
        serverTls = bench::Rate([&] { c.GetUserGroup(); }, seconds);
    }
    bench::Report("bare TLS full handshake loop", bareTls, "exchanges/s");
    bench::Report("bare TLS resumed loop (reference)", bareTlsResumed, "exchanges/s");
    bench::Report("ovserver TLS text exchange (resumed)", serverTls, "exchanges/s");
    bench::ReportRatio("TLS ratio (ovserver / bare full handshake)", serverTls / bareTls, 3.0);
    return 0;
}
