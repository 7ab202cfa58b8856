#pragma once
// The ovc command line: one function per command over the same core as the desktop client.
#include <QStringList>

namespace ov::cli {

// Runs one command line (without the program name); returns the exit code:
// 0 done, 1 the operation failed (the reason is on standard error), 2 wrong usage.
int RunOvc(const QStringList &args);

} // namespace ov::cli
