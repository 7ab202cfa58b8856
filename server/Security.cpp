/*
 * Derives password hashes with OpenSSL's PBKDF2-HMAC-SHA256 over a fresh random salt and packs
 * iteration count, salt and hash into one "$"-separated string. Verification splits that string,
 * recomputes with the stored salt and count, and compares. Random bytes come from RAND_bytes and
 * are written as hex for tokens and throwaway passwords, while tokens are kept only as their
 * SHA-256. A process-wide atomic counts every derivation.
 */
#include "server/Security.h"

#include <QStringList>
#include <atomic>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>

namespace ov::security {

namespace {

// Written into each hash string, so VerifyPassword takes the count from there rather than from
// this constant.
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

// Relaxed ordering is enough: the counter orders nothing else and is only read as a total.
std::atomic<qint64> g_derivations{0};

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw std::runtime_error("no random bytes available");
    return out;
}

// Both new hashes and checks pass through here, so the counter counts both.
QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    const QByteArray pw = password.toUtf8();
    QByteArray out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

} // namespace

// With a 16-byte salt and a 32-byte hash the result is "pbkdf2-sha256$100000$", 32 hex digits, "$"
// and 64 hex digits.
QString HashPassword(const QString &password)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    const QByteArray hash = derive(password, salt, kIterations);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(hash.toHex()));
}

bool VerifyPassword(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a stored string from demanding unbounded work per login.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // Exactly 32 bytes are required because the comparison below reads kHashBytes from both
    // arrays.
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    const QByteArray actual = derive(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
}

const QString &DummyHash()
{
    // The static is built once, on the first call, even if several threads call at once.
    static const QString hash = HashPassword(RandomHex(16));
    return hash;
}

qint64 DerivationCount()
{
    return g_derivations.load(std::memory_order_relaxed);
}

QString RandomHex(int bytes)
{
    return QString::fromLatin1(randomBytes(bytes).toHex().toUpper());
}

QString NewToken()
{
    return RandomHex(32);
}

// Unsalted, so the same token always yields the same 32 bytes and the store can look it up by this
// value.
QByteArray TokenHash(const QString &token)
{
    const QByteArray bytes = token.toUtf8();
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()),
           reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

} // namespace ov::security
