#pragma once
// A blocking TCP connection, optionally TLS, with connect and read time-outs. Every failure
// raises NetworkError with a text for the user.
#include "foundation/Errors.h"
#include "platform/CancelToken.h"
#include "protocol/Tls.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ov {

// The kinds of network failure a caller may need to tell apart.
class ConnectionClosedError : public NetworkError {
public:
    using NetworkError::NetworkError;
};
class ReadTimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};
class SocketError : public NetworkError { // connect or transfer failed at the socket
public:
    using NetworkError::NetworkError;
};
// The connection was refused (nothing listens on the port), or no attempt to connect was
// answered in time.
class ConnectRefusedError : public SocketError {
public:
    using SocketError::SocketError;
};
class ConnectTimeoutError : public SocketError {
public:
    using SocketError::SocketError;
};
// The server's name could not be resolved.
class HostNotFoundError : public NetworkError {
public:
    using NetworkError::NetworkError;
};
// The server's certificate was refused; reason() says why in the verifier's words.
class CertificateError : public NetworkError {
public:
    CertificateError(const QString &text, const QString &reason) : NetworkError(text), m_reason(reason) {}
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};
// The overall deadline passed while the peer was still sending or receiving.
class DeadlineError : public ReadTimeoutError {
public:
    using ReadTimeoutError::ReadTimeoutError;
};

// The stream's cancel token was set (by abort() or by whoever shares the token).
class CancelledError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The latest connect of this thread that did not reach its server, until one reaches it again: the
// server as "HOST:PORT" and why in a few words ("refused", "timed out", "unknown host", or the
// system's reason). Lets a front end name an unreachable server in one form, whichever operation
// found it.
struct ConnectFailure {
    QString server;
    QString reason;
};
std::optional<ConnectFailure> LastConnectFailure();
// The same record for connects made elsewhere (the HTTP requests): reached, or failed with the
// system's reason.
void NoteConnectReached();
void NoteConnectFailed(const QString &server, const QString &systemText, bool unresolved = false);

// Process-wide: told when the client's server connections change between reached and not reached
// (the first connect that fails after one that reached, and back), on the thread that connected.
// One observer; an empty one stops the calls.
using ReachabilityObserver = std::function<void(bool reached, const ConnectFailure &failure)>;
void SetReachabilityObserver(ReachabilityObserver observer);

class NetStream {
public:
    NetStream();
    ~NetStream();
    NetStream(const NetStream &) = delete;
    NetStream &operator=(const NetStream &) = delete;

    // Connects within timeoutMs; with tls, the handshake follows at once (resuming an earlier
    // session with the same server when the process has one).
    void connectTo(const QString &host, quint16 port, int timeoutMs, bool tls, const TlsOptions &options = {});
    // Bounds everything from now on (handshake, writes and reads together), however steadily
    // the peer trickles its bytes: past it, every call raises DeadlineError. 0 or less: none.
    void setDeadline(int msFromNow);
    // An already open socket (a connected stream socket of any family), plain. For readers that
    // are fed from memory (tests, fuzzing); takes ownership.
    void adoptSocket(std::intptr_t handle, int readTimeoutMs);

    void writeAll(const char *data, qsizetype size);
    void writeAll(const QByteArray &bytes) { writeAll(bytes.constData(), bytes.size()); }
    // Exactly size bytes, or NetworkError (time-out, closed by the peer).
    void readExact(char *data, qsizetype size);
    // At least one byte unless the peer closed (0).
    qsizetype readSome(char *data, qsizetype size);
    // Reads up to and including "\r\n" (at most maxLength bytes).
    QByteArray readLine(qsizetype maxLength = 1024);
    // The file channel's readers: big-endian integers, and a UTF-8 line ending at LF (a CR
    // before it dropped) of at most maxLength bytes; a longer line raises NetworkError.
    std::int32_t readInt32BE();
    std::int64_t readInt64BE();
    QString readTextLine(qsizetype maxLength);

    // The token whose setting stops this stream's waits (connect included) with CancelledError.
    // A stream starts with a token of its own; a client hands its shared one before connecting.
    void setCancelToken(std::shared_ptr<CancelToken> token);
    // Sets the stream's token: a wait in progress on another thread ends at once, and so does
    // every later one. Safe from any thread at any time, before connecting and after closing.
    void abort();
    // From now on a stop does not end the exchange at once: its waits go on for at most graceMs
    // after it, for a short closing answer worth having (0: at once again). Until the next connect.
    void setCancelGrace(int graceMs);

    void close();
    bool isOpen() const;
    bool isTls() const;
    // Takes the connection of from (a connection made ahead) and leaves from with this stream's
    // former one; this stream keeps its own cancel token, deadline and grace.
    void takeConnection(NetStream &from);
    // Bounds each wait for the peer from now on (connectTo sets it to its time-out).
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }
    // A plain connection that was never used shows nothing to read until its request is sent:
    // readable means the peer has closed or broken it. TLS connections are taken as they are
    // (the server may send session tickets after the handshake).
    bool idleIntact();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int m_readTimeoutMs = 30000;

    // Waits until the socket can be written (or read), within the read time-out, the deadline
    // and the cancel token; writing names the failure.
    void waitReady(bool forWrite, bool writing);
    QString lostReason() const;
    // Raises DeadlineError once the deadline has passed.
    void checkDeadline();
    // Raises CancelledError once the token is set.
    void checkCancel();
    // What the connection gives now, or after waiting (0: the peer closed).
    qsizetype receiveSome(char *data, qsizetype size);
    // Refills the read buffer when it is empty; false when the peer closed.
    bool fill();
};

} // namespace ov
