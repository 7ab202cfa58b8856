#pragma once
// What every ovc command shares: its output streams, the error and usage exits, the login check.
#include <QString>
#include <QTextStream>

namespace ov::cli {

QTextStream &Out();
QTextStream &Err();
// Text from outside (names, paths, answers of the server) made safe to print: control
// characters (C0 with tab and line breaks, DEL, C1), bidirectional overrides and isolates, line
// and paragraph separators and lone surrogates come out as visible escapes ("\t", "\n", "\r",
// "\x1b", "\u202e"), so that the text can neither drive the terminal nor split a line or a
// field of the tab-separated output. Other characters, the backslash included, stay as they are.
QString TerminalText(const QString &text);
// The same for a text of several lines: its line breaks (CR LF, LF, CR) become "\n" line ends.
QString TerminalLines(const QString &text);

// Writes "ovc: text" (through TerminalLines) to standard error; returns 1, the exit code of a
// failed operation. When the server could not be reached, the text is instead the one form every
// command gives for that: "cannot connect to HOST:PORT: REASON".
int Fail(const QString &text);
// The same for one item of several (a file of an upload): "ovc: SUBJECT: text".
int FailFor(const QString &subject, const QString &text);
// "cannot connect to HOST:PORT: REASON" when the latest connect failed, else empty.
QString UnreachableText();
// Writes the usage error and where to get help; returns 2.
int Usage(const QString &text, const QString &help = QStringLiteral("ovc help"));
// A server path as ovc prints it: "/" between the names, none at either end ("\\Docs\\a.txt"
// gives "Docs/a.txt").
QString PrintedPath(const QString &serverPath);

// Whether the configuration holds a logged-in identity.
bool LoggedIn();
int NeedLogin();

} // namespace ov::cli
