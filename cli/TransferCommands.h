#pragma once
// ovc download and checkin.
#include "platform/CancelToken.h"

#include <QStringList>
#include <memory>

namespace ov::cli {

int RunDownload(const QStringList &args);
int RunCheckin(const QStringList &args);

// Ctrl+C sets the returned token (the transfers' break flag) instead of ending the process, so
// an interrupted transfer stops at once and leaves what the other side can resume from.
std::shared_ptr<CancelToken> InstallBreakOnInterrupt();
// Says that a transfer stopped on Ctrl+C and can be continued; the exit code for it.
int InterruptedExit();

} // namespace ov::cli
