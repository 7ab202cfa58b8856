#pragma once
// Local file-system helpers of the batch transfer: folder walks, file sizes and times, and the
// folder scan that feeds a task's index.
#include "foundation/DateTime.h"
#include "platform/CancelToken.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

// A file found by a folder scan, with what the scan read of it (size 0 and time 0 when it could
// not be read).
struct LocalFileInfo {
    QString path;
    std::int64_t size = 0;
    DateTime modify;
};

class TFileOperator {
public:
    // Every file below root (full paths) in the order the system lists the folder; subfolders are
    // walked where they are met when IsGetSubDir is set. ext limits the files to that extension.
    // Symbolic links to folders are not followed. A set stop token ends the walk early.
    static void GetAllFiles(const QString &root, bool IsGetSubDir, const QString &ext, QStringList &List,
                            const CancelToken *stop = nullptr);
    static void GetAllFiles(const QString &root, bool IsGetSubDir, QStringList &List)
    {
        GetAllFiles(root, IsGetSubDir, QString(), List);
    }
    // The same with each file's size and modification time (as GetFileSizeAndModifyTime).
    static void GetAllFileInfos(const QString &root, bool IsGetSubDir, QList<LocalFileInfo> &List,
                                const CancelToken *stop = nullptr);
    // The same, handed over in batches of at most batchSize files (the list is emptied after
    // each), so a large tree is never held whole.
    static void ScanFileInfos(const QString &root, bool IsGetSubDir, int batchSize,
                              const std::function<void(QList<LocalFileInfo> &batch)> &onBatch,
                              const CancelToken *stop = nullptr);
    // Every folder below root (full paths ending with the separator), depth-first.
    static void SaveDirectoryToList(const QString &root, QStringList &List);

    static std::uint32_t GetFileExtType2(const QString &path);
    static DateTime GetFileModifyTime(const QString &path);
    // Size and last-write time; a last-write time at midnight hour of January 1980 (an archive
    // default) gives the creation time instead. Size 0 and time 0 when unreadable.
    static void GetFileSizeAndModifyTime(const QString &path, std::int64_t &size, DateTime &time);
    // As above; last = the later of creation and last-write time. When unreadable: size 0,
    // last 0, modify untouched.
    static void GetFileSizeAndLastTime(const QString &path, std::int64_t &size, DateTime &modify, DateTime &last);
};

// The folder scan of an upload task: collects the files of each root and hands them over in one
// list per root.
class TSearchFiles {
public:
    using TDoSaveFiles = std::function<void(const QStringList &List)>;
    using TDoSaveFileInfos = std::function<void(const QList<LocalFileInfo> &List)>;

    void SetRoots(const QStringList &roots) { FRoots = roots; }
    // Setting it ends the scan between two entries; nothing more is handed over then.
    void SetStop(std::shared_ptr<CancelToken> stop) { FStop = std::move(stop); }
    void Execute();

    bool IsIncludeSubFolder() const { return FIsIncludeSubFolder; }
    void SetIsIncludeSubFolder(bool v) { FIsIncludeSubFolder = v; }
    int AllFileNum() const { return FAllFileNum; }
    TDoSaveFiles OnSaveFiles;
    // When set, the scan reads each file's size and time as it lists it and hands these over
    // instead of bare paths, a few thousand files at a time.
    TDoSaveFileInfos OnSaveFileInfos;

private:
    QStringList FRoots;
    std::shared_ptr<CancelToken> FStop;
    bool FIsIncludeSubFolder = true;
    int FAllFileNum = 0;
};

} // namespace ov
