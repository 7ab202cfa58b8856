#pragma once
// What every ovc command shares: its output streams, the error and usage exits, the login check.
#include <QString>
#include <QTextStream>

namespace ov::cli {

QTextStream &Out();
QTextStream &Err();
// Writes "ovc: text" to standard error; returns 1, the exit code of a failed operation.
int Fail(const QString &text);
// Writes the usage error and where to get help; returns 2.
int Usage(const QString &text, const QString &help = QStringLiteral("ovc help"));
// Whether the configuration holds a logged-in identity.
bool LoggedIn();
int NeedLogin();

} // namespace ov::cli
