#pragma once
// What every ovc command shares: its output streams, the error and usage exits, the login check.
#include "cli/ServerPaths.h"

#include "foundation/DateTime.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdint>

namespace ov::cli {

// The exit codes, the same for every command.
namespace exitcode {
constexpr int Success = 0;
constexpr int Failed = 1;      // the server refused, or a check here refused before anything was sent
constexpr int Usage = 2;       // wrong arguments or options
constexpr int NothingToDo = 3; // nothing to send, fetch or check in
constexpr int Partial = 4;     // some items done, others failed
constexpr int Connection = 5;  // the server could not be reached, or the TLS connection failed
constexpr int Conflict = 6;    // a local file was in the way and, with nobody to ask, kept (not written)
constexpr int Interrupted = 130;
} // namespace exitcode

// The exit code of a command that worked on several items: success when none failed, the
// failures' code when nothing was done, else a partial failure.
int ItemsExit(int done, int failed, int failedCode = exitcode::Failed);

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

// Writes "ovc: text" (through TerminalLines) to standard error; returns exitcode::Failed. When the
// server could not be reached, the text is instead the one form every command gives for that,
// "cannot connect to HOST:PORT: REASON", and the code exitcode::Connection.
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

// The same for an error the network raised: the connection exit code when the server could not
// be reached or the TLS handshake failed, else exitcode::Failed.
int FailNetwork(const QString &text);

// Machine-readable output: one compact JSON document on a line of its own (also one line of a
// stream of them). Texts go out as UTF-8 as the server gave them.
void PrintJson(const QJsonObject &object);
void PrintJson(const QJsonArray &array);
// The item lines of the transfer commands ("ACTION\tKEY\tPATH"), or under --json one JSON
// object a line: {"action": ACTION, "key": KEY, "path": PATH} (key left out when 0).
void SetJsonOutput(bool on);
bool JsonOutput();
void Report(const char *action, std::int64_t key, const QString &path);

// A time as the JSON output gives it: "YYYY-MM-DDTHH:MM:SS" (local time), or null when unset.
QJsonValue JsonTime(const DateTime &time);

// Server places given as numbers or as a path. The count of arguments at the front that name a
// folder: 2 for "OWNER FOLDER" (numbers), 1 for a path (or a lone OWNER number when
// ownerAlone), 0 when they do not fit.
qsizetype FolderArgCount(const QStringList &args, bool ownerAlone = false);
// Resolves the count arguments FolderArgCount took; 0, else the exit code after the error.
int ResolveFolder(const QStringList &args, qsizetype count, ServerFolder &out);
// A file KEY (number) or a file path; 0, else the exit code after the error. owner receives the
// file's owner when the path names it (else it stays).
int ResolveKey(const QString &arg, std::int64_t &key, int *owner = nullptr);

// Whether the configuration holds a logged-in identity.
bool LoggedIn();
int NeedLogin();

} // namespace ov::cli
