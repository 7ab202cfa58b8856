/*
 * Prepares an OpenSSL client context from TLS options read from the configuration. A pinned
 * fingerprint takes precedence: it is stored on the context in an ex-data slot, and verifyPinned
 * checks it against the leaf certificate only. Without a pin, verification is either switched off
 * on request or runs against a CA file or the default trust paths.
 */
#include "protocol/Tls.h"

#include "foundation/ClientConfig.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ov {

namespace {

// Free callback of the ex-data slot: it deletes the pin QByteArray when its context is freed.
void freePin(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<QByteArray *>(ptr);
}

int pinIndex()
{
    // The slot index is allocated once, on first use, and every context shares it.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePin);
    return index;
}

// With a pin only the leaf certificate matters: it is accepted when its fingerprint matches,
// whatever the chain says.
int verifyPinned(int, X509_STORE_CTX *store)
{
    // Certificates above the leaf pass whatever their own verification result was.
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto *pin =
        ssl ? static_cast<const QByteArray *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex())) : nullptr;
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Compares the raw SHA-256 digest of the leaf with the decoded pin. A missing pin, SSL object
    // or certificate falls through to rejection.
    if (pin && cert && X509_digest(cert, EVP_sha256(), md, &len) == 1 &&
        QByteArray(reinterpret_cast<const char *>(md), int(len)) == *pin) {
        // Clears any chain error, so a matching pin succeeds even for a certificate the store
        // would not accept.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

} // namespace

QString TlsErrorText()
{
    const unsigned long e = ERR_get_error();
    // Only the oldest error is reported. The rest of the queue is discarded so it does not show up
    // in later calls.
    ERR_clear_error();
    if (!e)
        return QStringLiteral("TLS error");
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

QString NormalizeFingerprint(const QString &text)
{
    QString hex;
    for (QChar c : text)
        if (c.isLetterOrNumber())
            hex += c.toUpper();
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    if (hex.size() != 64)
        return {};
    for (QChar c : hex)
        if (!digits.contains(c))
            return {};
    return hex;
}

TlsOptions TlsOptionsFromConfig(const TClientConfigX &config)
{
    TlsOptions o;
    // Only the exact text "0" switches verification off; an empty or missing value leaves it on.
    o.verify = config.GetValueEx(QStringLiteral("TlsVerify")) != QLatin1String("0");
    o.caFile = config.GetValueEx(QStringLiteral("TlsCaFile"));
    o.pinnedSha256 = config.GetValueEx(QStringLiteral("TlsPin"));
    return o;
}

TlsOptions DefaultTlsOptions()
{
    return TlsOptionsFromConfig(ClientConfig());
}

bool ConfigureClientTlsContext(SSL_CTX *ctx, const TlsOptions &options)
{
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return false;
    const QString pin = NormalizeFingerprint(options.pinnedSha256);
    if (!options.pinnedSha256.isEmpty() && pin.isEmpty())
        return false; // a malformed pin must not quietly turn into "trust the system store"
    if (!pin.isEmpty()) {
        // The 64 hex digits are decoded into the 32 raw bytes that X509_digest produces, so
        // verifyPinned can compare bytes directly.
        SSL_CTX_set_ex_data(ctx, pinIndex(), new QByteArray(QByteArray::fromHex(pin.toLatin1())));
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyPinned);
        return true;
    }
    if (!options.verify) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return true;
    }
    const bool loaded =
        options.caFile.isEmpty()
            ? SSL_CTX_set_default_verify_paths(ctx) == 1
            : SSL_CTX_load_verify_locations(ctx, QFile::encodeName(options.caFile).constData(), nullptr) == 1;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The peer is still verified when loading the trust store fails, but the false result tells
    // the caller the set-up did not succeed.
    return loaded;
}

} // namespace ov
