#pragma once
// ovc checkout, undo-checkout, the bulk forms of checkin, compare, getnew and edit: the check-out
// records, the comparison of a work folder with its server folder and the newer versions.
#include <QStringList>

namespace ov::cli {

int RunCheckout(const QStringList &args);
int RunUndoCheckout(const QStringList &args);
// "checkin KEY PATH" uploads PATH (TransferCommands); "checkin KEY..." and "checkin --all" check
// in the working copies the check-out records name.
int RunEditCheckin(const QStringList &args);
int RunCompare(const QStringList &args);
int RunGetNew(const QStringList &args);
// Downloads a file into the work folder, opens it in the desktop's application for its type,
// waits until the application lets it go, and uploads it as the new version (or gives the
// check-out up when nothing changed).
int RunEdit(const QStringList &args);

} // namespace ov::cli
