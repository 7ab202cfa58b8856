#include "protocol/CurlTls.h"

#include "platform/Socket.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace ov {

namespace {

int ctxDataIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The verification result is gone once the handshake has failed; keep it when the alert that
// ends the handshake is written.
void onTlsInfo(const SSL *ssl, int where, int)
{
    auto *t = static_cast<CurlTls *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctxDataIndex()));
    if (!t)
        return;
    if ((where & SSL_CB_WRITE_ALERT) && t->verifyResult == X509_V_OK)
        t->verifyResult = SSL_get_verify_result(ssl);
    if ((where & SSL_CB_HANDSHAKE_DONE) && !t->handshakeReported) {
        t->handshakeReported = true;
        if (t->handshakeDone)
            t->handshakeDone(ssl);
    }
}

CURLcode onSslContext(CURL *, void *sslctx, void *user)
{
    auto *t = static_cast<CurlTls *>(user);
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    if (!ConfigureClientTlsContext(ctx, *t->tls)) {
        t->setupFailed = true;
        return CURLE_SSL_CERTPROBLEM;
    }
    // With a pin the certificate itself is the identity; otherwise it must name the host.
    if (t->tls->verify && NormalizeFingerprint(t->tls->pinnedSha256).isEmpty()) {
        X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
        if (Socket::IsAddressLiteral(t->host))
            X509_VERIFY_PARAM_set1_ip_asc(param, t->host.constData());
        else
            X509_VERIFY_PARAM_set1_host(param, t->host.constData(), size_t(t->host.size()));
    }
    SSL_CTX_set_ex_data(ctx, ctxDataIndex(), t);
    SSL_CTX_set_info_callback(ctx, onTlsInfo);
    return CURLE_OK;
}

} // namespace

void UseCurlTls(CURL *easy, CurlTls &state)
{
    // libcurl's checks would use the system store whatever the configuration says: the context
    // callback applies the configured trust, the pin and the switch instead.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
}

namespace {

long mergedResult(const CurlTls &state, long verifyResult)
{
    return verifyResult != X509_V_OK ? verifyResult : state.verifyResult;
}

} // namespace

TlsRefusal TlsRefusalOf(const CurlTls &state, long verifyResult)
{
    verifyResult = mergedResult(state, verifyResult);
    if (verifyResult == X509_V_ERR_CERT_REJECTED && !NormalizeFingerprint(state.tls->pinnedSha256).isEmpty())
        return TlsRefusal::PinMismatch;
    if (verifyResult != X509_V_OK)
        return TlsRefusal::CertificateRefused;
    return TlsRefusal::None;
}

QString TlsVerifyErrorText(const CurlTls &state, long verifyResult)
{
    return QString::fromLatin1(X509_verify_cert_error_string(mergedResult(state, verifyResult)));
}

} // namespace ov
