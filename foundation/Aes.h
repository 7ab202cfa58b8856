#pragma once
// The text encryption shared with the server: AES-ECB with zero padding over the text's bytes in
// the system code page, written as uppercase hexadecimal.
#include <QByteArray>
#include <QString>

namespace ov {

// Key sizes: 1 = AES-128, 2 = AES-192, 3 = AES-256.
using AesKeySize = int;

class TAES {
public:
    QString EncryptString_ASE_EX(const QString &plain, const QString &key, AesKeySize size);
    // Raises nothing for bad hexadecimal input (it ends the ciphertext); an unknown key size
    // gives an empty text.
    QString DecryptString_ASE_EX(const QString &hex, const QString &key, AesKeySize size);
};

// The built-in text key; OVCLIENT_TEXTKEY replaces it for installations that changed it on
// the server too.
QString TextKey();

QString EncryptText(const QString &plain, AesKeySize size);
QString DecryptText(const QString &hex, AesKeySize size);
QString EncryptTextWithKey(const QString &plain, const QString &key, AesKeySize size);
QString DecryptTextWithKey(const QString &hex, const QString &key, AesKeySize size);

// Hardware addresses of the adapters, "XX-XX-XX-XX-XX-XX;" per IPv4 address; the key of the
// stored user identifier.
QString GetAdapterMacList();
// "a.b.c.d  XX-XX-XX-XX-XX-XX;" per IPv4 address.
QString GetAdapterAddressList();

} // namespace ov
