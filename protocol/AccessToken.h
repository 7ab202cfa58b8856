#pragma once
// The single-sign-on token appended to web-application addresses.
#include <QString>

namespace ov {

// Encrypted "[R]random[/R][U]identifier[/U][Dt]now[/Dt]".
QString MakeAccessToken(const QString &encryptUserId);

} // namespace ov
