/*
 * Plays a fixed list of replies to successive loopback connections on its own thread, one reply
 * per accepted connection in list order. For each connection it reads until requestComplete() sees
 * a whole request. It then sends the reply whole, byte by byte with pauses, or not at all, and
 * stores the bytes the client sent. received() joins the thread, so it returns only once every
 * reply has been played or the peer is stopping. AnswerFrame and ClosedPort are standalone helpers
 * for building reply frames and for finding a port with no listener.
 */
#include "tests/protocol/ScriptedPeer.h"

#include "protocol/WiTcpClient.h"
#include "tests/support/Loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {

namespace {

// True once bytes hold the banner line and one whole request frame (or, on the file channel,
// the kind and the request line; for an HTTP GET, its head).
bool requestComplete(const QByteArray &bytes, bool fileChannel)
{
    // An HTTP GET is complete at the blank line that ends its head; a body is never waited for.
    if (bytes.startsWith("GET "))
        return bytes.contains("\r\n\r\n");
    if (fileChannel) {
        const qsizetype eol = bytes.indexOf("\r\n");
        // The search starts 4 bytes past the first line, so a \r\n inside the 4-byte kind does not
        // count as the end of the request line.
        return eol >= 0 && bytes.indexOf("\r\n", eol + 2 + 4) >= 0;
    }
    const qsizetype eol = bytes.indexOf("\r\n");
    if (eol < 0)
        return false;
    // Everything after the banner line must parse as one whole frame; a partial frame keeps the
    // read loop going.
    return wire::ParseFrame(bytes.mid(eol + 2)).complete;
}

} // namespace

ScriptedPeer::ScriptedPeer(QList<Reply> replies, std::function<void()> onReplied)
    : m_replies(std::move(replies)), m_onReplied(std::move(onReplied))
{
    // Listening starts before the thread, so port() is valid and connections can queue as soon as
    // the constructor returns.
    m_listen = ListenLoopback(m_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    m_stop = true;
    // received() may already have joined the thread, hence the joinable check.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

void ScriptedPeer::run()
{
    for (const Reply &reply : m_replies) {
        int fd = -1;
        // Waits in 50 ms steps so a stop is noticed; a stop before a client arrives ends the whole
        // script.
        while (!m_stop && fd < 0)
            fd = AcceptWithin(m_listen, 50);
        if (fd < 0)
            return;
        QByteArray got;
        char buf[4096];
        bool closedByClient = false;
        while (!m_stop && !requestComplete(got, reply.fileChannel)) {
            pollfd p{fd, POLLIN, 0};
            // A quiet 50 ms poll just loops again, to recheck the stop flag.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero or an error from recv counts as the client closing, and after that the non-file
            // paths send nothing.
            if (n <= 0) {
                closedByClient = true;
                break;
            }
            got.append(buf, n);
        }
        if (reply.fileChannel && !closedByClient) {
            // On the file channel the client may keep sending while the reply trickles, so bytes
            // are read between sends and kept in got.
            if (reply.trickleMs > 0) {
                for (qsizetype i = 0; i < reply.bytes.size() && !m_stop; ++i) {
                    if (::send(fd, reply.bytes.constData() + i, 1, MSG_NOSIGNAL) != 1)
                        break;
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, reply.trickleMs) > 0) {
                        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n <= 0)
                            break;
                        got.append(buf, n);
                    }
                }
            } else {
                ::send(fd, reply.bytes.constData(), size_t(reply.bytes.size()), MSG_NOSIGNAL);
            }
            if (m_onReplied)
                m_onReplied();
            // Unless hangUp is set, the connection stays open, still collecting bytes, until the
            // client closes it or the peer stops.
            while (!m_stop && !reply.hangUp) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, n);
            }
        } else if (reply.silent) {
            // A silent reply sends nothing; the callback still fires if the client is still there,
            // then the connection is held until the client closes it.
            if (m_onReplied && !closedByClient)
                m_onReplied();
            while (!m_stop && !closedByClient) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
                    closedByClient = true;
            }
        } else if (!closedByClient && reply.trickleMs > 0) {
            // Paced by waiting for the client to go away: it ends the trickle at once.
            for (qsizetype i = 0; i < reply.bytes.size() && !m_stop; ++i) {
                // A failed one-byte send ends the trickle early.
                if (::send(fd, reply.bytes.constData() + i, 1, MSG_NOSIGNAL) != 1)
                    break;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, reply.trickleMs) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
                    break;
            }
        } else if (!closedByClient) {
            ::send(fd, reply.bytes.constData(), size_t(reply.bytes.size()), MSG_NOSIGNAL);
        }
        ::close(fd);
        // Each connection's bytes are stored only after its socket is closed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(got);
    }
}

QList<QByteArray> ScriptedPeer::received()
{
    // Blocks until the script has run, so callers must first make every expected connection.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

QByteArray AnswerFrame(std::uint8_t type, const QByteArray &body, std::int32_t freeInt, bool goodTrailer)
{
    THeadInfo head;
    head.Version = 2;
    head.TranType = type;
    head.FreeInt = freeInt;
    QByteArray frame = wire::BuildFrame(head, body);
    if (!goodTrailer)
        frame[frame.size() - 1] = char(0xEF);
    return frame;
}

quint16 ClosedPort()
{
    quint16 port = 0;
    // Binds a loopback port and closes it again, so nothing listens there unless another socket
    // takes the port in between.
    const int fd = ListenLoopback(port);
    ::close(fd);
    return port;
}

} // namespace ov::test
