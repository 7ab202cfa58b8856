#pragma once
// TLS settings of the client: TLS 1.2 at least, the server's certificate verified against the
// system store, a CA file, or a pinned SHA-256 certificate fingerprint; verification can be
// switched off explicitly for a trusted test server.
#include <QString>

typedef struct ssl_ctx_st SSL_CTX;

namespace ov {

class TClientConfigX;

struct TlsOptions {
    bool verify = true;
    QString caFile;       // PEM file of trusted CAs; empty = the system store
    QString pinnedSha256; // certificate fingerprint, hex with or without colons; set = only this certificate
};

// Reads "TlsVerify" (Boolean, default 1), "TlsCaFile" and "TlsPin" from the configuration.
TlsOptions TlsOptionsFromConfig(const TClientConfigX &config);
// The same from the global configuration.
TlsOptions DefaultTlsOptions();

// Applies the options to a client context: minimum version, trust store, verify mode and the pin
// check. The host name is checked by the caller per connection.
bool ConfigureClientTlsContext(SSL_CTX *ctx, const TlsOptions &options);

// The text of OpenSSL's oldest queued error (the queue is cleared); "TLS error" when empty.
QString TlsErrorText();

// Normalised fingerprint text: uppercase hex without separators; empty when not 64 hex digits.
QString NormalizeFingerprint(const QString &text);

} // namespace ov
