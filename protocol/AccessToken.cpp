/*
 * Builds the token by encrypting one tagged text holding a random number below 1000, the given
 * identifier and the current time.
 */
#include "protocol/AccessToken.h"

#include "foundation/Aes.h"
#include "foundation/DateTime.h"

#include <QRandomGenerator>

namespace ov {

QString MakeAccessToken(const QString &encryptUserId)
{
    const QString plain = QStringLiteral("[R]%1[/R][U]%2[/U][Dt]%3[/Dt]")
                              .arg(QRandomGenerator::global()->bounded(1000))
                              .arg(encryptUserId, DateTimeToText(DateTime::now()));
    return EncryptText(plain, 1);
}

} // namespace ov
