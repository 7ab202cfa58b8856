#pragma once
// ovc upload, download and checkin.
#include "platform/CancelToken.h"

#include <QStringList>
#include <memory>

namespace ov::cli {

int RunUpload(const QStringList &args);
int RunDownload(const QStringList &args);
int RunCheckin(const QStringList &args);

// Ctrl+C sets the returned token (the transfers' break flag) instead of ending the process, so
// an interrupted transfer stops at once and leaves what the other side can resume from.
std::shared_ptr<CancelToken> InstallBreakOnInterrupt();

} // namespace ov::cli
