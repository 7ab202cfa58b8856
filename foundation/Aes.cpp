/*
 * Converts text to bytes of the system code page and pads it with zero bytes to 16-byte blocks. It
 * then runs OpenSSL AES-ECB with the library's own padding turned off and writes the result as
 * uppercase hexadecimal. Decryption reads hex pairs back, decrypts whole blocks and strips
 * trailing zero bytes. The key text is used as raw bytes, cut or zero-filled to the key length.
 * The wrappers supply either the built-in or environment key or the caller's key, and the adapter
 * functions build text from the IPv4 and hardware addresses of the network adapters.
 */
#include "foundation/Aes.h"

#include "platform/CodePage.h"
#include "platform/NetAdapters.h"

#include <openssl/evp.h>

#include <memory>

namespace ov {

namespace {

// Any key-size code other than 1, 2 or 3 gives null, which both entry points turn into an empty
// text.
const EVP_CIPHER *cipherFor(AesKeySize size)
{
    switch (size) {
    case 1:
        return EVP_aes_128_ecb();
    case 2:
        return EVP_aes_192_ecb();
    case 3:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// The key text's bytes, cut or zero-padded to the cipher's key length: no derivation.
QByteArray prepareKey(const QString &key, const EVP_CIPHER *cipher)
{
    // Example: for AES-128 the key length is 16, so a 5-byte key text becomes its 5 bytes followed
    // by 11 zero bytes; for AES-256 a 40-byte key text keeps only its first 32 bytes.
    QByteArray k(EVP_CIPHER_get_key_length(cipher), '\0');
    const QByteArray bytes = ToAnsi(key);
    std::copy_n(bytes.constData(), std::min(bytes.size(), k.size()), k.data());
    return k;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// ECB over whole blocks only; the caller pads. Empty on any library failure.
QByteArray runEcb(const QByteArray &data, const QString &key, const EVP_CIPHER *cipher, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const QByteArray k = prepareKey(key, cipher);
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(k.constData()), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return {};
    // The buffer has room for the input plus one block; the resize keeps only the bytes the update
    // and final steps actually wrote.
    QByteArray out(data.size() + 16, '\0');
    int len = 0, fin = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &fin) != 1)
        return {};
    out.resize(len + fin);
    return out;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QString hardwareText(const QByteArray &hw)
{
    QStringList parts;
    // Each byte becomes two uppercase hex digits, joined by dashes: bytes 0x0A, 0xFF give "0A-FF".
    for (char b : hw)
        parts.append(QStringLiteral("%1").arg(uint(static_cast<unsigned char>(b)), 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char('-'));
}

// Walks every adapter address that is connected (not "0.x"); empty when the system cannot say.
template <typename F> QString walkAdapters(F &&perAddress)
{
    const auto adapters = ListNetAdapters();
    if (!adapters)
        return {};
    QString out;
    // An adapter appears once for each qualifying address, each entry followed by ';'. No
    // qualifying address gives the same empty text as an adapter list the system cannot read.
    for (const NetAdapter &a : *adapters)
        for (const QString &ip : a.ipv4)
            if (!ip.startsWith(QStringLiteral("0.")))
                out += perAddress(ip.left(16), hardwareText(a.hardwareAddress)) + QLatin1Char(';');
    return out;
}

} // namespace

QString TAES::EncryptString_ASE_EX(const QString &plain, const QString &key, AesKeySize size)
{
    const EVP_CIPHER *cipher = cipherFor(size);
    QByteArray data = ToAnsi(plain);
    // An empty text encrypts to an empty result rather than to one block of padding.
    if (!cipher || data.isEmpty())
        return {};
    // Example: 20 bytes get 12 zero bytes added, making 32 bytes, which is 64 hex characters.
    if (data.size() % 16)
        data.append(QByteArray(16 - data.size() % 16, '\0'));
    return QString::fromLatin1(runEcb(data, key, cipher, true).toHex().toUpper());
}

QString TAES::DecryptString_ASE_EX(const QString &hex, const QString &key, AesKeySize size)
{
    const EVP_CIPHER *cipher = cipherFor(size);
    if (!cipher)
        return {};
    QByteArray data;
    data.reserve(hex.size() / 2);
    // Pairs are read until the first non-hex character. An odd last character is ignored.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        data.append(char(hi << 4 | lo));
    }
    // A trailing partial block is dropped: 40 hex digits give 20 bytes, of which 16 are kept.
    data.truncate(data.size() - data.size() % 16);
    if (data.isEmpty())
        return {};
    QByteArray plain = runEcb(data, key, cipher, false);
    qsizetype end = plain.size();
    // This strips the zero padding; a plaintext that itself ended in zero bytes loses them as
    // well. A failed decryption arrives here empty and stays empty.
    while (end > 0 && plain[end - 1] == '\0')
        --end;
    plain.truncate(end);
    return FromAnsi(plain);
}

QString TextKey()
{
    // A set but empty variable counts as unset.
    const QString env = qEnvironmentVariable("OVCLIENT_TEXTKEY");
    return env.isEmpty() ? QStringLiteral("qm7714_vrtx") : env;
}

QString EncryptText(const QString &plain, AesKeySize size)
{
    return TAES().EncryptString_ASE_EX(plain, TextKey(), size);
}

QString DecryptText(const QString &hex, AesKeySize size)
{
    // Any exception from decryption becomes an empty text; the encrypt wrappers catch nothing.
    try {
        return TAES().DecryptString_ASE_EX(hex, TextKey(), size);
    } catch (...) {
        return {};
    }
}

QString EncryptTextWithKey(const QString &plain, const QString &key, AesKeySize size)
{
    return TAES().EncryptString_ASE_EX(plain, key, size);
}

QString DecryptTextWithKey(const QString &hex, const QString &key, AesKeySize size)
{
    try {
        return TAES().DecryptString_ASE_EX(hex, key, size);
    } catch (...) {
        return {};
    }
}

QString GetAdapterMacList()
{
    return walkAdapters([](const QString &, const QString &hw) { return hw; });
}

QString GetAdapterAddressList()
{
    return walkAdapters([](const QString &ip, const QString &hw) { return ip + QStringLiteral("  ") + hw; });
}

} // namespace ov
