/*
 * Stores batch tasks in one text file as tagged "[Cond_<id>]" sections plus a TaskCount tag, and
 * converts records to and from that text. Each instance keeps the text in FConfigStr and the
 * changes it made since its last write in FPending. Save and Update reread the file under a
 * ".lock" QLockFile and replay the pending changes onto it, so other processes' changes to other
 * tasks survive. Reload replays them without writing. It also names and deletes each task's files
 * in the index folder.
 */
#include "batch/BatchTranConfig.h"

#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "platform/ShellFolders.h"

#include <QFile>
#include <QLocale>
#include <QLockFile>
#include <cmath>
#include <limits>

namespace ov {

namespace {

// GetAllTask reads no more than this many sections.
constexpr int kMaxTasks = 1024;
const QString kCrLf = QStringLiteral("\r\n");

QString item(const QString &tag, const QString &value)
{
    // For example, item("Id", "5") gives "[Id]5[/Id]".
    return QLatin1Char('[') + tag + QLatin1Char(']') + value + QStringLiteral("[/") + tag + QLatin1Char(']');
}

QString line(const char *tag, const QString &value)
{
    return item(QLatin1String(tag), value) + kCrLf;
}

QString line(const char *tag, std::int64_t value)
{
    return line(tag, QString::number(value));
}

QString boolText(bool v)
{
    // toBool reads these back: "-1" is non-zero and therefore true.
    return v ? QStringLiteral("-1") : QStringLiteral("0");
}

QString tag(const QString &text, const char *name)
{
    return GetTagValue(text, QLatin1String(name));
}

std::int64_t toInt64(const QString &text, std::int64_t def)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    return ok ? v : def;
}

std::int32_t toInt32(const QString &text, std::int32_t def)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : def;
}

bool toBool(const QString &text, bool def)
{
    // "true" and "false" in any case are accepted as well as numbers; anything else gives the
    // default.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    return ok ? v != 0 : def;
}

DateTime toDate(const QString &text, DateTime def)
{
    return StrToDateTimeDef(text, def);
}

// The start time is written as "HH:MM:SS"; a store written with the user's regional time format
// is still understood.
DateTime toTimeOfDay(const QString &text, DateTime def)
{
    // NaN marks failure, because any real value could be a valid time.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const DateTime fixed = StrToDateTimeDef(text, DateTime{kNone});
    if (!std::isnan(fixed.days))
        return fixed;
    const QLocale locale = QLocale::system();
    for (QLocale::FormatType f : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QTime t = locale.toTime(text, f);
        if (t.isValid())
            return DateTime{t.msecsSinceStartOfDay() / 86400000.0};
    }
    return def;
}

QString timeOfDayText(DateTime dt)
{
    // A value that cannot be printed is replaced by the current time.
    QString text = DateTimeToText(dt);
    if (text.isEmpty())
        text = DateTimeToText(DateTime::now());
    // Keeps the text after the first 11 characters, the time part that is stored.
    return text.mid(11);
}

// The period is written with a dot; a regional decimal separator is still understood.
double toHours(const QString &text, double def)
{
    bool ok = false;
    // The C locale is tried first; then, for example, "1,50" under a comma locale gives 1.5.
    double v = text.toDouble(&ok);
    if (!ok)
        v = QLocale::system().toDouble(text, &ok);
    return ok ? v : def;
}

// 0-based span of the section [name]...[/name] (name compared in ASCII upper case); false when
// it does not exist.
bool findSection(const QString &text, const QString &name, qsizetype &from, qsizetype &to)
{
    // Only ASCII letters change, one character for one, so positions found in the copy index the
    // original text.
    auto upper = [](QString s) {
        for (QChar &c : s)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                c = QChar(c.unicode() - 32);
        return s;
    };
    const QString u = upper(text);
    const QString n = upper(name);
    from = u.indexOf(QLatin1Char('[') + n + QLatin1Char(']'));
    if (from < 0)
        return false;
    const QString close = QStringLiteral("[/") + n + QLatin1Char(']');
    // The closing tag is searched only after the opening one.
    const qsizetype c = u.indexOf(close, from);
    if (c < 0)
        return false;
    // The span ends just past the closing tag.
    to = c + close.size();
    return true;
}

bool endsWithSeparator(const QString &s)
{
    return s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\'));
}

} // namespace

TBatchTranConfig::TBatchTranConfig() : TBatchTranConfig(GetConfigFolder() + QStringLiteral("btr.sys")) {}

TBatchTranConfig::TBatchTranConfig(const QString &fileName)
    : FConfigFileName(fileName), FLanguage(ClientConfig().SysLanguage())
{
    ForceFileFolder(FConfigFileName);
    // A missing or unreadable file gives an empty store.
    FConfigStr = readFile(FConfigFileName);
}

QString TBatchTranConfig::readFile(const QString &fileName)
{
    try {
        return LoadTextFile(fileName);
    } catch (const FileError &) {
        return {};
    }
}

namespace {

// Held only while the store file is read and written again; the writes themselves are atomic,
// so readers never take it.
class StoreFileLock {
public:
    // Waits up to kWaitMs and then throws FileError naming the holder's pid. The lock is released
    // when this object is destroyed.
    StoreFileLock(const QString &storeFile, THS_Language language) : m_lock(storeFile + QStringLiteral(".lock"))
    {
        // A lock left by a process that ended is taken over at once.
        m_lock.setStaleLockTime(0);
        if (!m_lock.tryLock(kWaitMs)) {
            qint64 pid = 0;
            QString host, app;
            m_lock.getLockInfo(&pid, &host, &app);
            throw FileError(
                Tr({"任务存储文件被占用（进程 %1）：%2", "The task store is held by process %1: %2"}, language)
                    .arg(pid)
                    .arg(storeFile));
        }
    }

private:
    // Every holder only reads and writes one small file.
    static constexpr int kWaitMs = 20000;
    QLockFile m_lock;
};

} // namespace

// For example, if this instance set task 5 while another process added task 7, the file holds 7
// and replaying puts 5 onto it.
QString TBatchTranConfig::merged() const
{
    QString text = readFile(FConfigFileName);
    for (const Change &c : FPending)
        apply(text, c);
    return text;
}

void TBatchTranConfig::write(const QString &text)
{
    if (!SaveTextFile(FConfigFileName, text))
        throw FileError(QStringLiteral("Cannot write the task store \"%1\"").arg(FConfigFileName));
}

// The lock spans the reread and the write, so no other process writes in between.
void TBatchTranConfig::Save()
{
    const StoreFileLock lock(FConfigFileName, FLanguage);
    const QString text = merged();
    write(text);
    // Pending changes are cleared only after the write succeeds; if it throws, they stay for the
    // next attempt.
    FConfigStr = text;
    FPending.clear();
}

void TBatchTranConfig::Update(const std::function<void()> &change)
{
    const StoreFileLock lock(FConfigFileName, FLanguage);
    // The change runs on the latest text with nothing pending, so what it reads, such as used ids,
    // includes other processes' work.
    FConfigStr = merged();
    FPending.clear();
    try {
        change();
    } catch (...) {
        // What was pending is in the text: it is not lost with the refused change.
        write(FConfigStr);
        throw;
    }
    write(FConfigStr);
    FPending.clear();
}

void TBatchTranConfig::Reload()
{
    // Pending changes stay pending, so a later Save still writes them.
    FConfigStr = merged();
}

QString TBatchTranConfig::SectionName(std::int32_t Id)
{
    return QStringLiteral("Cond_") + QString::number(Id);
}

TBatchTransport TBatchTranConfig::GetTask(std::int32_t Id) const
{
    return TextToTask(GetTagValue(FConfigStr, SectionName(Id)));
}

bool TBatchTranConfig::HasTask(std::int32_t Id) const
{
    qsizetype from, to;
    return findSection(FConfigStr, SectionName(Id), from, to);
}

void TBatchTranConfig::checkStorable(const TBatchTransport &task) const
{
    // The four free texts are checked; a failure throws before anything is recorded as pending.
    const std::pair<const char *, const QString *> texts[] = {{"DFN", &task.DestFolderName},
                                                              {"SFN", &task.SourceFolderName},
                                                              {"FilePrtParams", &task.FilePrtParams},
                                                              {"ExtInfo", &task.ExtInfo}};
    for (const auto &[name, value] : texts)
        if (!IsStorableValue(*value))
            throw FileError(StoredValueTooLongText(QLatin1String(name), FLanguage));
}

void TBatchTranConfig::apply(QString &text, const Change &c)
{
    const auto count = [&text] { return toInt32(GetTagValue(text, QStringLiteral("TaskCount")), 0); };
    const auto setCount = [&text](int v) { SetTagValue(text, QStringLiteral("TaskCount"), QString::number(v)); };
    switch (c.kind) {
    case Change::Set:
        // Set leaves TaskCount unchanged, while Add raises it by one.
        SetTagValue(text, SectionName(c.task.Id), TaskToText(c.task));
        break;
    case Change::Add: {
        const int n = count();
        SetTagValue(text, SectionName(c.task.Id), TaskToText(c.task));
        setCount(n + 1);
        break;
    }
    case Change::Del: {
        qsizetype from, to;
        // The section name is matched in ASCII upper case.
        if (findSection(text, SectionName(c.value), from, to))
            text.remove(from, to - from);
        setCount(count() - 1);
        break;
    }
    case Change::Count:
        setCount(c.value);
        break;
    }
}

void TBatchTranConfig::SetTask(const TBatchTransport &task)
{
    checkStorable(task);
    // Each change is recorded for replay and also applied to the text at once, so reads see it
    // immediately.
    FPending.append(Change{Change::Set, task});
    apply(FConfigStr, FPending.last());
}

void TBatchTranConfig::AddTask(const TBatchTransport &task)
{
    checkStorable(task);
    FPending.append(Change{Change::Add, task});
    apply(FConfigStr, FPending.last());
}

void TBatchTranConfig::DelTask(std::int32_t Id)
{
    FPending.append(Change{Change::Del, {}, Id});
    apply(FConfigStr, FPending.last());
    // The task's index files are deleted now, not when the store is saved.
    if (QFile::exists(IndexFileName(Id, ".fln")))
        DeleteTaskFiles(Id);
}

int TBatchTranConfig::TaskCount() const
{
    return toInt32(GetTagValue(FConfigStr, QStringLiteral("TaskCount")), 0);
}

void TBatchTranConfig::SetTaskCount(int value)
{
    FPending.append(Change{Change::Count, {}, value});
    apply(FConfigStr, FPending.last());
}

QList<TBatchTransport> TBatchTranConfig::GetAllTask() const
{
    QList<TBatchTransport> tasks;
    qsizetype pos = 0;
    while (tasks.size() < kMaxTasks) {
        // Each slice starts at its opening tag and ends before the next "[/Cond_", and the scan
        // goes on from there.
        const qsizetype open = FConfigStr.indexOf(QStringLiteral("[Cond_"), pos);
        if (open < 0)
            break;
        const qsizetype close = FConfigStr.indexOf(QStringLiteral("[/Cond_"), open);
        if (close <= open)
            break;
        const TBatchTransport t = TextToTask(FConfigStr.mid(open, close - open));
        // Records without an owner, or without the local path their direction needs, are dropped.
        const bool badUpload = t.TranStyle == TS_Upload && !(t.DestOwnerId > 0 && !t.SourceFolderName.isEmpty());
        const bool badDownload = t.TranStyle == TS_Download && !(t.SourceOwnerId > 0 && !t.DestFolderName.isEmpty());
        if (!badUpload && !badDownload)
            tasks.append(t);
        pos = close;
    }
    return tasks;
}

QString TBatchTranConfig::optimizedText(const QList<TBatchTransport> &tasks)
{
    QString text;
    for (const TBatchTransport &t : tasks) {
        const QString name = SectionName(t.Id);
        // Only task sections are written, each followed by a blank line; no TaskCount tag is
        // written.
        text += QLatin1Char('[') + name + QLatin1Char(']') + kCrLf + TaskToText(t) + QStringLiteral("[/") + name +
                QLatin1Char(']') + kCrLf + kCrLf;
    }
    return text;
}

void TBatchTranConfig::Optimize(const QList<TBatchTransport> &tasks)
{
    // The given tasks replace the file, and pending changes are discarded.
    const QString text = optimizedText(tasks);
    const StoreFileLock lock(FConfigFileName, FLanguage);
    write(text);
    FConfigStr = text;
    FPending.clear();
}

void TBatchTranConfig::Tidy()
{
    const StoreFileLock lock(FConfigFileName, FLanguage);
    // Pending changes are merged first, so the rewrite keeps them, minus the records GetAllTask
    // drops.
    FConfigStr = merged();
    FPending.clear();
    const QString text = optimizedText(GetAllTask());
    write(text);
    FConfigStr = text;
}

QString TBatchTranConfig::TaskToText(const TBatchTransport &task)
{
    return taskText(task, true);
}

QString TBatchTranConfig::TaskToRequestText(const TBatchTransport &task)
{
    return taskText(task, false);
}

QString TBatchTranConfig::taskText(const TBatchTransport &task, bool stored)
{
    // The stored form passes the four free texts through StoredValueText; the request form keeps
    // them raw.
    const auto text = [stored](const QString &v) { return stored ? StoredValueText(v) : v; };
    QString types =
        QStringLiteral("[Dc_Types][Count]") + QString::number(task.Types.size()) + QStringLiteral("[/Count]");
    for (qsizetype i = 0; i < task.Types.size(); ++i)
        types += item(QStringLiteral("Ty") + QString::number(i), QString::number(task.Types[i])) + kCrLf;
    types += QStringLiteral("[/Dc_Types]") + kCrLf;

    return line("Id", task.Id) + line("St", task.St) + line("TranStyle", int(task.TranStyle)) + line("FF", task.FF) +
           line("DestOwnerId", task.DestOwnerId) + line("DestFolderId", task.DestFolderId) +
           line("DFN", text(task.DestFolderName)) + line("SourceOwnerId", task.SourceOwnerId) +
           line("SourceFolderId", task.SourceFolderId) + line("SFN", text(task.SourceFolderName)) +
           line("MinSize", task.MinSize) + line("MaxSize", task.MaxSize) +
           line("FileStartDate", DateTimeToText(task.FileStartDate)) +
           line("FileEndDate", DateTimeToText(task.FileEndDate)) +
           line("TaskStartTime", timeOfDayText(task.TaskStartTime)) +
           line("TaskCyc", QString::asprintf("%2.2f", task.TaskCyc)) + line("MaxSize", task.MaxSize) +
           line("SubFolder", boolText(task.IsIncludeSubFolder)) +
           line("RunStartTime", DateTimeToText(task.RunStartTime)) +
           line("RunEndTime", DateTimeToText(task.RunEndTime)) + types +
           line("FilePrtParams", text(task.FilePrtParams)) + line("IncludeRootPath", boolText(task.IncludeRootPath)) +
           line("KeepNewFileOfDownload", boolText(task.KeepClientNewFile)) + line("SC", task.SC) +
           line("ExtInfo", text(task.ExtInfo));
}

TBatchTransport TBatchTranConfig::TextToTask(const QString &text)
{
    const DateTime now = DateTime::now();
    // Missing run times default to a century back, which LastRunStart and LastRunEnd treat as no
    // run.
    const DateTime longAgo{now.days - 36500};
    TBatchTransport t;
    t.Id = toInt32(tag(text, "Id"), 0);
    t.St = std::uint8_t(toInt32(tag(text, "St"), 4));
    t.TranStyle = TTranStyle(std::uint8_t(toInt32(tag(text, "TranStyle"), 0)));
    t.FF = std::uint8_t(toInt32(tag(text, "FF"), 0));
    t.DestOwnerId = toInt32(tag(text, "DestOwnerId"), 0);
    t.DestFolderId = toInt64(tag(text, "DestFolderId"), 0);
    t.DestFolderName = ReadStoredValue(tag(text, "DFN"));
    t.SourceOwnerId = toInt32(tag(text, "SourceOwnerId"), 0);
    t.SourceFolderId = toInt64(tag(text, "SourceFolderId"), 0);
    t.SourceFolderName = ReadStoredValue(tag(text, "SFN"));
    t.MinSize = toInt64(tag(text, "MinSize"), 0);
    t.MaxSize = toInt64(tag(text, "MaxSize"), 0);
    t.FileStartDate = toDate(tag(text, "FileStartDate"), now);
    t.FileEndDate = toDate(tag(text, "FileEndDate"), now);
    t.TaskStartTime = toTimeOfDay(tag(text, "TaskStartTime"), now);
    t.TaskCyc = toHours(tag(text, "TaskCyc"), -1);
    t.IsIncludeSubFolder = toBool(tag(text, "SubFolder"), true);
    t.RunStartTime = toDate(tag(text, "RunStartTime"), longAgo);
    t.RunEndTime = toDate(tag(text, "RunEndTime"), longAgo);
    t.FilePrtParams = ReadStoredValue(tag(text, "FilePrtParams"));
    t.IncludeRootPath = toBool(tag(text, "IncludeRootPath"), false);
    t.KeepClientNewFile = toBool(tag(text, "KeepNewFileOfDownload"), true);
    t.SC = std::uint8_t(toInt32(tag(text, "SC"), 0));
    t.ExtInfo = ReadStoredValue(tag(text, "ExtInfo"));

    const QString types = tag(text, "Dc_Types");
    // The count is outside input: no more entries than the text can hold.
    const qsizetype count = std::min<qsizetype>(toInt32(GetTagValue(types, QStringLiteral("Count")), 0), types.size());
    for (qsizetype i = 0; i < count; ++i)
        t.Types.append(std::uint32_t(toInt64(GetTagValue(types, QStringLiteral("Ty") + QString::number(i)), 0)));

    // Local folders get the local separator, server folders the server's.
    const QChar local = NativeSeparator, server = QLatin1Char('\\');
    // A download's target and an upload's source are local folders and get NativeSeparator; the
    // server side gets a backslash.
    const QChar destSep = t.TranStyle == TS_Download ? local : server;
    const QChar sourceSep = t.TranStyle == TS_Upload ? local : server;
    if (!t.DestFolderName.isEmpty() && !endsWithSeparator(t.DestFolderName))
        t.DestFolderName += destSep;
    if (!t.SourceFolderName.isEmpty() && !endsWithSeparator(t.SourceFolderName))
        t.SourceFolderName += sourceSep;
    return t;
}

TBatchTransport TBatchTranConfig::NewTaskRecord()
{
    const QDateTime nowQ = QDateTime::currentDateTime();
    const DateTime now = DateTime::fromQDateTime(nowQ);
    TBatchTransport t;
    // Two records made in the same second get the same id, and NewTaskId then moves the later one
    // on.
    t.Id = std::int32_t(TextHash32(nowQ.toString(QStringLiteral("yyMMddHHmmss"))));
    t.TranStyle = TS_Upload;
    t.FF = taskform::Folder;
    t.IsIncludeSubFolder = true;
    t.KeepClientNewFile = true;
    t.IncludeRootPath = true;
    t.FileStartDate = now;
    // An end before the start means no date range.
    t.FileEndDate = DateTime{now.days - 1};
    t.MinSize = t.MaxSize = 0;
    t.St = taskstate::New;
    t.TaskStartTime = now;
    t.TaskCyc = -1;
    // With TaskCyc -1, the start is now plus 1/24 day plus 10 s, which LastRunStart does not count
    // as a run.
    t.RunStartTime = DateTime{now.days - t.TaskCyc / 24 + 10.0 / 86400};
    t.RunEndTime = DateTime{now.days - 36500};
    t.SC = 0;
    return t;
}

QString TBatchTranConfig::TaskStateText(std::uint8_t St, THS_Language language)
{
    struct StateText {
        int st;
        const char *cn;
        const char *en;
    };
    static const StateText kTexts[] = {
        {taskstate::Removed, "未知", "Unknown"},
        {taskstate::New, "任务初始化", "Task initialization"},
        {taskstate::Running, "正在处理数据", "Processing data"},
        {taskstate::Paused, "任务暂停", "Task paused"},
        {taskstate::Finished, "任务结束", "Task completed"},
        {taskstate::Waiting, "任务等待中", "Task waiting"},
        {taskstate::Failed, "任务错误,无法继续", "Task error,unable to continue"},
        {taskstate::Deleted, "删除的任务", "Deleted task"},
    };
    // Only the low seven bits are looked up, so 130 reads as 2; an unknown state gives an empty
    // text.
    const int st = St % 128;
    for (const StateText &s : kTexts)
        if (s.st == st)
            return Tr({s.cn, s.en}, language);
    return {};
}

QString TBatchTranConfig::IndexFolder()
{
    return GetConfigFolder() + QStringLiteral("index") + NativeSeparator;
}

QString TBatchTranConfig::IndexFileName(std::int32_t Id, const char *extension)
{
    return IndexFolder() + QString::number(Id) + QLatin1String(extension);
}

void TBatchTranConfig::DeleteTaskFiles(std::int32_t Id)
{
    // The ".run" claim and ".pause" request are not among these files and survive a restart.
    for (const char *ext : {".fln", ".std", ".ivd", ".log", ".acc", ".cut"})
        QFile::remove(IndexFileName(Id, ext));
}

} // namespace ov
