/*
 * Holds the batch-task rules that front ends share. These are the editor's checks and completion
 * of a task record, reading the tags the web application hands over, file-type filters, new ids,
 * state changes and restarts in the TBatchTranConfig store, pausing a task across processes, and
 * excluded files. Processes coordinate through files in the index folder next to each task. The
 * ".run" QLockFile claim is held by the process working on the task. Another process writes a
 * ".pause" request, and the holder removes it after storing the paused state. A ".cut" marker
 * flags runs ended by closing the program.
 */
#include "batch/BatchTasks.h"

#include "batch/BatchFileDeal.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/Helper.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <memory>
#include <optional>

namespace ov {

namespace {

// Only HSL_CN selects the Chinese text; every other language gets the English one.
QString tr2(THS_Language l, const char *cn, const char *en)
{
    return QString::fromUtf8(l == HSL_CN ? cn : en);
}

bool endsWithSeparator(const QString &text)
{
    return text.endsWith(QLatin1Char('\\')) || text.endsWith(QLatin1Char('/'));
}

QString withBackslash(const QString &text)
{
    // Adds a backslash only when neither separator ends the text: "a" becomes "a\", while "a/" and
    // "a\" stay as they are.
    return endsWithSeparator(text) ? text : text + QLatin1Char('\\');
}

// The claim's lock file, "<id>.run" in the index folder.
QString claimFileName(std::int32_t id)
{
    return TBatchTranConfig::IndexFileName(id, ".run");
}

QString interruptedName(std::int32_t id)
{
    return TBatchTranConfig::IndexFileName(id, ".cut");
}

QString pauseRequestName(std::int32_t id)
{
    return TBatchTranConfig::IndexFileName(id, ".pause");
}

// 1990-01-01: no batch run ends before it; the record's "never" is a century ago.
constexpr double kFirstRealRun = 32874;

} // namespace

// release erases the first entry each time, so begin() is taken again on every pass; destroying
// each QLockFile unlocks it.
BatchTaskClaims::~BatchTaskClaims()
{
    while (!m_claims.empty())
        release(m_claims.begin()->first);
}

// A claim this object already holds counts as success, so claiming again is harmless.
bool BatchTaskClaims::claim(std::int32_t id, QString &error, THS_Language language)
{
    if (holds(id))
        return true;
    // The index folder must exist before QLockFile can create the lock file in it.
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    auto lock = std::make_unique<QLockFile>(claimFileName(id));
    // A claim left by a process that ended is taken over at once.
    lock->setStaleLockTime(0);
    // tryLock(0) does not wait; on failure the holder's pid is read from the lock file for the
    // message.
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        lock->getLockInfo(&pid, &host, &app);
        error = tr2(language, "任务 %1 正由进程 %2 处理，请先暂停它",
                    "task %1 is being worked on by process %2; pause it first")
                    .arg(id)
                    .arg(pid);
        return false;
    }
    // Like every file of the configuration folder, for the user only.
    QFile::setPermissions(claimFileName(id), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A pause request left for an earlier holder is dropped, so the new holder does not pause at
    // once.
    QFile::remove(pauseRequestName(id));
    // The map owns the lock: the claim lasts until the entry is erased or this object is
    // destroyed.
    m_claims.emplace(id, std::move(lock));
    return true;
}

// An id that is not held is ignored.
void BatchTaskClaims::release(std::int32_t id)
{
    const auto it = m_claims.find(id);
    if (it != m_claims.end())
        m_claims.erase(it);
}

void BatchTaskClaims::answerPauseRequests(const std::function<void(std::int32_t)> &pause)
{
    // The ids are collected first, so the pause callback may change m_claims, for example by
    // releasing a claim, without breaking the iteration.
    QList<std::int32_t> asked;
    for (const auto &[id, lock] : m_claims)
        if (QFile::exists(pauseRequestName(id)))
            asked.append(id);
    for (std::int32_t id : asked) {
        pause(id);
        // Answered only now: the asker reads the stored state once the request is gone.
        QFile::remove(pauseRequestName(id));
    }
}

// None, and any value outside the enumeration, give an empty text.
QString BatchTasks::ErrorText(TaskEditError error, THS_Language l)
{
    switch (error) {
    case TaskEditError::None:
        return {};
    case TaskEditError::UnknownDirection:
        return tr2(l, "错误的任务数据！", "Incorrect task data!");
    case TaskEditError::NoSourceFile:
        return tr2(l, "源文件不存在！", "The source file does not exist!");
    case TaskEditError::NoSourceFolder:
        return tr2(l, "源文件夹不存在！", "The source folder does not exist!");
    case TaskEditError::NoServerFolder:
        return tr2(l, "请选择服务器上的目标文件夹！", "Select the target folder on the server!");
    case TaskEditError::NoTargetFolder:
        return tr2(l, "不能直接上传文件到组，选择组下面的目标文件夹再上传！",
                   "Select the target folder, and then upload! ");
    case TaskEditError::NoTargetOwner:
        return tr2(l, "请选择目标组或个人！", "Select the target group or person!");
    case TaskEditError::NoSourceOwner:
        return tr2(l, "请选择源组或个人！", "Select the source group or person!");
    case TaskEditError::NoSourceName:
        return tr2(l, "请选择服务器上的源文件夹或文件！", "Select the source folder or file on the server!");
    case TaskEditError::BadDateRange:
        return tr2(l, "结束时间必须晚于开始时间！", "The end time must come after the start time!");
    case TaskEditError::BadSizeRange:
        return tr2(l, "文件大小范围错误：最小值必须小于最大值！",
                   "Wrong file size range: the minimum must be below the maximum!");
    case TaskEditError::LocalFolderRefused:
        return tr2(l, "不存在的本地保存路径，任务未保存！",
                   "The local save path does not exist: the task was not saved!");
    case TaskEditError::LocalFolderNotCreated:
        return tr2(l, "新建本地保存路径失败！", "Failed to create a new local save path!");
    }
    return {};
}

TFileTypeArray BatchTasks::ParseTypes(const QString &text)
{
    const QString t = text.trimmed();
    TFileTypeArray types;
    // An empty result means every type is accepted.
    if (t.isEmpty() || t == QLatin1String("*.*") || t == QLatin1String("*"))
        return types;
    for (const QString &part : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
        // The text after the last dot is the extension, or the whole part when there is no dot:
        // "*.JPG, doc" gives "JPG" and "doc". "abc." gives nothing and is skipped.
        const QString ext = dot >= 0 ? p.mid(dot + 1) : p;
        // A wildcard part such as "*.*" anywhere in the list discards the types already read and
        // accepts all types.
        if (ext == QLatin1String("*"))
            return {};
        if (!ext.isEmpty())
            types.append(FileTypeCode(ext));
    }
    return types;
}

TaskEditResult BatchTasks::TaskFromWebText(const QString &text, bool includeRoot, THS_Language language,
                                           TBatchTransport &task)
{
    // Reads a tag as a decimal number; a missing or unparsable tag gives the fallback.
    const auto number = [&text](const char *tag, qint64 fallback) {
        bool ok = false;
        const qint64 v = GetTagValue(text, QString::fromLatin1(tag)).toLongLong(&ok, 10);
        return ok ? v : fallback;
    };
    // Starting from a new record gives every field the text does not carry its default, including
    // the clock-based id.
    task = TBatchTranConfig::NewTaskRecord();
    const qint64 style = number("TranStyle", TS_Upload);
    const qint64 ff = number("FF", 2);
    // A style outside the enumeration becomes TS_Default, which is refused below.
    task.TranStyle = style >= TS_Default && style <= TS_DataImport ? TTranStyle(style) : TS_Default;
    task.FF = ff == taskform::File || ff == taskform::Folder ? std::uint8_t(ff) : 0;
    task.IsIncludeSubFolder = true;
    task.IncludeRootPath = includeRoot;
    const qint64 owner = number("OwnerId", 0);
    // An owner that is not positive or does not fit 32 bits becomes 0, and the task is refused.
    const std::int32_t ownerId = owner > 0 && owner <= INT32_MAX ? std::int32_t(owner) : 0;
    const std::int64_t sourceId = number("SourceId", 0);
    const QString name = GetTagValue(text, QStringLiteral("SourceName"));
    // The fields are filled before validation, so the record is partly set even when the result is
    // a failure.
    if (task.TranStyle == TS_Upload) {
        task.DestOwnerId = ownerId;
        task.DestFolderId = sourceId;
        // "..." stands for an upload target the text does not name.
        task.DestFolderName = name.isEmpty() ? QStringLiteral("...") : name;
    } else if (task.TranStyle == TS_Download) {
        task.SourceOwnerId = ownerId;
        task.SourceFolderId = sourceId;
        task.SourceFolderName = name;
    }
    const auto fail = [language](TaskEditError e) { return TaskEditResult{e, ErrorText(e, language)}; };
    if (ownerId <= 0 || task.FF == 0 || (task.TranStyle != TS_Upload && task.TranStyle != TS_Download))
        return fail(TaskEditError::UnknownDirection);
    if (task.TranStyle == TS_Upload && !task.IncludeRootPath && task.DestFolderId == 0)
        return fail(TaskEditError::NoTargetFolder);
    return {};
}

bool BatchTasks::IsWholeOwner(const TBatchTransport &task)
{
    // Only a folder download with no server folder id takes the owner's whole top level.
    return task.TranStyle == TS_Download && task.FF == taskform::Folder && task.SourceFolderId == 0;
}

QString BatchTasks::WholeOwnerText(THS_Language l)
{
    return tr2(l, "（全部文件夹）", "(all folders)");
}

QString BatchTasks::RemarkExtInfo(const QString &remark)
{
    // For example, remark "v2" gives "[Opr]Remark[/Opr][Remark]v2[/Remark]".
    return QStringLiteral("[Opr]Remark[/Opr][Remark]") + remark + QStringLiteral("[/Remark]");
}

QString BatchTasks::ServerSourceName(std::int64_t key, bool folder, QString &error)
{
    try {
        auto client = TRobotTcpClient::FromConfig();
        QString name;
        if (folder) {
            // A folder's name is the PathStr tag of the server's path answer.
            name = GetTagValue(client->GetServerPath(key, true), QStringLiteral("PathStr"));
        } else if (client->GetFileName(name, key) != 60) {
            name.clear();
        }
        // The client's own last error is preferred; a generic text naming the key is used only
        // when it has none.
        if (name.isEmpty())
            error = client->GetLastError().isEmpty() ? QStringLiteral("the server does not know %1").arg(key)
                                                     : client->GetLastError();
        return name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    } catch (const OvError &e) {
        error = e.text();
        return {};
    }
}

TaskEditResult BatchTasks::CheckTask(TaskEdit &edit, UserQuestions &ask, THS_Language language)
{
    TBatchTransport &t = edit.task;
    const auto fail = [language](TaskEditError e) { return TaskEditResult{e, ErrorText(e, language)}; };
    const bool upload = t.TranStyle == TS_Upload;
    // The direction and kind are checked before anything else.
    if ((!upload && t.TranStyle != TS_Download) || (t.FF != taskform::File && t.FF != taskform::Folder))
        return fail(TaskEditError::UnknownDirection);
    const bool single = t.FF == taskform::File;

    // Owners first: nothing is created on disk for a task that cannot be accepted.
    if (upload) {
        if (t.DestOwnerId <= 0)
            return fail(TaskEditError::NoTargetOwner);
        // Folder id 0 is the owner's top level, which is allowed only when the root path is
        // included.
        if (t.DestFolderId < 0)
            return fail(TaskEditError::NoServerFolder);
        if (!t.IncludeRootPath && t.DestFolderId == 0)
            return fail(TaskEditError::NoTargetFolder);
    } else {
        if (t.SourceOwnerId <= 0)
            return fail(TaskEditError::NoSourceOwner);
        // A whole-owner download needs no folder id or name; any other download needs both.
        if (!IsWholeOwner(t) && (t.SourceFolderId <= 0 || t.SourceFolderName.trimmed().isEmpty()))
            return fail(TaskEditError::NoSourceName);
    }

    if (upload) {
        // A relative path is resolved against the current directory.
        const QFileInfo source(t.SourceFolderName);
        if (single && !source.isFile())
            return fail(TaskEditError::NoSourceFile);
        if (!single && !source.isDir())
            return fail(TaskEditError::NoSourceFolder);
        // The stored source becomes absolute, and a folder gets a trailing separator.
        t.SourceFolderName = single ? source.absoluteFilePath() : IncludeTrailingSeparator(source.absoluteFilePath());
        // A server target always ends in a backslash, whether or not it was given with one.
        t.DestFolderName = withBackslash(t.DestFolderName.isEmpty() ? QStringLiteral("...") : t.DestFolderName);
        // A remark that is blank clears ExtInfo; without a remark, ExtInfo stays as given.
        if (edit.remark)
            t.ExtInfo = edit.remark->trimmed().isEmpty() ? QString() : RemarkExtInfo(*edit.remark);
    } else {
        // The source is the server's folder by its own name (its last component), or the file's name.
        // The owner's top level has none: a name there would be cut from every server path.
        QString name = t.SourceFolderName;
        // Server names are backslash separated, and withBackslash makes "a\b" and "a\b\" the same
        // input to LastComponent.
        name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (IsWholeOwner(t))
            t.SourceFolderName.clear();
        else
            t.SourceFolderName =
                single ? TCustomBathFileDeal::NamePart(name) : TCustomBathFileDeal::LastComponent(withBackslash(name));
        // A single file given a folder as its target goes into it under its own name.
        QString dest = QFileInfo(t.DestFolderName).absoluteFilePath();
        // For example, target "D:/in/" for the file r.txt becomes D:/in, a separator, then r.txt.
        if (single && (endsWithSeparator(t.DestFolderName) || QFileInfo(dest).isDir()))
            dest = IncludeTrailingSeparator(dest) + t.SourceFolderName;
        // The folder that must exist is the file's parent for a single file, or the target itself
        // for a folder.
        const QString folder = single ? QFileInfo(dest).path() : dest;
        if (!QFileInfo(folder).isDir()) {
            UserQuestion question;
            question.kind = UserQuestion::Kind::CreateMissingFolder;
            question.subject = folder;
            question.text =
                tr2(language, "本地文件夹 %1 不存在，是否新建？", "The local folder %1 does not exist. Create it?")
                    .arg(QDir::toNativeSeparators(folder));
            // The shared slot stays valid if Ask keeps the callback and answers after this
            // function returns. Only an answer given inside Ask is read here.
            auto answer = std::make_shared<std::optional<UserAnswer>>();
            ask.Ask(question, [answer](UserAnswer a) { *answer = a; });
            // No answer yet, or any answer other than yes, refuses the task.
            if (!answer->has_value() || !(*answer)->isYes())
                return fail(TaskEditError::LocalFolderRefused);
            // The folder is checked again after mkpath, so a path that exists but is not a folder
            // also fails.
            if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
                return fail(TaskEditError::LocalFolderNotCreated);
        }
        t.DestFolderName = single ? dest : IncludeTrailingSeparator(dest);
    }

    // Filters: a range that is not switched on is stored as "no range".
    const DateTime now = DateTime::now();
    if (edit.dateRange) {
        if (!t.HasDateRange())
            return fail(TaskEditError::BadDateRange);
    } else {
        // An end one day before the start is the record's "no date range", as in a new task
        // record.
        t.FileStartDate = now;
        t.FileEndDate = DateTime{now.days - 1};
    }
    if (edit.sizeRange) {
        // A negative minimum is refused even when HasSizeRange accepts the pair.
        if (t.MinSize < 0 || !t.HasSizeRange())
            return fail(TaskEditError::BadSizeRange);
    } else {
        // Zero for both limits means no size filter.
        t.MinSize = t.MaxSize = 0;
    }
    t.Types = ParseTypes(edit.types);

    if (edit.periodic) {
        // An unreadable period is one hour, as the editor's cycle box defaults.
        if (!(t.TaskCyc > 0))
            t.TaskCyc = 1;
    } else {
        // -1 marks a task that runs once.
        t.TaskCyc = -1;
    }
    return {};
}

QString BatchTasks::ListTaskFiles(TBatchTransport task, const std::function<void(const TTidyFile &)> &each)
{
    // As the task editor does: a worker that is never started builds the index.
    TCustomBathFileDeal worker;
    // The worker gets a copy marked New; the caller's record is not changed.
    task.St = taskstate::New;
    worker.SetTaskInfo(task);
    // When initialisation fails, its error log is the result and no file is listed.
    if (!worker.InitEx())
        return worker.ErrorLog();
    // The worker may have no index, and then nothing is listed.
    if (TFileIndex *index = worker.FileIndex())
        index->ListFiles(each);
    return worker.ErrorLog();
}

std::int32_t BatchTasks::NewTaskId(std::int32_t proposed) const
{
    std::int32_t id = proposed;
    // For example, proposed 0 becomes 1 and then moves up past taken ids. INT32_MAX wraps to 1
    // instead of overflowing.
    while (id <= 0 || m_store.HasTask(id))
        id = (id <= 0 || id == INT32_MAX) ? 1 : id + 1;
    return id;
}

bool BatchTasks::HasWorker(const TBatchTransport &task)
{
    // A finished periodic task keeps its worker for the next period; a finished run-once task has
    // none.
    return !(task.St == taskstate::Removed || task.St == taskstate::Deleted ||
             (task.St == taskstate::Finished && !task.IsPeriodic()));
}

bool BatchTasks::StartsWithTheOthers(const TBatchTransport &task)
{
    return HasWorker(task) && (task.St == taskstate::New || task.St == taskstate::Running ||
                               task.St == taskstate::Finished || task.St == taskstate::Waiting);
}

void BatchTasks::MarkInterrupted(std::int32_t id)
{
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    // Only the existence of the marker matters; its content is never read.
    SaveAnsiTextFile(interruptedName(id), QByteArrayLiteral("1"));
}

void BatchTasks::ClearInterrupted(std::int32_t id)
{
    QFile::remove(interruptedName(id));
}

bool BatchTasks::WasInterrupted(std::int32_t id)
{
    return QFile::exists(interruptedName(id));
}

bool BatchTasks::ContinuesWithTheOthers(const TBatchTransport &task)
{
    // A task paused only by the program closing is resumed, while a task paused by the user is
    // not.
    return StartsWithTheOthers(task) || (task.St == taskstate::Paused && WasInterrupted(task.Id));
}

bool BatchTasks::IsDue(const TBatchTransport &task, DateTime now)
{
    // Asked as of a started task: only the schedule decides.
    TBatchTransport probe = task;
    // The copy is marked Running so the stored state has no effect on IsRunDue.
    probe.St = taskstate::Running;
    return TCustomBathFileDeal::IsRunDue(probe, false, now);
}

DateTime BatchTasks::NextRunTime(const TBatchTransport &task)
{
    // For example, a run ending on day D with TaskCyc 6 gives D + 0.25. A run-once task gives its
    // last run end.
    return DateTime{task.RunEndTime.days + (task.IsPeriodic() ? task.TaskCyc / 24 : 0)};
}

void BatchTasks::MakeDue(TBatchTransport &task)
{
    // A century back, like the record's "never", so any period counts as passed.
    task.RunEndTime = DateTime{DateTime::now().days - 36500};
}

std::int32_t BatchTasks::Add(TBatchTransport task)
{
    // The ids other processes take count too.
    ClearRunTimes(task);
    // Update rereads the store under its lock, so ids added by other processes are seen and the
    // new task is written before the lock is released.
    m_store.Update([&] {
        task.Id = NewTaskId(task.Id);
        m_store.AddTask(task);
    });
    return task.Id;
}

bool BatchTasks::SetState(std::int32_t id, std::uint8_t st)
{
    if (id == 0)
        return false;
    TBatchTransport task = m_store.GetTask(id);
    // A record with Id 0 means the store has no such task.
    if (task.Id == 0)
        return false;
    task.St = st;
    // States New through Failed are stored as they are.
    if (st >= taskstate::New && st <= taskstate::Failed) {
        m_store.SetTask(task);
        m_store.Save();
    } else if (st == taskstate::Deleted || (st == taskstate::Removed && task.TaskCyc <= 1e-8)) {
        m_store.DelTask(id);
        m_store.Save();
    }
    return true;
}

bool BatchTasks::Restart(std::int32_t id)
{
    if (id == 0 || !m_store.HasTask(id))
        return false;
    // The index files are deleted before the state becomes New, so the next run starts from
    // scratch.
    TBatchTranConfig::DeleteTaskFiles(id);
    return SetState(id, taskstate::New);
}

BatchTasks::PauseResult BatchTasks::Pause(std::int32_t id, int waitMs, QString &error, THS_Language language)
{
    const QString request = pauseRequestName(id);
    const QDeadlineTimer deadline(waitMs);
    bool asked = false;
    for (;;) {
        // The claim is tried again on every pass, and it is released at the end of each pass when
        // this object goes out of scope.
        BatchTaskClaims own;
        QString held;
        const bool ours = own.claim(id, held, language);
        // Looked at before the store is read: the holder stores the pause before it answers.
        const bool answered = asked && !QFile::exists(request);
        m_store.Reload();
        if (!m_store.HasTask(id))
            return PauseResult::NoTask;
        const TBatchTransport task = m_store.GetTask(id);
        if (task.St == taskstate::Finished && !task.IsPeriodic())
            return PauseResult::Completed;
        // No process runs the task, so the pause is stored here while the claim is held.
        if (ours) {
            // Paused by the user now, not only interrupted: it waits until it is named.
            ClearInterrupted(id);
            return SetState(id, taskstate::Paused) ? PauseResult::Paused : PauseResult::NoTask;
        }
        if (answered && task.St == taskstate::Paused)
            return PauseResult::Paused;
        // Not asked yet, or the request was forgotten by a run that started since.
        if (!QFile::exists(request)) {
            ForceFileFolder(TBatchTranConfig::IndexFolder());
            // The request file holds this process's pid.
            if (!SaveAnsiTextFile(request, QByteArray::number(QCoreApplication::applicationPid()))) {
                error = tr2(language, "无法写入暂停请求：%1", "cannot write the pause request %1").arg(request);
                return PauseResult::NoAnswer;
            }
            asked = true;
        }
        // The request is withdrawn on timeout so a later holder does not pause unasked. The error
        // begins with the claim failure that names the holder's pid.
        if (deadline.hasExpired()) {
            QFile::remove(request);
            error = held + tr2(language, "（没有回应）", " (no answer)");
            return PauseResult::NoAnswer;
        }
        // Polls every 20 ms until the answer or the deadline.
        QThread::msleep(20);
    }
}

std::optional<DateTime> BatchTasks::LastRunStart(const TBatchTransport &task, DateTime now)
{
    // NaN fails the first test. A start after now is also no run: a new record's start is now plus
    // 1/24 day plus 10 s, because TaskCyc is -1.
    if (!(task.RunStartTime.days >= kFirstRealRun) || task.RunStartTime.days > now.days)
        return std::nullopt;
    return task.RunStartTime;
}

std::optional<DateTime> BatchTasks::LastRunEnd(const TBatchTransport &task)
{
    if (!(task.RunEndTime.days >= kFirstRealRun))
        return std::nullopt;
    return task.RunEndTime;
}

void BatchTasks::ClearRunTimes(TBatchTransport &task)
{
    const TBatchTransport fresh = TBatchTranConfig::NewTaskRecord();
    task.RunStartTime = fresh.RunStartTime;
    task.RunEndTime = fresh.RunEndTime;
}

QString BatchTasks::FileStateText(std::uint8_t dealed, THS_Language l)
{
    // Values 6 to 98 and above 100 have no word and give an empty text.
    if (dealed == 0)
        return tr2(l, "待传输", "pending");
    if (dealed <= 5)
        return tr2(l, "已尝试%1次", "tried %1x").arg(dealed);
    if (dealed == 99)
        return tr2(l, "已排除", "excluded");
    if (dealed == 100)
        return tr2(l, "已完成", "done");
    return {};
}

QList<std::int64_t> BatchTasks::ExcludedFiles(std::int32_t id)
{
    TFileIndex index;
    index.SetTaskId(id);
    index.Init();
    QString text;
    try {
        // A missing or unreadable list raises FileError, which is taken as an empty list.
        text = LoadTextFile(index.InvalidFileName());
    } catch (const FileError &) {
    }
    QList<std::int64_t> keys;
    for (const QString &line : SplitByText(text, QStringLiteral("\r\n"))) {
        bool ok = false;
        const qlonglong key = line.trimmed().toLongLong(&ok, 10);
        // Lines that are not decimal numbers are skipped; duplicates keep only their first place.
        if (ok && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

int BatchTasks::ExcludeFiles(std::int32_t id, const QList<std::int64_t> &keys, bool merge)
{
    // Without merge, the earlier list is ignored and only the given keys count.
    QList<std::int64_t> all = merge ? ExcludedFiles(id) : QList<std::int64_t>{};
    for (std::int64_t key : keys)
        if (!all.contains(key))
            all.append(key);
    TFileIndex index;
    index.SetTaskId(id);
    index.Init();
    index.Load();
    // The index is loaded before the whole combined list is removed from it.
    index.RemoveFiles(all);
    // The result is the size of the combined list, not the number of files the index held.
    return int(all.size());
}

} // namespace ov
