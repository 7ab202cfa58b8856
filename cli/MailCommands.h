#pragma once
// "ovc mailtest": sends the test message of the mail settings with the same core as the mail
// test window, for machines without a display.
#include <QStringList>

namespace ov::cli {

// args: what follows "mailtest". Exit code: 0 sent, 1 failed, 2 wrong usage, 130 interrupted.
int RunMailTest(const QStringList &args);

} // namespace ov::cli
