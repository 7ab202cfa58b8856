#pragma once
// A TCP connection's system socket: connect with a time-out, reads and writes that never block,
// and waits that a cancel token ends at once. A write to a peer that has gone away fails with an
// error; it never raises a signal in the process.
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace ov {

class Socket {
public:
    enum class Result { Ok, WouldBlock, Closed, Failed, TimedOut, Cancelled, Unresolved };

    Socket() = default;
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Resolves host and tries its addresses in turn, each within timeoutMs (0 or less: no bound),
    // until one connects. A set token ends it with Cancelled; TimedOut when the last address
    // tried gave no answer in time, Failed when it refused or could not be tried. errorText()
    // says why it failed.
    Result connect(const QString &host, quint16 port, int timeoutMs, const CancelToken *cancel);
    // Takes over a connected stream socket of any family (tests, fuzzing).
    void adopt(std::intptr_t handle);
    void close();
    bool isOpen() const { return m_handle >= 0; }

    // Moves what can move now: the count (receive: 0 when the peer closed), or -1 with result()
    // WouldBlock or Failed.
    qsizetype send(const char *data, qsizetype size);
    qsizetype receive(char *data, qsizetype size);
    // Until the socket can be written (or read), at most timeoutMs (less than 0: no bound), or
    // until the token is set. Hang-ups and errors count as ready: the next call reports them.
    Result wait(bool forWrite, qint64 timeoutMs, const CancelToken *cancel);

    Result result() const { return m_result; }
    QString errorText() const { return m_error; }
    // The system's error number of a failed connect (ETIMEDOUT when no attempt answered in
    // time); 0 otherwise.
    int errorCode() const { return m_code; }

    // A literal IPv4 or IPv6 address rather than a name.
    static bool IsAddressLiteral(const QByteArray &host);

    // For libraries that open their sockets through a callback of ours (mail): a close-on-exec
    // socket of the kind they ask for (-1 when it cannot be made), closing it (0, or -1), and
    // cutting its connection from another thread so that a waiting call returns.
    static std::intptr_t OpenRaw(int family, int type, int protocol);
    static int CloseRaw(std::intptr_t handle);
    static void ShutdownRaw(std::intptr_t handle);

private:
    // Records the outcome of one send or receive (n bytes, or -1 with errno); false to try again.
    bool settle(qsizetype n, bool receiving);
    std::intptr_t m_handle = -1;
    Result m_result = Result::Ok;
    QString m_error;
    int m_code = 0;
};

} // namespace ov
