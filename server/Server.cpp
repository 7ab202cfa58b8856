/*
 * Runs the network side. listen() opens the listening socket, start() builds a Reception that
 * accepts connections and hands each ready one to enqueue(), and a pool of worker threads takes
 * them from a shared queue through dequeue(). Each worker opens its own Store and keeps its own
 * frame, web and file-channel handlers for its whole life, and serve() dispatches each connection
 * on its first line to the frame protocol, the file channel or an HTTP GET. The queue, m_stopping
 * and m_starting are guarded by m_queueLock and signalled through m_queued, and m_active holds
 * each worker's current socket so that stop() can cut off its reads.
 */
#include "server/Server.h"

#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "protocol/WiTcpClient.h"
#include "server/Clock.h"
#include "server/Connection.h"
#include "server/FileChannel.h"
#include "server/FrameHandler.h"
#include "server/Security.h"
#include "server/ServerState.h"
#include "server/Store.h"
#include "server/UploadCommitter.h"
#include "server/WebHandler.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcServer, "ov.server")

namespace ov {

namespace {

using limits::kMaxHeaders;
using limits::kMaxLine;
#ifdef __linux__
// Accepted sockets take TCP_NODELAY and the time-outs over from the listening socket.
constexpr bool kSocketOptionsInherited = true;
#else
constexpr bool kSocketOptionsInherited = false;
#endif
// A request must arrive within this many read time-outs, even from a peer that never pauses.
constexpr int kExchangeTimeouts = 8;

} // namespace

Server::Server(const ServerConfig &config, ServerState &state) : m_config(config), m_state(state) {}

// stop() ends the workers and the reception, which was given m_fd, before the descriptor is
// closed.
Server::~Server()
{
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Only a numeric IPv4 or IPv6 address is accepted, tried in that order; a host name is refused
// with the message below.
bool Server::listen(QString *error)
{
    const QByteArray address = m_config.listenAddress.toLatin1();
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_INET;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
    if (inet_pton(AF_INET, address.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(m_config.port);
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.constData(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(m_config.port);
        len = sizeof(sockaddr_in6);
    } else {
        *error = QStringLiteral("not an IP address: %1").arg(m_config.listenAddress);
        return false;
    }
    // SOCK_CLOEXEC keeps the socket out of any program started by exec.
    m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int one = 1;
    // SO_REUSEADDR lets the port be bound again right after a restart while old connections linger
    // in TIME_WAIT.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Every client speaks first: wake a worker only once the first bytes are there, which saves
    // it a second sleep in recv() on every connection.
    const int deferSeconds = 5;
    // The result is not checked: without deferral a worker only wakes before the first bytes.
    setsockopt(m_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    // Applied to the listening socket so that, where accepted sockets inherit options
    // (kSocketOptionsInherited), each connection already carries them.
    ConfigureSocket(m_fd, m_config.timeoutMs);
    // The backlog of 1024 bounds how many connections the kernel holds before the reception
    // accepts them.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_fd, 1024) != 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_config.listenAddress)
                     .arg(m_config.port)
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&bound), &boundLen);
    // Read back from the socket because a configured port 0 lets the system choose; m_port then
    // holds the real one.
    m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                     : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    return true;
}

void Server::start()
{
    Reception::Limits limits;
    limits.timeoutMs = m_config.timeoutMs;
    limits.requestTimeoutMs = m_config.requestTimeoutMs;
    limits.maxPendingPerAddress = m_config.maxPendingPerAddress;
    // The reception gets two callbacks: whether a token names a live session, and the hand-over
    // into this server's queue.
    m_reception = std::make_unique<Reception>(
        m_fd, m_config.tls, limits, [this](const QString &token) { return m_state.sessions.userOf(token) != 0; },
        [this](ReadyConnection &&ready) { enqueue(std::move(ready)); });
    // Made now rather than on the first unknown name, whose answer would otherwise stand out.
    security::DummyHash();
    if (m_config.groupCommit) {
        try {
            // If the committer cannot open the store, m_committer stays null and each FileChannel
            // gets nullptr.
            m_committer = std::make_unique<UploadCommitter>(m_config.dataDir);
        } catch (const std::exception &e) {
            qCCritical(lcServer) << "cannot open the store for uploads, storing each on its own:" << e.what();
        }
    }
    // At least one worker, even when threads is zero or negative.
    const int n = qMax(1, m_config.threads);
    // One atomic slot per worker: -1 while idle, otherwise the socket it serves.
    m_active = std::make_unique<std::atomic<int>[]>(size_t(n));
    m_starting = n;
    for (int i = 0; i < n; ++i) {
        m_active[size_t(i)] = -1;
        m_workers.emplace_back([this, i] { workerLoop(m_active[size_t(i)]); });
    }
    {
        std::unique_lock guard(m_queueLock);
        // Each worker reports via started() whether or not its store opened, so this wait ends
        // once all have tried; only then does the reception start accepting.
        m_queued.wait(guard, [this] { return m_starting == 0; });
    }
    m_reception->start();
}

// Called from the reception; once stopping has begun the connection is freed here instead of
// queued.
void Server::enqueue(ReadyConnection &&ready)
{
    {
        std::lock_guard guard(m_queueLock);
        if (!m_stopping) {
            m_queue.push_back(std::move(ready));
            m_queued.notify_one();
            return;
        }
    }
    SSL_free(ready.ssl);
    ::close(ready.fd);
}

bool Server::dequeue(ReadyConnection &ready)
{
    std::unique_lock guard(m_queueLock);
    // Stopping wins over a non-empty queue; connections still queued are left for stop() to close.
    m_queued.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping)
        return false;
    ready = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

// Returns at once when no workers ran or stop already cleared them, so the destructor's call does
// nothing after an explicit stop.
void Server::stop()
{
    if (m_workers.empty())
        return;
    {
        std::lock_guard guard(m_queueLock);
        m_stopping = true;
    }
    // Wakes every idle worker; a worker waiting for more of its request reads its end at once,
    // while one that is answering still writes its answer.
    m_queued.notify_all();
    for (size_t i = 0; i < m_workers.size(); ++i) {
        // Shutting down reads makes a worker blocked in recv see end of stream while its writes
        // still go through.
        const int fd = m_active[i].load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RD);
    }
    for (std::thread &t : m_workers)
        t.join();
    m_workers.clear();
    // After the workers, which may still wait for their uploads to be stored.
    if (m_committer)
        m_committer->stop();
    // After the workers, so that the answers they left waiting are sent.
    m_reception->stop();
    // Connections queued but never dequeued are released here.
    for (ReadyConnection &ready : m_queue) {
        SSL_free(ready.ssl);
        ::close(ready.fd);
    }
    m_queue.clear();
}

void Server::workerLoop(std::atomic<int> &active)
{
    std::unique_ptr<Store> store;
    auto started = [this] {
        std::lock_guard guard(m_queueLock);
        --m_starting;
        m_queued.notify_all();
    };
    try {
        // Each worker opens a Store of its own on the data folder instead of sharing one across
        // threads.
        store = std::make_unique<Store>(m_config.dataDir);
    } catch (const std::exception &e) {
        qCCritical(lcServer) << "worker cannot open the store:" << e.what();
        // A worker without a store still counts itself as started, so start() does not wait
        // forever, and then exits, leaving the pool one worker smaller.
        started();
        return;
    }
    started();
    FrameHandler frames(*store, m_state.sessions, &m_state.logins);
    WebHandler web(*store, m_state);
    // FileChannel watches m_stopping itself and gets the shared committer, or nullptr without
    // group commit.
    FileChannel files(*store, m_state, m_stopping, m_config.timeoutMs, m_committer.get());
    // One buffer per worker, reused across its connections; the reserve avoids regrowth for
    // typical requests.
    QByteArray buffer;
    buffer.reserve(32 * 1024);
    ReadyConnection ready;
    while (dequeue(ready)) {
        // Published before serving so that stop() can shut down this socket's reads.
        active = ready.fd;
        // A stop that came between the hand-over and here would miss this connection.
        if (m_stopping)
            ::shutdown(ready.fd, SHUT_RD);
        try {
            serve(ready, buffer, frames, web, files);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "connection failed:" << e.what();
        }
        // -1 marks the worker idle again.
        active = -1;
    }
}

void Server::serve(ReadyConnection &ready, QByteArray &buffer, FrameHandler &frames, WebHandler &web,
                   FileChannel &files)
{
    // The Connection takes over the descriptor, TLS state and bytes the reception already read;
    // the fields are cleared so the reused ReadyConnection holds none of them afterwards.
    Connection c(ready.fd, m_config.timeoutMs, buffer, kSocketOptionsInherited, ready.ssl, ready.received);
    ready.fd = -1;
    ready.ssl = nullptr;
    ready.received.clear();
    // The rest of a large body (after a live session was seen in its start) may take longer
    // than the reception's time-out, but not forever.
    c.setReadDeadlineAt(ready.acceptedMs + qint64(m_config.timeoutMs) * kExchangeTimeouts);
    QByteArray line;
    if (!ReadRequestLine(c, line))
        return;
    // Any other first line gets no answer.
    if (line == "MIRXO /TCP/1.0")
        serveFrame(c, frames);
    else if (line == "MIRXO_FILE /TCP/1.0")
        files.serve(c);
    else if (line.startsWith("GET "))
        serveHttp(c, line, web);
}

bool ReadRequestLine(Connection &c, QByteArray &line)
{
    return c.readLine(line, kMaxLine);
}

// Frame layout: a 4-byte big-endian length, a 16-byte head, then only when the length exceeds 20 a
// 4-byte body length and the body, and finally a 4-byte trailer. Any violation returns false and
// nothing is answered.
bool ReadRequestFrame(Connection &c, THeadInfo &head, QByteArray &body)
{
    char b4[4];
    if (!c.readExact(b4, 4))
        return false;
    const std::int32_t frameLength = wire::GetInt32BE(b4);
    // 20 is the length of a frame without body (head plus trailer); anything shorter, or longer
    // than kMaxBody past that, is refused before reading on.
    if (frameLength < 20 || std::int64_t(frameLength) - 20 > wire::kMaxBody) {
        qCDebug(lcServer) << "refused a frame of length" << frameLength;
        return false;
    }
    char headBytes[16];
    if (!c.readExact(headBytes, 16))
        return false;
    head = wire::DecodeHead(headBytes);
    body.clear();
    if (frameLength > 20) {
        if (!c.readExact(b4, 4))
            return false;
        const std::int32_t bodyLength = wire::GetInt32BE(b4);
        // The body length is checked against the same bound before any body byte is read.
        if (bodyLength < 0 || bodyLength > wire::kMaxBody) {
            qCDebug(lcServer) << "refused a body of length" << bodyLength;
            return false;
        }
        if (!c.readInto(body, bodyLength))
            return false;
    }
    if (!c.readExact(b4, 4))
        return false;
    if (wire::GetInt32BE(b4) != wire::kTrailer) {
        qCDebug(lcServer) << "refused a frame with a wrong trailer";
        return false;
    }
    return true;
}

void Server::serveFrame(Connection &c, FrameHandler &frames)
{
    THeadInfo head;
    QByteArray body;
    if (!ReadRequestFrame(c, head, body))
        return;
    FrameAnswer a;
    try {
        // The peer address is passed as a callback, so it is only fetched if the handler asks for
        // it.
        a = frames.handle(head, wire::BodyToText(body), [&c] { return c.peerAddress(); });
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "request" << head.TranType << "failed:" << e.what();
        // On an exception the client still gets a ServerError frame rather than a dropped
        // connection.
        a = FrameAnswer{};
        a.type = rc::ServerError;
        a.text = GetResultText(rc::ServerError, HSL_ENG);
    }
    THeadInfo out;
    out.Version = 2;
    out.TranType = a.type;
    out.FreeInt = a.freeInt;
    out.FreeInt2 = a.freeInt2;
    QByteArray bytes = wire::BuildFrame(out, wire::TextToBody(a.text));
    // The socket and TLS state are taken out of the Connection and passed with the encoded answer
    // to the reception, which writes it at notBefore.
    if (a.notBefore > MonotonicMs()) {
        // A slowed-down login: the reception sends the answer when its time comes, and this
        // worker moves on.
        int fd = -1;
        SSL *ssl = nullptr;
        c.release(&fd, &ssl);
        m_reception->answerLater(fd, ssl, std::move(bytes), a.notBefore);
        return;
    }
    c.writeAll(bytes);
}

void Server::serveHttp(Connection &c, const QByteArray &requestLine, WebHandler &web)
{
    // "GET /path HTTP/1.1" splits into exactly three parts; any other shape ends the connection
    // unanswered.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/'))
        return;
    // The headers carry nothing the paths need; read them to the blank line, bounded.
    QByteArray header;
    // At most kMaxHeaders lines, each up to kMaxLine; more, or a failed read, ends the connection
    // unanswered.
    for (int i = 0;; ++i) {
        if (i >= kMaxHeaders || !c.readLine(header, kMaxLine))
            return;
        if (header.isEmpty())
            break;
    }
    HttpResponse r;
    try {
        r = web.get(parts[1], c.peerAddress());
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "web request failed:" << e.what();
        r = HttpResponse{};
        // A thrown handler still yields a 500 answer carrying the English server-error text.
        r.status = 500;
        r.body = GetResultText(rc::ServerError, HSL_ENG).toUtf8();
    }
    c.writeAll(r.serialize());
}

} // namespace ov
