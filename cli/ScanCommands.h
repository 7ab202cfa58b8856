#pragma once
// "ovc scan": scans pages and uploads them into a server folder with the same core as the
// capture window, for machines without a display.
#include <QStringList>

namespace ov::cli {

// The description of scan in "ovc help": a build without the GUI libraries says there that it
// cannot scan.
extern const char kScanSummary[];

// args: what follows "scan". Exit code: 0 every page stored (and linked), 1 failed, 2 wrong
// usage, 130 interrupted.
int RunScan(const QStringList &args);

} // namespace ov::cli
