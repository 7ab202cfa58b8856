#pragma once
// TLS through libcurl by the server connection's rules: libcurl's own checks are off and our
// context set-up (minimum version, trust store, pin) verifies the peer; without a pin the
// certificate must name the host. Shared by the web-application requests and the mail sender.
#include "protocol/Tls.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <openssl/ssl.h>

typedef void CURL;

namespace ov {

// One transfer's TLS state; it must outlive the transfer.
struct CurlTls {
    const TlsOptions *tls = nullptr;
    QByteArray host;                                // as the address names it: a name or an address literal
    std::function<void(const SSL *)> handshakeDone; // optional
    // Filled during the transfer.
    bool setupFailed = false;
    long verifyResult = 0; // X509_V_OK
    bool handshakeReported = false;
};

// Sets the TLS options of easy for state.
void UseCurlTls(CURL *easy, CurlTls &state);

// Why the peer was refused, for a transfer that failed in its TLS handshake: the pin, the
// certificate's verification error, or empty when neither (the caller then gives libcurl's
// text). verifyResult is libcurl's CURLINFO_SSL_VERIFYRESULT (the state's own when that is OK).
enum class TlsRefusal { None, PinMismatch, CertificateRefused };
TlsRefusal TlsRefusalOf(const CurlTls &state, long verifyResult);
// The verification error's text (OpenSSL's, English), for the same two results.
QString TlsVerifyErrorText(const CurlTls &state, long verifyResult);

} // namespace ov
