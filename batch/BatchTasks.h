#pragma once
// The rules of batch tasks that every front end shares: the task editor's checks, new task ids,
// state changes of stored tasks, restart, excluded files, when a task is due, and the lock that
// gives one process the store and the indexes while it works on them. The batch window and
// "ovc batch" both call these; BatchController adds the workers.
#include "batch/BatchTranConfig.h"
#include "batch/FileIndex.h"
#include "foundation/Questions.h"

#include <QList>
#include <QLockFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ov {

// A task as the editor holds it: the record, and the choices that decide which of its fields
// count.
struct TaskEdit {
    // Direction, kind (FF), owners, folder ids, the source and target as entered, the filter
    // values, the schedule, SC, FilePrtParams, ExtInfo, the three switches of the record.
    TBatchTransport task;
    bool dateRange = false; // FileStartDate..FileEndDate apply
    bool sizeRange = false; // MinSize..MaxSize (bytes) apply
    bool periodic = false;  // TaskCyc (hours) and TaskStartTime apply; else the task runs once
    // File types: "*.*", "*" or empty for all, else extensions separated by ",".
    QString types;
    // The version remark of an upload, when the editor offers one: it replaces ExtInfo. Without
    // it ExtInfo stays as given.
    std::optional<QString> remark;
};

enum class TaskEditError {
    None,
    UnknownDirection,
    NoSourceFile,   // an upload's file is missing
    NoSourceFolder, // an upload's folder is missing
    NoServerFolder, // an upload without a valid server folder
    NoTargetFolder, // an upload that would put files straight into the owner
    NoTargetOwner,  // an upload without an owner
    NoSourceOwner,  // a download without an owner
    NoSourceName,   // a download without the server's name of its source
    BadDateRange,
    BadSizeRange,
    LocalFolderRefused,    // the user chose not to create a download's missing folder
    LocalFolderNotCreated, // it could not be created
};

struct TaskEditResult {
    TaskEditError error = TaskEditError::None;
    QString text; // the message for the user
    bool ok() const { return error == TaskEditError::None; }
};

// A process works on a task (runs it, or changes what it transferred) only while it holds the
// task's claim: it alone then writes the task's index and record, and other processes may still
// read them and change other tasks. The process that runs a task answers requests to pause it
// that other processes leave beside the claim.
class BatchTaskClaims {
public:
    BatchTaskClaims() = default;
    ~BatchTaskClaims();
    BatchTaskClaims(const BatchTaskClaims &) = delete;
    BatchTaskClaims &operator=(const BatchTaskClaims &) = delete;

    // False, with the reason in the language, when another process holds it. A pause asked of
    // an earlier holder is forgotten: the new holder was asked to run the task.
    bool claim(std::int32_t id, QString &error, THS_Language language);
    void release(std::int32_t id);
    bool holds(std::int32_t id) const { return m_claims.count(id) > 0; }
    // For every held task whose pause another process asked for: pause (which stores the
    // paused state), then the request is answered.
    void answerPauseRequests(const std::function<void(std::int32_t)> &pause);

private:
    std::map<std::int32_t, std::unique_ptr<QLockFile>> m_claims;
};

class BatchTasks {
public:
    explicit BatchTasks(TBatchTranConfig &store) : m_store(store) {}

    // ---- the task editor

    // Checks and completes the edited task as the editor does before it accepts it (separators,
    // the download source's own name, filters, schedule, remark); the first failure is the
    // result. A missing local folder of a download is created when the user agrees.
    // A missing local target folder of a download is asked about (CreateMissingFolder) and made
    // on a yes. The check runs at once: an answer that does not come at once counts as "no" (a
    // window asks by itself and checks again once the folder is made).
    static TaskEditResult CheckTask(TaskEdit &edit, UserQuestions &ask, THS_Language language);
    static QString ErrorText(TaskEditError error, THS_Language language);
    // "*.*", "*" or empty: all types (an empty list); otherwise one code per extension, "*"
    // anywhere meaning all.
    static TFileTypeArray ParseTypes(const QString &text);
    // A new task from the tagged text the web application hands over for the batch window
    // ("TranStyle", "FF", "OwnerId", "SourceId", "SourceName"), for the editor to complete;
    // includeRoot is the configuration's setting. Refused when the text names no owner, or an
    // upload without its own folder would go straight into the owner.
    static TaskEditResult TaskFromWebText(const QString &text, bool includeRoot, THS_Language language,
                                          TBatchTransport &task);
    // A folder download without a server folder: it takes every folder of the owner's top level
    // (the server's paths then start with them), and has no source name.
    static bool IsWholeOwner(const TBatchTransport &task);
    // How such a source is shown.
    static QString WholeOwnerText(THS_Language language);
    // The ExtInfo that carries a version remark.
    static QString RemarkExtInfo(const QString &remark);
    // The server's name of a download source: a folder's path or a file's name, "\" separated.
    // Empty, with the reason, when the server does not give it.
    static QString ServerSourceName(std::int64_t key, bool folder, QString &error);
    // Builds the task's index as the editor does for choosing files (a worker that is never
    // started: a local scan, or the server's list for downloads) and hands each entry to each.
    // The error lines of the build; empty when it went well.
    static QString ListTaskFiles(TBatchTransport task, const std::function<void(const TTidyFile &)> &each);

    // ---- ids

    // The id a new task gets: the proposed one when it is positive and free, else the next free
    // one after it (ids come from the clock, so two tasks of one second propose the same).
    std::int32_t NewTaskId(std::int32_t proposed) const;

    // ---- when tasks run

    // Whether a task gets a worker when the tasks start (not removed, deleted or done once).
    static bool HasWorker(const TBatchTransport &task);
    // Whether that worker starts at once (paused and failed tasks wait for the user).
    static bool StartsWithTheOthers(const TBatchTransport &task);
    // A run cut short by ending the program (not by a pause) is marked, so that the next run
    // of all tasks goes on with it; a pause of the user holds until the task is named.
    static void MarkInterrupted(std::int32_t id);
    static void ClearInterrupted(std::int32_t id);
    static bool WasInterrupted(std::int32_t id);
    // Whether a run of all tasks takes this one: those that start with the others, and those
    // paused only by an interruption.
    static bool ContinuesWithTheOthers(const TBatchTransport &task);
    // Whether a started task would begin a run now.
    static bool IsDue(const TBatchTransport &task, DateTime now);
    // When a periodic task's next run may start.
    static DateTime NextRunTime(const TBatchTransport &task);
    // Lets a periodic task's period count as passed, so it runs at once.
    static void MakeDue(TBatchTransport &task);

    // ---- changes of stored tasks (workers are the controller's); they save the store, and
    // raise FileError when it cannot be written

    // Stores a new task under NewTaskId; the id it got.
    std::int32_t Add(TBatchTransport task);
    // The store's part of a state: 1..6 stored, 9 deleted, 0 deleted when the task runs once.
    // False when there is no such task.
    bool SetState(std::int32_t id, std::uint8_t st);
    // Forgets what the task transferred (index and log) and makes it new. False when there is no
    // such task.
    bool Restart(std::int32_t id);

    enum class PauseResult { Paused, NoTask, Completed, NoAnswer };
    // Pauses a stored task from any process: when no process runs it, the store is changed
    // here; otherwise the process running it is asked, and it stores the paused state itself
    // (so its later writes cannot undo the pause). Waits at most waitMs for that answer. A
    // run-once task that is completed has nothing to pause.
    PauseResult Pause(std::int32_t id, int waitMs, QString &error, THS_Language language);

    // ---- what a task has done

    // The start and the end of the task's last run, when there was one: the record's "never"
    // values and the start a new task is given are not runs.
    static std::optional<DateTime> LastRunStart(const TBatchTransport &task, DateTime now);
    static std::optional<DateTime> LastRunEnd(const TBatchTransport &task);
    // The record a new task is stored with: no run yet.
    static void ClearRunTimes(TBatchTransport &task);
    // The word for a file's state in the index (0, 1..5, 99, 100).
    static QString FileStateText(std::uint8_t dealed, THS_Language language);

    // Leaves these files out of the task's runs. With merge the keys join those left out
    // before; without, they replace them. The number of files left out.
    static int ExcludeFiles(std::int32_t id, const QList<std::int64_t> &keys, bool merge);
    static QList<std::int64_t> ExcludedFiles(std::int32_t id);

private:
    TBatchTranConfig &m_store;
};

} // namespace ov
