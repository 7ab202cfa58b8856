#pragma once
// ovc upload, download and checkin.
#include <QStringList>

namespace ov::cli {

int RunUpload(const QStringList &args);
int RunDownload(const QStringList &args);
int RunCheckin(const QStringList &args);

// Ctrl+C sets the returned flag to 1 (the transfers' break flag) instead of ending the process,
// so an interrupted transfer leaves what the other side can resume from.
std::int32_t *InstallBreakOnInterrupt();

} // namespace ov::cli
