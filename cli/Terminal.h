#pragma once
// What the command line needs of its terminal.
#include <QString>

namespace ov::cli {

// Asks on the controlling terminal without echo; false when there is none.
bool ReadPasswordFromTerminal(const QString &prompt, QString &password);
// The first line of standard input, without its line break.
bool ReadLineFromStdin(QString &line);

} // namespace ov::cli
