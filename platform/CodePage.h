#pragma once
// The process-wide "system ANSI code page": default GBK, OVCLIENT_CODEPAGE overrides.
#include <QByteArray>
#include <QString>

namespace ov {

// Name of the code page in effect (as iconv knows it).
QString AnsiCodePageName();

// Text to bytes in the code page; characters it cannot hold become '?'.
QByteArray ToAnsi(const QString &text);

// Bytes in the code page to text; undecodable bytes become U+FFFD.
QString FromAnsi(const QByteArray &bytes);

} // namespace ov
