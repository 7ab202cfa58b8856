#pragma once
// A batch task's index: what the task has to transfer and what became of each file, kept
// sorted by key in memory and mirrored append-only into "index/<id>.fln" and ".std".
#include "batch/BatchTranConfig.h"
#include "batch/FileOperator.h"
#include "foundation/TidyFile.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace ov {

class TFileIndex {
public:
    using TDoAppendFile = std::function<void(TFileIndex *Sender, const QString &InfoStr)>;

    TFileIndex();
    ~TFileIndex();
    TFileIndex(const TFileIndex &) = delete;
    TFileIndex &operator=(const TFileIndex &) = delete;

    // Builds the file names from TaskId (the folder is created).
    void Init();
    // Opens (creating) ".fln" and ".std" and loads them; a torn last line is dropped.
    void Load();

    // Each non-empty path that is not a kept copy.
    void AppendFileInfo(const QStringList &List);
    // The same for files whose size and time a scan has read already.
    void AppendFileInfo(const QList<LocalFileInfo> &List);
    // Adds or refreshes the entry of a local file.
    void AppendFileInfoEx(const QString &path);
    // Adds a ready entry (downloads) unless its key is present.
    void AppendFileInfoEx(const TTidyFile &entry);
    // The same for many entries at once.
    void AppendFileInfoEx(const QList<TTidyFile> &entries);

    // The next entry to process (Dealed 0 first, then entries tried fewer than 5 times); false
    // and PathHash -1 when there is none. kind 0 = any kind. Entries for which busy is true (the
    // ones being transferred) are passed over.
    bool GetTidyFile(std::uint32_t kind, TTidyFile &entry, const std::function<bool(std::int64_t key)> &busy = nullptr);
    // Sets an entry's state and records it in ".std"; an unknown key is ignored.
    void UpdateState(std::uint8_t Dealed, std::int64_t key);
    int GetUndealFileCount(std::uint32_t kind);
    int GetAllCount(std::uint32_t kind);
    // Paths of the entries tried without success.
    void GetUndealFileInfo(QStringList &List);
    void ListFiles(const std::function<void(const TTidyFile &)> &callback);
    void SetFileTypes(const TFileTypeArray &types);
    // The keys become the task's exclusions (".ivd") and present ones are set to 99.
    void RemoveFiles(const QList<std::int64_t> &keys);
    // Applies ".ivd" to the present entries.
    void RemoveInvalidKey();
    void StateResetOfUpload();
    void StateResetOfDownload();
    void DeleteIndexFile();
    void Clear();

    static bool IsKeptCopyName(const QString &path);
    // Key of a local file: path hash + size + ticks / 10, wrapping.
    static std::int64_t LocalFileKey(const QString &path, std::int64_t size, DateTime modify);

    std::int32_t TaskId() const { return FTaskId; }
    void SetTaskId(std::int32_t id) { FTaskId = id; }
    std::int64_t MinFileSize() const { return FMinFileSize; }
    void SetMinFileSize(std::int64_t v) { FMinFileSize = v; }
    std::int64_t MaxFileSize() const { return FMaxFileSize; }
    void SetMaxFileSize(std::int64_t v) { FMaxFileSize = v; }
    DateTime MinDT() const { return FMinDT; }
    void SetMinDT(DateTime v) { FMinDT = v; }
    DateTime MaxDT() const { return FMaxDT; }
    void SetMaxDT(DateTime v) { FMaxDT = v; }
    std::int64_t TotalFileSize();
    // Bytes of the files done (state 100).
    std::int64_t FinishedSize();
    // Bytes of the files a run takes: all but those left out (state 99); an unknown size is 0.
    std::int64_t RunSize();
    int Count();
    TDoAppendFile OnAppendFile;

    QString PathFileName() const { return Path_FileName; }
    QString StatusFileName() const { return Status_FileName; }
    QString InvalidFileName() const;

private:
    struct Entry {
        std::int64_t key = 0;
        std::int64_t size = 0;
        double modify = 0;
        QByteArray path; // UTF-8: a large index holds little else
        std::uint32_t kind = 0;
        std::int32_t folderId = 0;
        std::int32_t ownerId = 0;
        std::uint8_t dealed = 0;
        std::uint8_t ownerType = 0;
        std::uint8_t sc = 0;
        bool deleted = false;
    };

    qsizetype Search(std::int64_t key, bool &found) const;
    bool KindMatches(const Entry &e, std::uint32_t kind) const { return kind == 0 || e.kind == kind; }
    void SetDealed(Entry &e, std::uint8_t dealed);
    void MarkAllForScan();
    void AppendPathLine(const Entry &e);
    void AppendStateLine(std::int64_t key, std::uint8_t dealed);
    void FlushPaths();
    void CloseHandles();
    TTidyFile ToTidy(const Entry &e) const;
    void LoadPaths();
    void LoadStates();
    void ApplyExclusions(const QList<std::int64_t> &keys);
    // Adds local files (under the lock); new entries are merged into the list at the end.
    void AddLocalFiles(const QList<LocalFileInfo> &files, bool skipKeptCopies);
    void MergeNew(std::vector<Entry> &fresh);
    void MergeSorted(std::vector<Entry> &fresh);

    std::int64_t FMinFileSize = 0;
    std::int64_t FMaxFileSize = 0;
    std::int64_t FAllSize = 0;
    DateTime FMinDT;
    DateTime FMaxDT;
    TFileTypeArray FUserFileTypes;
    std::int32_t FTaskId = 0;
    QString FIndexFilePath;
    QString Path_FileName;
    QString Status_FileName;
    QFile H_Path;
    QFile H_Status;
    QByteArray FPathBuffer;
    std::vector<Entry> PList;
    QMutex FLock;
    // Every entry below these keys is known not to be 0 (resp. below 5): where the next hand-out
    // search starts, so a run over n files costs n steps, not n squared.
    std::int64_t FFreshFrom = 0;
    std::int64_t FRetryFrom = 0;
};

} // namespace ov
