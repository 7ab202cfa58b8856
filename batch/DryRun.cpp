/*
 * Works out an upload run in three passes. It scans the source: one file for a single-file task,
 * or the folder tree through TSearchFiles. It passes the scan through a TFileIndex that is never
 * loaded, so only its filters decide which paths are kept. It then reads the task's own index,
 * when both of its files exist, for each recorded path's size, modify time and state. A kept file
 * goes into the plan when it is unrecorded or changed, or when its recorded state is below kTries.
 */
#include "batch/DryRun.h"

#include "batch/BatchFileDeal.h"
#include "batch/FileIndex.h"
#include "batch/FileOperator.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>

namespace ov {

namespace {

// One second as a fraction of a day, the unit of DateTime::days; modify times closer than this
// count as the same.
constexpr double kOneSecond = 1.0 / 86400.0;
// The run tries a file this many times before it leaves it.
constexpr std::uint8_t kTries = 5;

// What the task's index records for one path: its size, its modify time in days and its dealed
// value.
struct Recorded {
    std::int64_t size = 0;
    double modify = 0;
    std::uint8_t dealed = 0;
};

} // namespace

UploadPlan PlanUploadRun(const TBatchTransport &task)
{
    UploadPlan plan;
    QList<LocalFileInfo> scanned;
    // A single-file task takes its path from SourceFolderName through SingleFilePath; a missing
    // file returns the error with an empty file list.
    if (task.FF == taskform::File) {
        LocalFileInfo f;
        f.path = TCustomBathFileDeal::SingleFilePath(task.SourceFolderName);
        if (!QFileInfo(f.path).isFile()) {
            plan.error = QStringLiteral("no such file: %1").arg(f.path);
            return plan;
        }
        TFileOperator::GetFileSizeAndModifyTime(f.path, f.size, f.modify);
        scanned.append(f);
    } else {
        if (!QFileInfo(task.SourceFolderName).isDir()) {
            plan.error = QStringLiteral("no such folder: %1").arg(task.SourceFolderName);
            return plan;
        }
        TSearchFiles search;
        search.SetRoots({task.SourceFolderName});
        search.SetIsIncludeSubFolder(task.IsIncludeSubFolder);
        // TSearchFiles hands over its results in lists; each one is appended, so scanned keeps the
        // order of the search.
        search.OnSaveFileInfos = [&scanned](const QList<LocalFileInfo> &list) { scanned += list; };
        search.Execute();
    }

    // The run's filters, through an index that is never given its files: nothing is written.
    TFileIndex filter;
    filter.SetTaskId(task.Id);
    filter.SetMinFileSize(task.MinSize);
    filter.SetMaxFileSize(task.MaxSize);
    filter.SetFileTypes(task.Types);
    // The single file goes in without the kept-copy name check, while folder results go through
    // the overload that skips empty paths and kept-copy names.
    if (task.FF == taskform::File) {
        for (const LocalFileInfo &f : scanned)
            filter.AppendFileInfoEx(f.path);
    } else {
        filter.AppendFileInfo(scanned);
    }
    QSet<QString> kept;
    filter.ListFiles([&kept](const TTidyFile &f) { kept.insert(f.Path); });

    // What earlier runs recorded, read from the task's index when it has one.
    QHash<QString, Recorded> recorded;
    // Both files must exist; SetTaskId and Init come before Load, since Init builds the file names
    // from the task id.
    if (QFile::exists(TBatchTranConfig::IndexFileName(task.Id, ".fln")) &&
        QFile::exists(TBatchTranConfig::IndexFileName(task.Id, ".std"))) {
        TFileIndex index;
        index.SetTaskId(task.Id);
        index.Init();
        index.Load();
        index.ListFiles([&recorded](const TTidyFile &f) {
            recorded.insert(f.Path, Recorded{f.Size, f.ModifyDT.days, f.Dealed});
        });
    }

    for (const LocalFileInfo &f : scanned) {
        if (!kept.contains(f.path))
            continue;
        const auto at = recorded.constFind(f.path);
        // A path missing from the index, or with another size, or with a modify time more than a
        // second off, counts as changed; an unchanged file is planned only while its dealed value
        // is below kTries.
        const bool changed =
            at == recorded.constEnd() || at->size != f.size || std::abs(at->modify - f.modify.days) > kOneSecond;
        if (changed || at->dealed < kTries)
            plan.files.append({f.path, f.size, f.modify});
    }
    return plan;
}

} // namespace ov
