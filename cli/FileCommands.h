#pragma once
// ovc upload (files and folders), rm, rmdir, rename and summary.
#include <QStringList>

namespace ov::cli {

int RunFileUpload(const QStringList &args);
int RunRm(const QStringList &args);
int RunRmdir(const QStringList &args);
int RunRename(const QStringList &args);
int RunSummary(const QStringList &args);

} // namespace ov::cli
