#pragma once
// Keeping a working copy whose upload failed: a copy outside the temporary folder, so that
// nothing the user typed is lost when the editor or the copy goes.
#include <QString>

#include <functional>

namespace ov {

// "VuDuvaDuru" on the first local file system other than the system's own where the user may
// create it (mount points in path order); the documents folder when there is none.
QString GetRescueFolder();

struct RescueResult {
    QString path; // the copy made, or the last target tried
    bool ok = false;
};

// Copies file into documentsFolder under its own name, never over an existing file; when that
// fails, into the rescue folder (asked only then); when that fails too, into documentsFolder
// under "NAME (n).EXT" with the first free n, so that a copy exists whenever the documents folder
// can be written.
RescueResult MakeRescueCopy(const QString &file, const QString &documentsFolder,
                            const std::function<QString()> &rescueFolder = GetRescueFolder);

} // namespace ov
