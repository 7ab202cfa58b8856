#pragma once
// GET requests to the server's web application over HTTP or HTTPS, with the same TLS rules as
// the server connection. One object per request; failures raise NetworkError.
#include "protocol/Tls.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace ov {

class TClientConfigX;

class TSSLHttp {
public:
    // Without IsSSL only plain http:// addresses are allowed.
    explicit TSSLHttp(bool IsSSL, const TlsOptions &tls = DefaultTlsOptions());
    ~TSSLHttp();
    TSSLHttp(const TSSLHttp &) = delete;
    TSSLHttp &operator=(const TSSLHttp &) = delete;

    // Longest wait for the connection and, after it, for each further piece of the answer.
    int ReadTimeout = 30000;
    // Larger answers are refused.
    std::int64_t MaxAnswerSize = 64LL * 1024 * 1024;

    // The answer decoded by the charset the server declares, UTF-8 when it declares none or
    // one that is unknown.
    QString Get(const QString &url);
    QByteArray GetBytes(const QString &url);

    // Status code and content type of the last answer.
    int ResponseCode() const { return FResponseCode; }
    QByteArray ContentType() const { return FContentType; }

private:
    QByteArray Perform(const QString &url);
    QByteArray PerformOnce(const QString &url, QString &redirect);

    bool FIsSSL;
    TlsOptions FTls;
    int FResponseCode = 0;
    QByteArray FContentType;
};

// The address of a web-application path on the configured server: ServerUrl + path.
QString WebUrl(const TClientConfigX &config, const QString &pathAndQuery);
// A value for a URL query, percent-encoded.
QString UrlEncodeValue(const QString &value);

} // namespace ov
