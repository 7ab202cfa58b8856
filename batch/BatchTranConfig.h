#pragma once
// Batch tasks: the task record, its tagged-text form and the task store "btr.sys".
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "protocol/ProtocolCodes.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace ov {

// File-type codes; empty = all types.
using TFileTypeArray = QList<std::uint32_t>;

// The code of "*": anywhere in a type list it means all types.
constexpr std::uint32_t kAllTypesCode = 42;

struct TBatchTransport {
    std::int32_t Id = 0;
    TTranStyle TranStyle = TS_Default;
    std::uint8_t FF = 0; // 1 = a single file, 2 = a folder
    std::int32_t DestOwnerId = 0;
    std::int64_t DestFolderId = 0;
    QString DestFolderName;
    std::int32_t SourceOwnerId = 0;
    std::int64_t SourceFolderId = 0;
    QString SourceFolderName;
    bool IsIncludeSubFolder = true;
    bool KeepClientNewFile = true;
    QString FilePrtParams;
    DateTime FileStartDate;
    DateTime FileEndDate;
    std::int64_t MinSize = 0;
    std::int64_t MaxSize = 0;
    TFileTypeArray Types;
    std::uint8_t St = 0;
    DateTime TaskStartTime;
    double TaskCyc = -1; // hours; <= 0 runs once
    DateTime RunStartTime;
    DateTime RunEndTime;
    bool IncludeRootPath = false;
    std::uint8_t SC = 0;
    QString ExtInfo;

    bool IsPeriodic() const { return TaskCyc > 0; }
    bool HasDateRange() const { return FileEndDate.days > FileStartDate.days; }
    bool HasSizeRange() const { return MaxSize > MinSize; }
};

class TBatchTranConfig {
public:
    // Reads the store from the configuration folder (an unreadable file gives an empty store).
    TBatchTranConfig();
    // The same for a store file elsewhere.
    explicit TBatchTranConfig(const QString &fileName);

    // Writes the store; raises FileError when it cannot be written. An empty store writes
    // nothing. Other processes rewrite the file too: under the file's lock the store is read
    // again and this object's changes since its last save are made to what it holds, so a
    // change of another process to another task is kept.
    void Save();
    // Reads the file again, keeping the changes not yet saved.
    void Reload();
    // Saves with the change made under the file's lock to the store as it is then, so that a
    // choice the change makes from the store (a free id) holds against other processes.
    void Update(const std::function<void()> &change);

    TBatchTransport GetTask(std::int32_t Id) const;
    bool HasTask(std::int32_t Id) const;
    // Both raise FileError, and leave the store as it was, when a text of the task is longer
    // than a stored value may be (kMaxStoredValue).
    void SetTask(const TBatchTransport &task);
    void AddTask(const TBatchTransport &task);
    void DelTask(std::int32_t Id);
    // The valid tasks in file order (at most 1024).
    QList<TBatchTransport> GetAllTask() const;
    // Replaces the store by these tasks and saves.
    void Optimize(const QList<TBatchTransport> &tasks);
    // Optimize with the valid tasks of the file as it is now (changes not yet saved included).
    void Tidy();

    int TaskCount() const;
    void SetTaskCount(int value);
    const QString &AllInfo() const { return FConfigStr; }
    QString ConfigFileName() const { return FConfigFileName; }

    // The record as the store holds it: texts that could read as items are hex-wrapped
    // (StoredValueText); TextToTask reads both that and a record with plain texts.
    static QString TaskToText(const TBatchTransport &task);
    // The same record with its texts as they are: the body of the download-list request, which
    // the server reads without unwrapping.
    static QString TaskToRequestText(const TBatchTransport &task);
    static TBatchTransport TextToTask(const QString &text);
    static TBatchTransport NewTaskRecord();
    static QString TaskStateText(std::uint8_t St, THS_Language language);

    // The task's index and log files in the configuration folder's "index" folder.
    static QString IndexFolder();
    static QString IndexFileName(std::int32_t Id, const char *extension);
    // Deletes ".fln", ".std", ".ivd" and ".log" of a task.
    static void DeleteTaskFiles(std::int32_t Id);

private:
    // A change made since the last save, made again to the file's text when saving.
    struct Change {
        enum Kind { Set, Add, Del, Count } kind;
        TBatchTransport task;
        int value = 0; // Del: the id; Count: the counter
    };
    static void apply(QString &text, const Change &change);
    static QString readFile(const QString &fileName);
    // The file's text with the unsaved changes made to it.
    QString merged() const;
    void write(const QString &text);
    static QString SectionName(std::int32_t Id);
    static QString optimizedText(const QList<TBatchTransport> &tasks);
    static QString taskText(const TBatchTransport &task, bool stored);
    void checkStorable(const TBatchTransport &task) const;

    QString FConfigFileName;
    // Error texts; taken from the configuration when the store is made, on the thread that owns it.
    THS_Language FLanguage;
    QString FConfigStr;
    QList<Change> FPending;
};

} // namespace ov
