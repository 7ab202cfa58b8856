/*
 * Performs one GET at a time for TSSLHttp through libcurl's multi interface, so the client's own
 * loop can enforce the idle timeout and the minimum answer pace. Perform runs PerformOnce for each
 * hop and follows a redirect itself only when it keeps the same scheme, host and port. PerformOnce
 * builds a Transfer that onBody and onHeader fill while the request runs, then turns the outcome
 * into NetworkError or DeadlineError, or stores the status code and content type. Get then decodes
 * the body by the charset taken from that content type.
 */
#include "protocol/SSLHttp.h"

#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "platform/Socket.h"
#include "protocol/CurlTls.h"
#include "protocol/NetStream.h"
#include "protocol/WiTcpClient.h"

#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace ov {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeoutMs = 30000;
constexpr int kMaxRedirects = 5;

// libcurl's global set-up runs once per process, even when several threads build clients at the
// same time.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL *e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

// State of one request shared with libcurl's callbacks.
struct Transfer {
    QByteArray body;
    QByteArray statusLine;
    std::int64_t limit = 0;
    bool tooLarge = false;
    Clock::time_point lastActivity = Clock::now();
    // From the answer's first byte on, the answer must keep its pace.
    bool started = false;
    Clock::time_point firstByte;
    std::int64_t received = 0;
    CurlTls tls;
};

// Header and body bytes both count, so every piece that arrives resets the idle clock and extends
// the pace budget.
void arrived(Transfer *t, size_t len)
{
    t->lastActivity = Clock::now();
    if (!t->started) {
        t->started = true;
        t->firstByte = t->lastActivity;
    }
    t->received += std::int64_t(len);
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * count;
    arrived(t, len);
    // The limit is inclusive: with limit 100, a body of exactly 100 bytes is kept and byte 101
    // aborts the transfer, which libcurl reports as a write error.
    if (t->body.size() + std::int64_t(len) > t->limit) {
        t->tooLarge = true;
        return 0; // anything but len aborts the transfer
    }
    t->body.append(data, qsizetype(len));
    return len;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * count;
    arrived(t, len);
    const QByteArray line = QByteArray(data, qsizetype(len)).trimmed();
    // Only status lines are kept, and a later one replaces an earlier one, so an interim status
    // line gives way to the final one.
    if (line.startsWith("HTTP/"))
        t->statusLine = line;
    return len;
}

QString peerOf(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && peerOf(a) == peerOf(b);
}

QByteArray charsetOf(const QByteArray &contentType)
{
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray name = part.mid(8).trimmed();
            // Surrounding quotes are dropped only when both ends match: "\"utf-8\"" becomes
            // "utf-8", and "\"utf-8" stays as it is.
            if (name.size() >= 2 && (name.startsWith('"') || name.startsWith('\'')) && name.endsWith(name[0]))
                name = name.mid(1, name.size() - 2);
            return name;
        }
    }
    return {};
}

} // namespace

TSSLHttp::TSSLHttp(bool IsSSL, const TlsOptions &tls) : FIsSSL(IsSSL), FTls(tls)
{
    initCurl();
}

TSSLHttp::~TSSLHttp() = default;

QString TSSLHttp::Get(const QString &url)
{
    const QByteArray bytes = Perform(url);
    const QByteArray charset = charsetOf(FContentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    // A charset that QStringDecoder does not know also ends up here, as UTF-8.
    return QString::fromUtf8(bytes);
}

QByteArray TSSLHttp::GetBytes(const QString &url)
{
    return Perform(url);
}

QByteArray TSSLHttp::Perform(const QString &url)
{
    QString current = url;
    for (int hop = 0;; ++hop) {
        QString redirect;
        QByteArray body = PerformOnce(current, redirect);
        if (redirect.isEmpty())
            return body;
        const QUrl from(current), to(redirect);
        // A redirect to another scheme, host or port is refused, so an https address is never
        // downgraded to http by a redirect.
        if (!sameOrigin(from, to))
            throw NetworkError(QStringLiteral("The web server at %1 redirected to %2, which is refused")
                                   .arg(peerOf(from), to.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        // With kMaxRedirects 5, hops 0 to 3 follow their redirect and a fifth redirect, at hop 4,
        // raises, so one call makes at most five requests.
        if (hop + 1 >= kMaxRedirects)
            throw NetworkError(QStringLiteral("The web server at %1 redirected too often").arg(peerOf(from)));
        current = redirect;
    }
}

QByteArray TSSLHttp::PerformOnce(const QString &url, QString &redirect)
{
    // Reset first, so after any failure ResponseCode is 0 and ContentType is empty, not the values
    // of an earlier answer.
    FResponseCode = 0;
    FContentType.clear();

    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw NetworkError(QStringLiteral("Invalid web address: %1").arg(url));
    const bool https = scheme == QLatin1String("https");
    if (https && !FIsSSL)
        throw NetworkError(
            QStringLiteral("%1 needs TLS, which is not switched on for this connection").arg(peerOf(parsed)));
    const QString peer = peerOf(parsed);
    // A ReadTimeout of zero or below falls back to 30000 ms.
    const int timeoutMs = ReadTimeout > 0 ? ReadTimeout : kDefaultTimeoutMs;

    Transfer t;
    t.limit = MaxAnswerSize;
    t.tls.tls = &FTls;
    t.tls.host = parsed.host().toUtf8();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw NetworkError(QStringLiteral("The HTTP client could not be created"));
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = parsed.toEncoded();
    CURL *e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    // Even if a later request asked for it, libcurl may not use https without FIsSSL, nor any
    // other protocol.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, FIsSSL ? "http,https" : "http");
    // Redirects come back to Perform, which applies the origin check and the hop limit.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // the server connection never goes through a proxy either
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    // Refuses an answer whose declared length is already too large, before any body arrives;
    // onBody covers answers with no declared length.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxAnswerSize));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    if (https)
        UseCurlTls(e, t.tls);

    curl_multi_add_handle(multi.get(), e);
    bool idle = false;
    bool slow = false;
    const qint64 graceMs = wire::AnswerGraceMs(timeoutMs);
    int running = 1;
    // Set-up time does not count: the idle clock starts when the first curl_multi_perform runs.
    t.lastActivity = Clock::now();
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        if (!running)
            break;
        const auto now = Clock::now();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastActivity);
        // The timeout measures the gap since the last data, not the whole request, so a long
        // answer that keeps arriving is never cut off by it.
        if (waited.count() >= timeoutMs) {
            idle = true;
            break;
        }
        qint64 wait = timeoutMs - waited.count();
        if (t.started) {
            const qint64 taken = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.firstByte).count();
            // The budget grows with every byte: after taking R bytes, where R is kMinAnswerRate,
            // the answer may have taken the grace time plus 1000 ms since its first byte.
            const qint64 left = graceMs + t.received * 1000 / wire::kMinAnswerRate - taken;
            if (left <= 0) {
                slow = true;
                break;
            }
            wait = std::min(wait, left);
        }
        // Sleeps until socket activity or the nearer of the two deadlines, so neither is passed by
        // more than one poll.
        curl_multi_poll(multi.get(), nullptr, 0, int(wait), nullptr);
    }
    CURLcode rc = CURLE_OK;
    if (!idle && !slow) {
        // Stays a receive error when curl_multi_perform failed or no completion message is found
        // for this handle.
        rc = CURLE_RECV_ERROR;
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
                rc = msg->data.result;
    }
    curl_off_t connected = 0;
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
    long verify = X509_V_OK;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
    long osErrno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    curl_multi_remove_handle(multi.get(), e);

    // Reports the connect phase: a connect time above zero means the connection was reached, and
    // the last argument true marks a failed host lookup.
    if (connected > 0)
        NoteConnectReached();
    else if (idle || rc == CURLE_OPERATION_TIMEDOUT)
        NoteConnectFailed(peer, QString::fromLocal8Bit(strerror(ETIMEDOUT)));
    else if (rc == CURLE_COULDNT_CONNECT)
        NoteConnectFailed(peer, osErrno ? QString::fromLocal8Bit(strerror(int(osErrno)))
                                        : QString::fromUtf8(curl_easy_strerror(rc)));
    else if (rc == CURLE_COULDNT_RESOLVE_HOST)
        NoteConnectFailed(peer, QString::fromUtf8(curl_easy_strerror(rc)), true);

    // Deadline breaks leave rc at CURLE_OK, so they are checked before it, and an oversized body
    // is checked before rc so that its write error gets the size text.
    if (slow)
        throw DeadlineError(QStringLiteral("The answer from %1 arrived too slowly and was stopped.").arg(peer));
    if (idle)
        throw NetworkError(
            connected > 0 ? QStringLiteral("No answer from %1 within %2 ms: read timed out.").arg(peer).arg(timeoutMs)
                          : QStringLiteral("Cannot connect to %1: Connect timed out.").arg(peer));
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw NetworkError(
            QStringLiteral("The answer from %1 is larger than %2 bytes and was refused").arg(peer).arg(MaxAnswerSize));
    if (t.tls.setupFailed)
        throw NetworkError(
            QStringLiteral("TLS set-up failed: check the CA file and the pinned fingerprint in the configuration"));
    if (rc != CURLE_OK) {
        const QString detail =
            errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            throw NetworkError(QStringLiteral("Cannot resolve host %1: %2").arg(parsed.host(), detail));
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            throw NetworkError(QStringLiteral("Cannot connect to %1: %2").arg(peer, detail));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: {
            QString reason = detail;
            switch (TlsRefusalOf(t.tls, verify)) {
            case TlsRefusal::PinMismatch:
                reason = QStringLiteral("the server's certificate does not match the pinned fingerprint");
                break;
            case TlsRefusal::CertificateRefused:
                reason =
                    QStringLiteral("the server's certificate was refused: %1").arg(TlsVerifyErrorText(t.tls, verify));
                break;
            case TlsRefusal::None:
                break;
            }
            throw NetworkError(QStringLiteral("TLS connection to %1 failed: %2").arg(peer, reason));
        }
        default:
            throw NetworkError(QStringLiteral("Connection to %1 lost: %2").arg(peer, detail));
        }
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    FResponseCode = int(status);
    const char *type = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        FContentType = QByteArray(type);
    // A 3xx with a Location header is given back as a redirect; one without it falls through and
    // fails as an HTTP error.
    if (status >= 300 && status < 400) {
        const char *location = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            redirect = QString::fromUtf8(location);
            return {};
        }
    }
    if (status >= 300) {
        // The server's own status line is the error text when one was received.
        const QString line =
            t.statusLine.isEmpty() ? QStringLiteral("HTTP error %1").arg(status) : QString::fromLatin1(t.statusLine);
        throw NetworkError(line);
    }
    return t.body;
}

QString WebUrl(const TClientConfigX &config, const QString &pathAndQuery)
{
    // pathAndQuery is appended as it is, with no separator inserted between the two.
    return config.ServerUrl() + pathAndQuery;
}

QString UrlEncodeValue(const QString &value)
{
    // The text is encoded as UTF-8 and every byte other than letters, digits and "-._~" is
    // escaped: "a b&c" gives "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace ov
