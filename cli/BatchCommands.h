#pragma once
// "ovc batch": stored transfer tasks from the command line, run by the same core as the batch
// window.
#include <QStringList>

namespace ov::cli {

// args: what follows "batch". Exit code: 0 done, 1 failed, 2 wrong usage, 130 interrupted.
int RunBatch(const QStringList &args);

} // namespace ov::cli
