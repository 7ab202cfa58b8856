#pragma once
// "ovc open": the open command of the web application from the command line. The file is
// downloaded under its "_dx" name into the temporary folder and opened in the application the
// desktop chose for its type; programs, scripts and launchers are refused.
#include <QStringList>

namespace ov::cli {

// args: what follows "open". Exit code: 0 opened (or downloaded with --no-open), 1 failed or
// refused, 2 wrong usage.
int RunOpen(const QStringList &args);

} // namespace ov::cli
