/*
 * Runs one client connection over a nonblocking Socket, with TLS layered on a custom OpenSSL BIO
 * that sends its reads and writes into that same Socket. connectTo opens the socket, records
 * reachability and then drives the TLS handshake. After that, writeAll, readSome, readExact and
 * the line and integer readers share one read-ahead buffer in Impl, which fill refills from
 * receiveSome. Every wait goes through waitReady, which checks the deadline and cancel token first
 * and bounds the socket wait by the read time-out, the deadline and any grace after a stop. Most
 * failures are raised through failed(), which marks the connection so close skips the TLS
 * shutdown, and a process-wide TlsClientCache keeps one SSL_CTX per options key and the last
 * session per server key.
 */
#include "protocol/NetStream.h"

#include "foundation/Errors.h"
#include "platform/Socket.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QtEndian>

#include <atomic>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

namespace ov {

namespace {

// One client context per set of TLS options, and the last session of every server, so that the
// one-exchange connections of a process resume instead of repeating full handshakes.
class TlsClientCache {
public:
    // Created on first use from any thread; C++ makes the static initialisation thread-safe, so
    // concurrent first connects share one cache.
    static TlsClientCache &instance()
    {
        // OpenSSL first, so that its clean-up at exit runs after ours.
        static const bool openssl = OPENSSL_init_ssl(0, nullptr) == 1;
        (void)openssl;
        static TlsClientCache c;
        return c;
    }

    // Drops the one reference the cache holds to each session and context; SSL objects still using
    // them hold their own.
    ~TlsClientCache()
    {
        for (SSL_SESSION *s : std::as_const(m_sessions))
            SSL_SESSION_free(s);
        for (SSL_CTX *ctx : std::as_const(m_contexts))
            SSL_CTX_free(ctx);
    }

    // Creation and configuration happen under the mutex, so two threads asking at once get one
    // context. On failure, nullptr is returned and nothing is cached, so the next call tries
    // again.
    SSL_CTX *context(const TlsOptions &o)
    {
        const QString key = optionsKey(o);
        QMutexLocker lock(&m_mutex);
        if (SSL_CTX *ctx = m_contexts.value(key))
            return ctx;
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            return nullptr;
        if (!ConfigureClientTlsContext(ctx, o)) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        // With no internal store, OpenSSL keeps no sessions itself and hands each new one only to
        // onNewSession, which files it in m_sessions.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        // Resumed TLS 1.3 handshakes may skip the key exchange when the server agrees: every
        // exchange is one short connection, so this is most of their cost.
        SSL_CTX_set_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
        SSL_CTX_sess_set_new_cb(ctx, &TlsClientCache::onNewSession);
        m_contexts.insert(key, ctx);
        return ctx;
    }

    // The caller must free the added reference, as connectTo does after SSL_set_session. The entry
    // stays cached, so several connects to one server can resume from it.
    SSL_SESSION *takeSession(const QString &server)
    {
        QMutexLocker lock(&m_mutex);
        SSL_SESSION *s = m_sessions.value(server);
        if (s)
            SSL_SESSION_up_ref(s);
        return s;
    }

    // The map takes over the reference passed in s and releases its reference to the previous
    // session.
    void storeSession(const QString &server, SSL_SESSION *s)
    {
        QMutexLocker lock(&m_mutex);
        if (SSL_SESSION *old = m_sessions.value(server))
            SSL_SESSION_free(old);
        m_sessions.insert(server, s);
    }

    // One ex-data slot for the process. It carries a pointer to the stream's server key, so
    // onNewSession knows which server a session belongs to.
    static int serverIndex()
    {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

private:
    // Connections with equal verify, CA file and normalized fingerprint share one context and its
    // configuration.
    static QString optionsKey(const TlsOptions &o)
    {
        return QStringLiteral("%1|%2|%3").arg(int(o.verify)).arg(o.caFile, NormalizeFingerprint(o.pinnedSha256));
    }

    // Called by OpenSSL when the server issues a session, which in TLS 1.3 may happen during a
    // later read. Returning 0 when the SSL has no server key (cleared in close) leaves the
    // reference with OpenSSL.
    static int onNewSession(SSL *ssl, SSL_SESSION *session)
    {
        const auto *server = static_cast<const QString *>(SSL_get_ex_data(ssl, serverIndex()));
        if (!server)
            return 0;
        instance().storeSession(*server, session);
        return 1; // we keep the reference
    }

    // One mutex for both maps; storeSession can be reached from onNewSession inside another
    // thread's SSL_connect or SSL_read.
    QMutex m_mutex;
    QHash<QString, SSL_CTX *> m_contexts;
    QHash<QString, SSL_SESSION *> m_sessions;
};

// Marks the connection as failed on the way out.
template <typename E> E failed(bool &flag, E error)
{
    // Used as "throw failed(d->failed, X(...))": the flag is set before the exception leaves, so
    // close skips SSL_shutdown for this connection.
    flag = true;
    return error;
}

// TLS reads and writes through the Socket seam, so that they never block and never raise a
// signal. The BIO's data is the Socket; a read of 0 marks the end of the peer's data.
struct BioState {
    Socket *socket = nullptr;
    bool eof = false;
};

// Returns the bytes sent, or -1. On WouldBlock it sets the retry flag, so SSL_write or SSL_connect
// reports WANT_WRITE and the caller waits in waitReady; any other failure reaches the caller as an
// error.
int bioWrite(BIO *b, const char *data, int size)
{
    auto *st = static_cast<BioState *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    const qsizetype n = st->socket->send(data, size);
    if (n >= 0)
        return int(n);
    if (st->socket->result() == Socket::Result::WouldBlock)
        BIO_set_retry_write(b);
    return -1;
}

// A receive of 0 sets eof, which receiveSome uses to treat SSL_ERROR_SYSCALL as a plain close.
// Retry flags are cleared first so a retry from an earlier call is not reported again.
int bioRead(BIO *b, char *data, int size)
{
    auto *st = static_cast<BioState *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    const qsizetype n = st->socket->receive(data, size);
    if (n == 0)
        st->eof = true;
    if (n >= 0)
        return int(n);
    if (st->socket->result() == Socket::Result::WouldBlock)
        BIO_set_retry_read(b);
    return -1;
}

// Only flush reports success; the socket has no buffer of its own, and every other control,
// pending-byte queries included, answers 0.
long bioCtrl(BIO *, int cmd, long, void *)
{
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// Marked initialised at once because its data pointer is set right after BIO_new in connectTo.
int bioCreate(BIO *b)
{
    BIO_set_init(b, 1);
    return 1;
}

// Built once per process with a type index from OpenSSL's pool. It is nullptr when BIO_meth_new
// fails, which connectTo reports as a TLS set-up failure.
BIO_METHOD *socketBioMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ov socket");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
        }
        return m;
    }();
    return method;
}

} // namespace

// All per-connection state lives here, behind d, so takeConnection can move a whole connection by
// swapping the pointer.
struct NetStream::Impl {
    Socket socket;
    // Its address is the BIO's data; Impl stays on the heap behind d, so that pointer stays valid
    // across takeConnection.
    BioState bio;
    SSL *ssl = nullptr;
    QString server;      // "host:port|options", the key of the session cache
    QString peerName;    // "host:port" for messages
    bool failed = false; // a failed connection must not leave its session for resumption
    // Forever until setDeadline is called. connectTo does not reset it, so a deadline set before
    // connecting also bounds the handshake.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    int deadlineMs = 0; // as set, for the message
    // Written by the owner's thread only; abort() reads it from any thread under the mutex.
    std::shared_ptr<CancelToken> cancel = CancelToken::Create();
    std::mutex cancelMutex;
    // graceMs comes from setCancelGrace. graceStarted and graceEnd are set by the first
    // checkCancel that sees the token set, and connectTo clears graceMs and graceStarted.
    int graceMs = 0;
    bool graceStarted = false;
    QDeadlineTimer graceEnd;
    // Bytes received ahead of the reader: lines and numbers are taken from here instead of one
    // receive each. Only this connection's own bytes, emptied when it closes.
    QByteArray in;
    // Bytes of in before inPos are consumed, so buffered() is 0 both when in is empty and when it
    // has been fully read.
    qsizetype inPos = 0;
    qsizetype buffered() const { return in.size() - inPos; }
};

namespace {
// What one refill asks for: a whole answer of a small file's exchange in one receive.
constexpr qsizetype kReadAhead = 16 * 1024;
} // namespace

// The BIO state is wired to this Impl's own socket, and the two always move together inside Impl.
NetStream::NetStream() : d(std::make_unique<Impl>())
{
    d->bio.socket = &d->socket;
}

// Close sends the TLS close notify first unless the connection failed, which may write to the
// socket.
NetStream::~NetStream()
{
    close();
}

bool NetStream::isOpen() const
{
    return d->socket.isOpen();
}

bool NetStream::isTls() const
{
    return d->ssl != nullptr;
}

// Can be called repeatedly: ssl is reset to nullptr and the read buffer emptied.
void NetStream::close()
{
    if (d->ssl) {
        // A clean close keeps the session resumable; OpenSSL drops it otherwise.
        if (!d->failed)
            SSL_shutdown(d->ssl);
        // After this, onNewSession returns 0 for this SSL and caches nothing.
        SSL_set_ex_data(d->ssl, TlsClientCache::serverIndex(), nullptr);
        SSL_free(d->ssl);
        d->ssl = nullptr;
    }
    d->socket.close();
    // Dropping buffered bytes keeps one connection's unread data from being read as the next
    // one's.
    d->in.clear();
    d->inPos = 0;
}

// After the first swap, d holds from's connection and from.d holds this stream's old Impl. The
// following swaps move the cancel token, deadline and grace back, so each stream keeps its own,
// while failed, peerName, server and the read buffer travel with the connection. The read time-out
// is copied from from, where connectTo set it.
void NetStream::takeConnection(NetStream &from)
{
    std::swap(d, from.d);
    std::swap(d->cancel, from.d->cancel);
    std::swap(d->deadline, from.d->deadline);
    std::swap(d->deadlineMs, from.d->deadlineMs);
    std::swap(d->graceMs, from.d->graceMs);
    std::swap(d->graceStarted, from.d->graceStarted);
    std::swap(d->graceEnd, from.d->graceEnd);
    m_readTimeoutMs = from.m_readTimeoutMs;
}

// Buffered bytes already mean the peer sent something. For plain sockets, a zero-millisecond read
// wait that times out means nothing arrived, neither data nor a close; Ok or an error means the
// peer spoke or hung up.
bool NetStream::idleIntact()
{
    if (!d->socket.isOpen() || d->buffered() > 0)
        return false;
    if (d->ssl)
        return true;
    return d->socket.wait(false, 0, nullptr) == Socket::Result::TimedOut;
}

// A null token is replaced by a fresh one, so checkCancel and abort can dereference d->cancel
// without a test.
void NetStream::setCancelToken(std::shared_ptr<CancelToken> token)
{
    std::lock_guard lock(d->cancelMutex);
    d->cancel = token ? std::move(token) : CancelToken::Create();
}

// Holds cancelMutex so setCancelToken cannot swap the token out mid-call. Socket::wait sees the
// set token through the pointer waitReady and connectTo pass it.
void NetStream::abort()
{
    std::lock_guard lock(d->cancelMutex);
    d->cancel->cancel();
}

// Negative values count as 0, which means a stop ends the exchange at once.
void NetStream::setCancelGrace(int graceMs)
{
    d->graceMs = graceMs > 0 ? graceMs : 0;
}

// deadlineMs only feeds the message: for example, 2500 is shown as "2.5 seconds".
void NetStream::setDeadline(int msFromNow)
{
    d->deadlineMs = msFromNow > 0 ? msFromNow : 0;
    d->deadline = msFromNow > 0 ? QDeadlineTimer(msFromNow) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// Closes any previous connection and starts a plain one. The deadline and grace state are kept as
// they were.
void NetStream::adoptSocket(std::intptr_t handle, int readTimeoutMs)
{
    close();
    d->failed = false;
    d->peerName = QStringLiteral("socket");
    d->socket.adopt(handle);
    m_readTimeoutMs = readTimeoutMs;
}

// With grace, the first call after a stop only starts the timer and returns; later calls raise
// once it has run out. For example, with graceMs 2000 and a stop at t, calls before t+2000 return
// and the first call after that raises. Without grace, the first call raises.
void NetStream::checkCancel()
{
    if (!d->cancel->isCancelled())
        return;
    if (d->graceMs > 0 && !d->graceStarted) {
        d->graceStarted = true;
        d->graceEnd = QDeadlineTimer(d->graceMs);
        return;
    }
    if (!d->graceStarted || d->graceEnd.hasExpired())
        throw failed(d->failed, CancelledError(QStringLiteral("The exchange with %1 was cancelled.").arg(d->peerName)));
}

// The deadline is Forever unless setDeadline got a positive value, so it can expire only in that
// case.
void NetStream::checkDeadline()
{
    if (d->deadline.hasExpired())
        throw failed(
            d->failed,
            DeadlineError(QStringLiteral("The exchange with %1 did not complete within %2 seconds and was stopped.")
                              .arg(d->peerName, QString::number(d->deadlineMs / 1000.0, 'g', 4))));
}

// For example, with a read time-out of 30000 and 5000 left to the deadline, the wait is 5000 and
// deadlineFirst is true, so a time-out loops and checkDeadline raises DeadlineError. With 40000
// left, a 30000 wait that times out raises ReadTimeoutError. During grace the token is not passed,
// since it is already set and would end the wait at once; the remaining grace caps the wait
// instead.
void NetStream::waitReady(bool forWrite, bool writing)
{
    for (;;) {
        checkDeadline();
        checkCancel();
        // Silence is bounded by the read time-out, everything by the deadline, and a wait after
        // a stop by the grace.
        qint64 wait = m_readTimeoutMs > 0 ? m_readTimeoutMs : -1;
        const qint64 left = d->deadline.remainingTime();
        const bool deadlineFirst = left >= 0 && (wait < 0 || left < wait);
        if (deadlineFirst)
            wait = left;
        const bool inGrace = d->graceStarted;
        if (inGrace) {
            const qint64 graceLeft = d->graceEnd.remainingTime();
            if (wait < 0 || graceLeft < wait)
                wait = graceLeft;
        }
        switch (d->socket.wait(forWrite, wait, inGrace ? nullptr : d->cancel.get())) {
        case Socket::Result::Ok:
            return; // errors and hang-ups too: the next call reports them
        case Socket::Result::Cancelled:
            continue; // raises in checkCancel, or starts the grace
        case Socket::Result::TimedOut:
            if (deadlineFirst || (inGrace && d->graceEnd.hasExpired()))
                continue; // raises in checkDeadline or checkCancel
            throw failed(d->failed, ReadTimeoutError(writing ? QStringLiteral("Write timed out.")
                                                             : QStringLiteral("Read timed out.")));
        default:
            throw failed(
                d->failed,
                SocketError(QStringLiteral("Connection to %1 lost: %2").arg(d->peerName, d->socket.errorText())));
        }
    }
}

namespace {

// Per thread, so each thread reports its own last connect failure; a successful connect clears it.
thread_local std::optional<ConnectFailure> lastConnectFailure;

// Guards only the observer; the reachability state itself is an atomic.
std::mutex reachabilityLock;
ReachabilityObserver reachabilityObserver;
// 0 not known yet, 1 reached, 2 not reached
std::atomic<int> reachability{0};

// exchange lets only the change of state notify. For example, two failures in a row both store 2,
// and the second sees 2 already and returns. The first result after start always notifies, since 0
// differs from both.
void noteReachability(bool reached, const ConnectFailure &failure)
{
    if (reachability.exchange(reached ? 1 : 2) == (reached ? 1 : 2))
        return;
    // The observer is copied under the lock and called outside it, so it may call
    // SetReachabilityObserver itself.
    ReachabilityObserver observer;
    {
        std::lock_guard<std::mutex> lock(reachabilityLock);
        observer = reachabilityObserver;
    }
    if (observer)
        observer(reached, failure);
}

// Unresolved and TimedOut are chosen by result, while refused and timed out are found by comparing
// the system text with the C library's own strings. Any other text is shortened: "Network is
// unreachable." becomes "network is unreachable".
QString connectReason(Socket::Result result, const QString &systemText)
{
    if (result == Socket::Result::Unresolved)
        return QStringLiteral("unknown host");
    if (result == Socket::Result::TimedOut)
        return QStringLiteral("timed out");
    if (systemText == QString::fromLocal8Bit(strerror(ECONNREFUSED)))
        return QStringLiteral("refused");
    if (systemText == QLatin1String("Connect timed out.") || systemText == QString::fromLocal8Bit(strerror(ETIMEDOUT)))
        return QStringLiteral("timed out");
    QString text = systemText;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

// Empty before any failure on this thread and after a success.
std::optional<ConnectFailure> LastConnectFailure()
{
    return lastConnectFailure;
}

void NoteConnectReached()
{
    lastConnectFailure.reset();
}

// Uses the same reason mapping as connectTo, but unlike connectTo it does not notify the
// reachability observer.
void NoteConnectFailed(const QString &server, const QString &systemText, bool unresolved)
{
    lastConnectFailure = ConnectFailure{
        server, connectReason(unresolved ? Socket::Result::Unresolved : Socket::Result::Failed, systemText)};
}

// A notification that has already copied the previous observer may still call it once.
void SetReachabilityObserver(ReachabilityObserver observer)
{
    std::lock_guard<std::mutex> lock(reachabilityLock);
    reachabilityObserver = std::move(observer);
}

void NetStream::connectTo(const QString &host, quint16 port, int timeoutMs, bool tls, const TlsOptions &options)
{
    // Resets the per-connection state but keeps the cancel token and the deadline.
    close();
    d->failed = false;
    d->graceMs = 0;
    d->graceStarted = false;
    d->bio.eof = false;
    d->peerName = host + QLatin1Char(':') + QString::number(port);
    // Bounded by timeoutMs and the token only; the deadline is first consulted during the
    // handshake. A cancelled connect neither records a failure nor changes reachability.
    const Socket::Result connected = d->socket.connect(host, port, timeoutMs, d->cancel.get());
    if (connected == Socket::Result::Ok) {
        NoteConnectReached();
        noteReachability(true, {});
    } else if (connected != Socket::Result::Cancelled) {
        lastConnectFailure = ConnectFailure{d->peerName, connectReason(connected, d->socket.errorText())};
        noteReachability(false, *lastConnectFailure);
    }
    switch (connected) {
    case Socket::Result::Ok:
        break;
    case Socket::Result::Cancelled:
        // With grace, checkCancel only starts it and returns, so the throw after it ends the
        // connect either way.
        checkCancel();
        throw CancelledError(QStringLiteral("The exchange with %1 was cancelled.").arg(d->peerName));
    case Socket::Result::Unresolved:
        throw HostNotFoundError(QStringLiteral("Cannot resolve host %1: %2").arg(host, d->socket.errorText()));
    default: {
        const QString text = QStringLiteral("Cannot connect to %1: %2").arg(d->peerName, d->socket.errorText());
        // Refused and timed-out connects get their own classes, chosen by the system error code.
        if (d->socket.errorCode() == ECONNREFUSED)
            throw ConnectRefusedError(text);
        if (d->socket.errorCode() == ETIMEDOUT)
            throw ConnectTimeoutError(text);
        throw SocketError(text);
    }
    }

    // The connect time-out becomes the read time-out, replacing any value from setReadTimeout.
    m_readTimeoutMs = timeoutMs;
    if (!tls)
        return;

    TlsClientCache &cache = TlsClientCache::instance();
    SSL_CTX *ctx = cache.context(options);
    // BIO_free accepts nullptr, so one clean-up covers a missing BIO, a missing context, or both.
    BIO *bio = socketBioMethod() ? BIO_new(socketBioMethod()) : nullptr;
    if (!ctx || !bio) {
        BIO_free(bio);
        close();
        throw NetworkError(
            QStringLiteral("TLS set-up failed: check the CA file and the pinned fingerprint in the configuration"));
    }
    // SSL_set_bio below hands the BIO to the SSL, which frees it in SSL_free.
    BIO_set_data(bio, &d->bio);
    d->ssl = SSL_new(ctx);
    // Adding the TLS options to host:port keeps a session made under one set of options from being
    // offered under another.
    d->server = d->peerName + QLatin1Char('|') + QString::number(options.verify) + options.caFile +
                NormalizeFingerprint(options.pinnedSha256);
    SSL_set_ex_data(d->ssl, TlsClientCache::serverIndex(), &d->server);
    SSL_set_bio(d->ssl, bio, bio);
    const QByteArray h = host.toUtf8();
    const bool isAddress = Socket::IsAddressLiteral(h);
    // SNI carries names only; address literals are not sent as server names.
    if (!isAddress)
        SSL_set_tlsext_host_name(d->ssl, h.constData());
    // Name or address checks are added only when verifying without a pinned fingerprint; with a
    // pin set, none is added here.
    if (options.verify && NormalizeFingerprint(options.pinnedSha256).isEmpty()) {
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d->ssl), h.constData());
        else
            SSL_set1_host(d->ssl, h.constData());
    }
    // SSL_set_session takes its own reference, so the one from takeSession is released at once.
    if (SSL_SESSION *s = cache.takeSession(d->server)) {
        SSL_set_session(d->ssl, s);
        SSL_SESSION_free(s);
    }
    // Each pass clears the error queue, so SSL_get_error sees only this call. It then retries
    // SSL_connect after waiting in the direction OpenSSL asks for; any other error leaves the loop
    // for the report below.
    int handshake = 0;
    for (;;) {
        ERR_clear_error();
        handshake = SSL_connect(d->ssl);
        if (handshake == 1)
            break;
        const int err = SSL_get_error(d->ssl, handshake);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            break;
        // A failed wait closes the connection before the error leaves. DeadlineError is caught
        // before ReadTimeoutError, from which it derives, so it passes unchanged, while a plain
        // read time-out is reworded for the handshake.
        try {
            waitReady(err == SSL_ERROR_WANT_WRITE, err == SSL_ERROR_WANT_WRITE);
        } catch (const DeadlineError &) {
            close();
            throw;
        } catch (const ReadTimeoutError &) {
            close();
            throw ReadTimeoutError(
                QStringLiteral("TLS connection to %1 failed: the server did not answer in time").arg(d->peerName));
        } catch (const NetworkError &) {
            close();
            throw;
        }
    }
    if (handshake != 1) {
        // A rejected certificate with a pin set is reported as a pin mismatch, any other non-OK
        // verify result uses the verifier's text, and otherwise OpenSSL's error text is used. Only
        // the certificate cases raise CertificateError; peerName survives close, which does not
        // clear it.
        const long verify = SSL_get_verify_result(d->ssl);
        QString reason;
        QString certificate;
        if (verify == X509_V_ERR_CERT_REJECTED && !NormalizeFingerprint(options.pinnedSha256).isEmpty()) {
            certificate = QStringLiteral("it does not match the pinned fingerprint");
            reason = QStringLiteral("the server's certificate does not match the pinned fingerprint");
        } else if (verify != X509_V_OK) {
            certificate = QString::fromLatin1(X509_verify_cert_error_string(verify));
            reason = QStringLiteral("the server's certificate was refused: %1").arg(certificate);
        } else {
            reason = TlsErrorText();
        }
        close();
        const QString text = QStringLiteral("TLS connection to %1 failed: %2").arg(d->peerName, reason);
        if (!certificate.isEmpty())
            throw CertificateError(text, certificate);
        throw NetworkError(text);
    }
}

// Each pass checks the deadline and writes what it can, and a write that would block waits in
// waitReady before the loop retries. SSL_write gets at most 1<<30 bytes per call, so the length
// fits in an int.
void NetStream::writeAll(const char *data, qsizetype size)
{
    if (!d->socket.isOpen())
        throw failed(d->failed, NetworkError(QStringLiteral("Not connected.")));
    while (size > 0) {
        checkDeadline();
        qsizetype n;
        if (d->ssl) {
            ERR_clear_error();
            // A write that has to wait is repeated with the same bytes, as TLS requires.
            const int w = SSL_write(d->ssl, data, int(std::min<qsizetype>(size, 1 << 30)));
            if (w <= 0) {
                const int err = SSL_get_error(d->ssl, w);
                // TLS may need to read during a write, for example for a key update, hence
                // WANT_READ waits for readability.
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                    waitReady(err == SSL_ERROR_WANT_WRITE, true);
                    continue;
                }
                throw failed(d->failed,
                             SocketError(QStringLiteral("Connection to %1 lost: %2").arg(d->peerName, lostReason())));
            }
            n = w;
        } else {
            n = d->socket.send(data, size);
            if (n < 0) {
                if (d->socket.result() == Socket::Result::WouldBlock) {
                    waitReady(true, true);
                    continue;
                }
                throw failed(
                    d->failed,
                    SocketError(QStringLiteral("Connection to %1 lost: %2").arg(d->peerName, d->socket.errorText())));
            }
        }
        data += n;
        size -= n;
    }
}

QString NetStream::lostReason() const
{
    // A failure at the socket has the system's reason; TLS's own errors have OpenSSL's.
    return d->socket.result() == Socket::Result::Failed ? d->socket.errorText() : TlsErrorText();
}

// Buffered bytes are served first, even for large requests, so nothing read ahead is skipped. For
// example, a 32768-byte file chunk is at least kReadAhead (16384), so it bypasses the buffer. A
// 4-byte read instead refills up to 16384 bytes, returns 4 and leaves the rest buffered; 0 comes
// back only when the peer closed.
qsizetype NetStream::readSome(char *data, qsizetype size)
{
    if (d->buffered() > 0) {
        const qsizetype n = std::min(size, d->buffered());
        std::memcpy(data, d->in.constData() + d->inPos, size_t(n));
        d->inPos += n;
        return n;
    }
    // Large reads (file data) go straight to the caller; small ones through the buffer.
    if (size >= kReadAhead)
        return receiveSome(data, size);
    if (!fill())
        return 0;
    return readSome(data, size);
}

// Receives straight into in, then trims it to the count received; a count of 0 leaves in empty and
// reports the close.
bool NetStream::fill()
{
    if (d->buffered() > 0)
        return true;
    d->in.resize(kReadAhead);
    d->inPos = 0;
    const qsizetype n = receiveSome(d->in.data(), d->in.size());
    d->in.resize(n);
    return n > 0;
}

// Returns at least one byte, or 0 for an orderly close. Under TLS a close takes one of three
// forms: a close notify, a plain EOF that bioRead flagged in eof, or OpenSSL's unexpected-EOF
// error, whose queued entry is cleared.
qsizetype NetStream::receiveSome(char *data, qsizetype size)
{
    if (!d->socket.isOpen())
        throw failed(d->failed, NetworkError(QStringLiteral("Not connected.")));
    for (;;) {
        checkDeadline();
        if (d->ssl) {
            ERR_clear_error();
            const int n = SSL_read(d->ssl, data, int(std::min<qsizetype>(size, 1 << 30)));
            if (n > 0)
                return n;
            const int err = SSL_get_error(d->ssl, n);
            if (err == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                waitReady(err == SSL_ERROR_WANT_WRITE, false);
                continue;
            }
            if (err == SSL_ERROR_SYSCALL && d->bio.eof)
                return 0; // closed without a TLS close notify
            if (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return 0;
            }
            throw failed(d->failed,
                         SocketError(QStringLiteral("Connection to %1 lost: %2").arg(d->peerName, lostReason())));
        }
        const qsizetype n = d->socket.receive(data, size);
        if (n >= 0)
            return n;
        if (d->socket.result() == Socket::Result::WouldBlock) {
            waitReady(false, false);
            continue;
        }
        throw failed(d->failed,
                     SocketError(QStringLiteral("Connection to %1 lost: %2").arg(d->peerName, d->socket.errorText())));
    }
}

// A close before size bytes arrive raises ConnectionClosedError; the bytes already copied stay in
// data.
void NetStream::readExact(char *data, qsizetype size)
{
    while (size > 0) {
        const qsizetype n = readSome(data, size);
        if (n == 0)
            throw failed(d->failed, ConnectionClosedError(QStringLiteral("Connection Closed Gracefully.")));
        data += n;
        size -= n;
    }
}

// Ends at CR LF or at maxLength, and a lone LF does not end the line. The CR may be the last byte
// of an earlier refill, which line.endsWith checks. For example, with maxLength 1024 and no CR LF
// in the first 1024 bytes, those bytes are returned without error and the rest stays buffered.
QByteArray NetStream::readLine(qsizetype maxLength)
{
    QByteArray line;
    while (line.size() < maxLength) {
        if (!fill())
            throw failed(d->failed, ConnectionClosedError(QStringLiteral("Connection Closed Gracefully.")));
        // Up to and including the next LF that follows a CR, within the length.
        const char *from = d->in.constData() + d->inPos;
        const qsizetype take = std::min(d->buffered(), maxLength - line.size());
        qsizetype n = 0;
        bool ended = false;
        while (n < take) {
            const char c = from[n++];
            if (c == '\n' && (n >= 2 ? from[n - 2] == '\r' : line.endsWith('\r'))) {
                ended = true;
                break;
            }
        }
        line.append(from, n);
        d->inPos += n;
        if (ended)
            break;
    }
    return line;
}

// Reads through the buffer, so the bytes may come from an earlier refill. For example, 00 00 FF F0
// gives 0xFFF0.
std::int32_t NetStream::readInt32BE()
{
    char b[4];
    readExact(b, 4);
    return qFromBigEndian<qint32>(b);
}

std::int64_t NetStream::readInt64BE()
{
    char b[8];
    readExact(b, 8);
    return qFromBigEndian<qint64>(b);
}

// Unlike readLine, any LF ends the line and is consumed, and a line longer than maxLength raises.
// The count includes a trailing CR: maxLength 5 accepts "abcd\r\n" but not "abcde\r\n". A close
// before the LF raises ConnectionClosedError.
QString NetStream::readTextLine(qsizetype maxLength)
{
    QByteArray line;
    for (;;) {
        if (!fill())
            throw failed(d->failed, ConnectionClosedError(QStringLiteral("Connection Closed Gracefully.")));
        const char *from = d->in.constData() + d->inPos;
        const qsizetype available = d->buffered();
        const char *lf = static_cast<const char *>(std::memchr(from, '\n', size_t(available)));
        const qsizetype n = lf ? lf - from : available;
        if (line.size() + n > maxLength)
            throw NetworkError(QStringLiteral("The server sent an overlong line"));
        line.append(from, n);
        d->inPos += lf ? n + 1 : n;
        if (lf)
            break;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace ov
