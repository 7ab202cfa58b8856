#pragma once
// One accepted connection, plain or TLS, with a read buffer. Every read is bounded: a line has
// a maximum length, a body is read as it arrives (never allocated from a length field alone),
// and an idle peer runs into the socket's read time-out.
#include <QByteArray>
#include <QString>
#include <functional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace ov {

class Connection {
public:
    // Takes the socket and sets TCP_NODELAY and the read and write time-outs, unless the socket
    // inherited them from its listening socket (socketReady). buffer is the worker's read
    // buffer, reused from connection to connection.
    Connection(int fd, int timeoutMs, QByteArray &buffer, bool socketReady = false);
    // A connection whose start the reception has read already: its TLS session (or null) and
    // the bytes received so far, which reads return first.
    Connection(int fd, int timeoutMs, QByteArray &buffer, bool socketReady, SSL *ssl, const QByteArray &received);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isTls() const { return m_ssl != nullptr; }

    // A line ending at LF (CR LF or LF removed). False when it is longer than maxLength, or
    // the peer stops or closes first.
    bool readLine(QByteArray &line, int maxLength);
    bool readExact(char *out, qsizetype size);
    // Appends exactly size bytes to out, growing it only as data arrives.
    bool readInto(QByteArray &out, qsizetype size);
    bool writeAll(const char *data, qsizetype size);
    bool writeAll(const QByteArray &bytes) { return writeAll(bytes.constData(), bytes.size()); }

    // Streams: up to max bytes, from the buffer when it holds some, else straight from the peer
    // into out (no copy through the buffer). 0 when the peer stops, closes or times out.
    qsizetype readSome(char *out, qsizetype max);
    // The next size bytes, left in the buffer; nullptr when the peer stops first. The pointer
    // is valid until the next read.
    const char *peek(qsizetype size);
    void skip(qsizetype size);
    // True when more than size bytes are (or become, within waitMs) available to read.
    bool hasMoreThan(qsizetype size, int waitMs);
    // count bytes of an open file from offset: sendfile() on a plain connection, reads and
    // TLS writes otherwise. keepGoing is asked between pieces; false ends the send.
    bool sendFile(int fileFd, qint64 offset, qint64 count, const std::function<bool()> &keepGoing);
    // The socket, so that another thread can end this connection's reads (shutdown).
    int socket() const { return m_fd; }
    // Gives the socket and its TLS session up to a new owner; this object then closes nothing.
    void release(int *fd, SSL **ssl);

    // Reads fail once the monotonic clock (server/Clock.h) passes this point, however steadily a
    // peer trickles its bytes (the time-out alone bounds only silence).
    void setReadDeadlineAt(qint64 monotonicMs) { m_deadline = monotonicMs; }
    // A transfer may take as long as it keeps moving: only the time-out bounds silence.
    void clearReadDeadline() { m_deadline = 0; }

    QString peerAddress();
    // Why the last read or write failed, for the log.
    QString lastError() const { return m_error; }

private:
    int m_fd;
    SSL *m_ssl = nullptr;
    QByteArray &m_buf;
    qsizetype m_pos = 0;
    QString m_peer;
    bool m_peerKnown = false;
    QString m_error;
    qint64 m_deadline = 0; // MonotonicMs(); 0 = none

    bool pastDeadline();

    // Reads more into the buffer; false on close, time-out or error.
    bool fill();
    qsizetype available() const { return m_buf.size() - m_pos; }
    void compact();
};

// Sets TCP_NODELAY and the read and write time-outs of a socket.
void ConfigureSocket(int fd, int timeoutMs);

// A server TLS context for a certificate and key (PEM): TLS 1.2 at least, with a session
// cache and tickets so that clients resume sessions across their short connections.
SSL_CTX *CreateServerTlsContext(const QString &certFile, const QString &keyFile, QString *error);

} // namespace ov
