#pragma once
// Secrets of the server: salted password hashes and random session tokens, of which only a
// hash is stored.
#include <QByteArray>
#include <QString>

namespace ov::security {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
QString HashPassword(const QString &password);
bool VerifyPassword(const QString &password, const QString &stored);
// A hash of a random password, made once: checking a login of an unknown name against it costs
// what checking a known one costs, so the answer time does not tell names apart.
const QString &DummyHash();
// How many hashes were derived in this process (logins, password changes); for tests.
qint64 DerivationCount();

// Unpredictable bytes written as uppercase hexadecimal.
QString RandomHex(int bytes);
// A new session token (256 random bits).
QString NewToken();
// What the store keeps of a token.
QByteArray TokenHash(const QString &token);

} // namespace ov::security
