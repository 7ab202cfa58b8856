#include "batch/BatchFileDeal.h"

#include "batch/BatchMessages.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "foundation/Texts.h"
#include "platform/SafeFolder.h"
#include "platform/ShellFolders.h"
#include "protocol/ConnectAhead.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace ov {

Q_LOGGING_CATEGORY(lcBatch, "ov.batch", QtWarningMsg)

namespace {

constexpr double kHalfSecond = 0.000005787;
constexpr double kOneSecond = 1.0 / 86400.0;
constexpr double kTwoSeconds = 2.0 / 86400.0;
// A period below half a minute is taken as half a minute.
constexpr double kShortestPeriodHours = 0.5 / 60.0;
const QString kProhibitsBulkDownload = QStringLiteral("System prohibits bulk download");

const BiText kThroughLink{"拒绝经由符号链接或非文件夹写入：%1",
                          "Refused to write through a symbolic link or non-folder: %1"};
const BiText kOutsideTarget{"文件不在目标文件夹内：%1", "The file is not inside the target folder: %1"};

// Why local (a file below root) must not be written: a link or a non-folder on the way from
// root, or a link at its own name. Empty when nothing blocks it (missing folders block nothing).
// The folder opened on the way is kept in opened for the transfer of the same file.
QString blockedBelow(const QString &root, const QString &local, THS_Language lang,
                     std::shared_ptr<SafeFolder> *opened = nullptr)
{
    QStringList parts;
    if (!FoldersBelow(root, local, parts))
        return Tr(kOutsideTarget, lang).arg(local);
    SafeFolder::Failure failure;
    const std::shared_ptr<SafeFolder> folder = SafeFolder::Open(root, parts, false, &failure);
    if (opened)
        *opened = folder;
    QString blocked = failure.blocked;
    if (folder) {
        const QString name = QFileInfo(local).fileName();
        const SafeFolder::Entry entry = folder->entry(name);
        if (entry == SafeFolder::Entry::Link || entry == SafeFolder::Entry::Other)
            blocked = folder->path() + QLatin1Char('/') + name;
    }
    return blocked.isEmpty() ? QString() : Tr(kThroughLink, lang).arg(blocked);
}

// The "%s" places of a log text, filled in order.
QString format(QString text, const QStringList &args)
{
    qsizetype from = 0;
    for (const QString &a : args) {
        const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, a);
        from = at + a.size();
    }
    return text;
}

// Whole minutes between two date-times, counted in milliseconds as the clock does.
std::int64_t minutesBetween(DateTime a, DateTime b)
{
    const std::int64_t ms = std::llround(std::fabs(a.days - b.days) * 86400000.0);
    return ms / 60000;
}

double timeOfDay(DateTime dt)
{
    return std::fabs(dt.days - std::trunc(dt.days));
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

QString toServerSeparators(QString s)
{
    return s.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

TCustomBathFileDeal::TCustomBathFileDeal(QObject *parent) : QThread(parent)
{
    TClientConfigX &c = ClientConfig();
    FUserID = c.EncryptUserID();
    FUserName = c.UserName();
    FServerIp = c.ServerHost();
    FServerPort = quint16(c.ServerPort());
    FIsSSL = c.IsSSL();
    FTls = TlsOptionsFromConfig(c);
    FHS_Language = c.SysLanguage();
    FOnlyTimeCheck = c.GetValueEx(QStringLiteral("OnlyTimeCheck")) == QLatin1String("1");
    bool ok = false;
    const int transfers = c.GetValueEx(QStringLiteral("BatchTransfers")).trimmed().toInt(&ok);
    if (ok && transfers > 0)
        FTransfers = std::clamp(transfers, 1, kMaxTransfers);
    const int most = c.GetValueEx(QStringLiteral("BatchTransfersMax")).trimmed().toInt(&ok);
    if (ok && most > 0)
        FTransfersMax = std::clamp(most, 1, kMaxTransfers);
    LoadTexts();
}

TCustomBathFileDeal::~TCustomBathFileDeal()
{
    StopEx();
    Join();
}

bool TCustomBathFileDeal::Join(QDeadlineTimer deadline)
{
    if (!wait(deadline))
        return false;
    QMutexLocker lock(&FEndLock);
    return true;
}

void TCustomBathFileDeal::LoadTexts()
{
    const THS_Language l = FHS_Language;
    WLS_StartSearch = TrChosen({"开始搜索目录下文件...", "Start search files in the directory..."}, l);
    WLS_CompleteSearch = TrChosen({"完成目录文件搜索！", "Complete files search in the directory!"}, l);
    WLS_SearchNum = TrChosen({"共搜索文件%s个", "Total files %s"}, l);
    WLS_GetList =
        TrChosen({"从服务器得到文件列表，请等待...", "Getting list of files from the server, please wait ..."}, l);
    WLS_Total = TrChosen({"得到文件%s个，请等待...", "Get total number of files: %s, please wait..."}, l);
    WLS_TaskInit = TrChosen({" 任务初始化开始...", "Task initialization..."}, l);
    WLS_InitOver = TrChosen({"任务初始化完成...", "Task initialization over..."}, l);
    WLS_FinishedCount = TrChosen({"需要处理的文件%s个", "%s files need to be processed"}, l);
    WLS_TranInfo = TrChosen({" 开始传输文件\"%s\"，大小：%s", " Start Transmission '%s', size: %s"}, l);
    WLS_FileSizeErr = TrChosen({" 上传失败，文件大小超出服务器设置的允许上传文件的大小",
                                "Upload failed, because the file size exceeds the upload file size limit"},
                               l);
    WLS_FileKindErr = TrChosen({" 上传失败，文件类型不在服务器端允许范围内！",
                                "Upload failed because the file type is not allowed to upload to the server!"},
                               l);
    WLS_TranComplete = TrChosen({"完成全部传输任务！", "All transfer tasks completed!"}, l);
    WLS_TranErr = TrChosen({"传输失败的情况：", "Transmission failures:"}, l);
    WLS_TranData = TrChosen({"共完成传输数据", "Completed data transfer "}, l);
    WLS_BadKey = TrChosen({"服务器文件列表中的文件键无效", "Invalid file key in the server's file list"}, l);
    WLS_ImgSizeErr = TrChosen(
        {" 上传失败，图片大小不符合要求！", "Upload failed because the image size does not meet the requirements!"}, l);
}

// ---- control from the owner's thread ----

void TCustomBathFileDeal::StartEx()
{
    FLastStatDT = FLastStatDT2 = DateTime::now().days;
    {
        QMutexLocker lock(&FTaskLock);
        FTaskInfo.St = taskstate::Running;
    }
    std::int32_t v = FRefCount.load();
    while (v % 2 == 0 && !FRefCount.compare_exchange_weak(v, v + 1)) {
    }
    SetEvent();
    if (!isRunning() && !isFinished())
        start();
}

void TCustomBathFileDeal::PauseEx()
{
    SetTaskState(3);
    std::int32_t v = FRefCount.load();
    while (v % 2 != 0 && !FRefCount.compare_exchange_weak(v, v - 1)) {
    }
    SetEvent();
}

void TCustomBathFileDeal::StopEx()
{
    // Told to end before the transfer is cut: a transfer that fails because of the cut must already
    // see that the worker is ending, or it would wait for an answer to its error.
    requestInterruption();
    FBreak->cancel();
    // A paused worker, or one waiting after an error, must wake to see that it is to end.
    SetEvent();
}

void TCustomBathFileDeal::SetEvent()
{
    std::lock_guard lock(FEventLock);
    FEventSet = true;
    FEventCond.notify_all();
}

void TCustomBathFileDeal::WaitEvent()
{
    std::unique_lock lock(FEventLock);
    // A stop is never missed, even when the flag was cleared after it was set.
    FEventCond.wait(lock, [this] { return FEventSet || Terminating(); });
    FEventSet = false;
}

TBatchTransport TCustomBathFileDeal::TaskInfo() const
{
    QMutexLocker lock(&FTaskLock);
    return FTaskInfo;
}

void TCustomBathFileDeal::SetTaskInfo(const TBatchTransport &task)
{
    QMutexLocker lock(&FTaskLock);
    FTaskInfo = task;
}

void TCustomBathFileDeal::SetTaskState(std::uint8_t st)
{
    QMutexLocker lock(&FTaskLock);
    FTaskInfo.St = st;
}

std::int32_t TCustomBathFileDeal::TaskId() const
{
    QMutexLocker lock(&FTaskLock);
    return FTaskInfo.Id;
}

QString TCustomBathFileDeal::LogText() const
{
    QMutexLocker lock(&FLogLock);
    if (!FLogOpened)
        return {};
    QString text;
    try {
        text = LoadTextFile(FLogFile.fileName());
    } catch (const FileError &) {
    }
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    return text;
}

QString TCustomBathFileDeal::LastLogStr() const
{
    QMutexLocker lock(&FLogLock);
    return FLastLog;
}

QString TCustomBathFileDeal::ErrorLog() const
{
    QMutexLocker lock(&FLogLock);
    return FErrList.join(QStringLiteral("\r\n"));
}

std::int64_t TCustomBathFileDeal::IndexTotalSize() const
{
    QMutexLocker lock(&FIndexLock);
    return PIndex ? PIndex->TotalFileSize() : 0;
}

std::int64_t TCustomBathFileDeal::DoneSize() const
{
    std::int64_t inFlight = 0;
    const int n = FSlots;
    for (int i = 0; i < n; ++i)
        inFlight += FSlotDone[i];
    return std::min<std::int64_t>(FFinishedSize + inFlight, std::max<std::int64_t>(FRunSize, FFinishedSize));
}

void TCustomBathFileDeal::UpdateScale()
{
    const std::int64_t total = FRunSize;
    const bool allDone = FAllCount > 0 && FFinishedCount >= FAllCount;
    // The exact share: with a denominator one byte larger a run of small files would end short
    // of whole.
    FFinishedScale = allDone ? 1.0 : total > 0 ? std::min(1.0, double(DoneSize()) / double(total)) : 0.0;
}

std::int64_t TCustomBathFileDeal::IndexDoneSize() const
{
    QMutexLocker lock(&FIndexLock);
    return PIndex ? PIndex->FinishedSize() : 0;
}

void TCustomBathFileDeal::SetIndex(std::unique_ptr<TFileIndex> index)
{
    std::unique_ptr<TFileIndex> old;
    QMutexLocker lock(&FIndexLock);
    old = std::move(PIndex);
    PIndex = std::move(index);
}

void TCustomBathFileDeal::AppendLog(const QString &S)
{
    notify(OnShowLogInfo, S);
    if (!FIsLog)
        return;
    QMutexLocker lock(&FLogLock);
    FLastLog = S;
    if (!FLogOpened) {
        // The log of this worker's life starts anew, as a text file with its byte-order mark.
        FLogOpened = true;
        ForceFileFolder(TBatchTranConfig::IndexFolder());
        FLogFile.setFileName(TBatchTranConfig::IndexFileName(TaskId(), ".log"));
        if (OpenPrivateFile(FLogFile, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            FLogFile.write("\xFF\xFE", 2);
        else
            qCWarning(lcBatch) << "cannot write the log of task" << TaskId();
    }
    if (!FLogFile.isOpen())
        return;
    const QString line = S + QStringLiteral("\r\n");
    // One write per line: a crash leaves whole lines, or a torn last one.
    if (FLogFile.write(reinterpret_cast<const char *>(line.utf16()), line.size() * 2) != line.size() * 2)
        qCWarning(lcBatch) << "cannot write the log of task" << TaskId();
}

void TCustomBathFileDeal::AddError(const QString &line)
{
    QMutexLocker lock(&FLogLock);
    FErrList.append(line);
}

void TCustomBathFileDeal::SaveLog()
{
    // The lines are in the file as they are written; this makes them durable.
    QMutexLocker lock(&FLogLock);
    if (FLogFile.isOpen())
        SafeFolder::Sync(FLogFile.handle());
}

void TCustomBathFileDeal::RemoveFiles(const QList<std::int64_t> &keys)
{
    if (PIndex)
        PIndex->RemoveFiles(keys);
}

void TCustomBathFileDeal::PostToCenter(int message, std::intptr_t wParam)
{
    QMutexLocker lock(&FCenterLock);
    if (QObject *center = FCenterFrmHandle)
        HandOff::Post(center, [center, message, wParam] {
            BatchMessageEvent e(message, wParam);
            QCoreApplication::sendEvent(center, &e);
        });
}

void TCustomBathFileDeal::SendToCenter(int message, std::intptr_t wParam)
{
    auto handled = std::make_shared<HandOffDone>();
    {
        QMutexLocker lock(&FCenterLock);
        QObject *center = FCenterFrmHandle;
        if (!center)
            return;
        // The event goes with the function: handled, or dropped with its receiver, it signals.
        auto event = std::make_shared<BatchMessageEvent>(message, wParam, handled);
        HandOff::Post(center, [center, event]() mutable {
            QCoreApplication::sendEvent(center, event.get());
            event.reset();
        });
    }
    // Waits until the owner has handled it, or until this worker is told to end.
    while (!handled->waitFor(50))
        if (Terminating())
            return;
}

// ---- the thread ----

void TCustomBathFileDeal::run()
{
    bool processed = false;
    while (!Terminating()) {
        if (SuspendedEx()) {
            WaitEvent();
            continue;
        }
        if (IsRunDue(processed)) {
            if (!FInit) {
                FInit = true;
                if (!InitEx()) {
                    FInit = false;
                    processed = false;
                    // Cut short by a stop: nothing to report, nothing to wait for.
                    if (!Terminating())
                        WaitAfterError(2);
                    continue;
                }
            }
            processed = ProcessNextFile();
        } else {
            for (int i = 0; i < 4 && !Terminating(); ++i)
                QThread::msleep(50);
        }
    }
    Cleanup();
    // Join sees everything above once it has this lock.
    QMutexLocker end(&FEndLock);
}

void TCustomBathFileDeal::Cleanup()
{
    FBreak->cancel();
    PSearch.reset();
    if (PIndex) {
        const TBatchTransport task = TaskInfo();
        if (task.St == taskstate::Finished && task.TranStyle != TS_Upload)
            PIndex->DeleteIndexFile();
        SetIndex(nullptr);
    }
    Detach();
}

void TCustomBathFileDeal::Detach()
{
    QMutexLocker lock(&FCenterLock);
    FCenterFrmHandle = nullptr;
    OnStartDealFile = nullptr;
    OnShowLogInfo = nullptr;
    OnTcpWork = nullptr;
    OnTaskPlan = nullptr;
}

bool TCustomBathFileDeal::IsRunDue(TBatchTransport &task, bool flag, DateTime now)
{
    if (task.TaskCyc <= 0) {
        task.St = taskstate::Running;
        return true;
    }
    const double cyc = std::isnan(task.TaskCyc) ? kShortestPeriodHours : std::max(task.TaskCyc, kShortestPeriodHours);
    if (double(minutesBetween(now, task.RunEndTime)) < cyc * 60)
        return false;
    if (task.St == taskstate::Running)
        return true;
    task.St = taskstate::Waiting;
    if (timeOfDay(now) < timeOfDay(task.TaskStartTime))
        return false;
    if (flag) {
        const std::int64_t period = std::max<std::int64_t>(1, std::llround(cyc * 60));
        if (minutesBetween(task.TaskStartTime, now) % period > 3) {
            task.St = taskstate::Waiting;
            return false;
        }
    }
    task.St = taskstate::Running;
    return true;
}

bool TCustomBathFileDeal::IsRunDue(bool flag)
{
    QMutexLocker lock(&FTaskLock);
    return IsRunDue(FTaskInfo, flag, DateTime::now());
}

std::unique_ptr<TRobotTcpClient> TCustomBathFileDeal::NewClient(int readTimeoutMs) const
{
    auto c = std::make_unique<TRobotTcpClient>(FIsSSL, FTls);
    c->Host = FServerIp;
    c->Port = FServerPort;
    c->ReadTimeout = readTimeoutMs;
    c->SetUserEncryptId(FUserID);
    c->SetLanguage(FHS_Language);
    c->Cancel = FBreak; // a stop ends the client's waits at once
    return c;
}

// ---- preparing a run ----

bool TCustomBathFileDeal::InitEx()
{
    {
        QMutexLocker lock(&FLogLock);
        FErrList.clear();
    }
    const DateTime now = DateTime::now();
    TBatchTransport task;
    {
        QMutexLocker lock(&FTaskLock);
        FTaskInfo.RunStartTime = now;
        task = FTaskInfo;
    }
    AppendLog(DateTimeToText(now) + WLS_TaskInit);

    if (!PIndex) {
        auto index = std::make_unique<TFileIndex>();
        index->SetTaskId(task.Id);
        index->SetMinFileSize(task.MinSize);
        index->SetMaxFileSize(task.MaxSize);
        index->SetMinDT(task.FileStartDate);
        index->SetMaxDT(task.FileEndDate);
        index->SetFileTypes(task.Types);
        index->OnAppendFile = [](TFileIndex *, const QString &) {};
        index->Init();
        index->Load();
        SetIndex(std::move(index));
    }
    if (task.TranStyle == TS_Upload && !(task.TaskCyc <= 1e-5)) {
        PIndex->SetMinDT(DateTime{task.RunEndTime.days - task.TaskCyc / 24});
        PIndex->SetMaxDT(now);
    }

    if (task.TranStyle == TS_Upload) {
        SendPendingUploadNotes(task);
        FetchUploadLimits();
        if (task.FF == taskform::File) {
            PIndex->AppendFileInfoEx(SingleFilePath(task.SourceFolderName));
        } else if (task.FF == taskform::Folder) {
            if (!PSearch)
                PSearch = std::make_unique<TSearchFiles>();
            PSearch->SetRoots({task.SourceFolderName});
            PSearch->SetIsIncludeSubFolder(task.IsIncludeSubFolder);
            PSearch->SetStop(FBreak);
            TFileIndex *index = PIndex.get();
            PSearch->OnSaveFileInfos = [index](const QList<LocalFileInfo> &list) { index->AppendFileInfo(list); };
            AppendLog(DateTimeToText(DateTime::now()) + WLS_StartSearch);
            PSearch->Execute();
            if (FBreak->isCancelled())
                return false; // stopped: a cut-short scan says nothing about the folder
            AppendLog(format(WLS_SearchNum, {QString::number(PSearch->AllFileNum())}));
            AppendLog(DateTimeToText(DateTime::now()) + WLS_CompleteSearch);
        }
    } else if (task.TranStyle == TS_Download) {
        if (task.FF == taskform::File) {
            TTidyFile entry;
            entry.PathHash = task.SourceFolderId;
            entry.Path = SingleFilePath(task.SourceFolderName);
            entry.Size = -1;
            entry.Kind = 0;
            PIndex->AppendFileInfoEx(entry);
        } else if (task.FF == taskform::Folder && (task.St == taskstate::New || task.St == taskstate::Running ||
                                                   task.St == taskstate::Finished || task.St == taskstate::Deleted)) {
            if (!FetchDownloadList(task))
                return false;
        }
    } else {
        return true;
    }

    PIndex->RemoveInvalidKey();
    FFinishedSize = PIndex->FinishedSize();
    FRunSize = PIndex->RunSize();
    // Reset, then checked again: a stop that came in between must not be undone.
    FBreak->reset();
    if (Terminating())
        FBreak->cancel();
    FInit = true;
    FAllCount = PIndex->GetAllCount(0);
    FFinishedCount = FAllCount - PIndex->GetUndealFileCount(0);
    UpdateScale();
    AppendLog(format(WLS_FinishedCount, {QString::number(FAllCount - FFinishedCount)}));
    AppendLog(DateTimeToText(DateTime::now()) + WLS_InitOver);
    return true;
}

void TCustomBathFileDeal::FetchUploadLimits()
{
    try {
        auto client = NewClient(30000);
        const int mb = client->GetMaxFileSize();
        // Without an answer the limit stays unknown: no file is refused on a guess.
        if (client->GetLastError().isEmpty())
            FServerFileMaxSize = std::int64_t(mb) * 1024 * 1024;
        TFileTypeArray types = client->GetFileType();
        if (types.contains(kAllTypesCode))
            types.clear();
        FServerFileType = types;
    } catch (const std::exception &e) {
        qCInfo(lcBatch) << "upload limits not read:" << e.what();
    }
}

bool TCustomBathFileDeal::FetchDownloadList(const TBatchTransport &task)
{
    QString fileTxt, summary, folderInfo, errorTxt;
    try {
        auto client = NewClient(600000);
        AppendLog(WLS_GetList);
        client->GetDownloadFiles(TBatchTranConfig::TaskToRequestText(task), fileTxt, summary, folderInfo, errorTxt);
    } catch (const OvError &e) {
        AppendLog(e.text());
        if (!FBreak->isCancelled())
            AddError(e.text());
        return false;
    }

    QList<TTidyFile> entries;
    int lines = 0;
    for (const QString &line : SplitByText(fileTxt, QStringLiteral("\r\n"))) {
        if (line.trimmed().isEmpty())
            continue;
        ++lines;
        TTidyFile e;
        e.Path = toServerSeparators(GetTagValue(line, QStringLiteral("P")));
        bool keyOk = false;
        e.PathHash = GetTagValue(line, QStringLiteral("K")).toLongLong(&keyOk, 10);
        if (!keyOk || e.PathHash <= 0) {
            // Keys at or below zero end a run in the index, so such a line is that file's error.
            const QString text = e.Path + QStringLiteral("  ") + WLS_BadKey;
            AppendLog(text);
            AddError(text);
            continue;
        }
        e.FolderId = GetTagValue(line, QStringLiteral("Fd")).toInt();
        e.Size = GetTagValue(line, QStringLiteral("Sz")).toLongLong();
        const QString deleted = GetTagValue(line, QStringLiteral("D"));
        e.DeletedOfServer = deleted.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || (deleted.toInt() != 0);
        e.Kind = TFileOperator::GetFileExtType2(e.Path);
        try {
            e.ModifyDT = StrToDateTimeStrict(GetTagValue(line, QStringLiteral("Dt")));
        } catch (const ConversionError &err) {
            // One bad line is that file's error; the others go on.
            AppendLog(e.Path + QStringLiteral("  ") + err.text());
            AddError(e.Path + QStringLiteral("  ") + err.text());
            continue;
        }
        entries.append(e);
    }
    PIndex->AppendFileInfoEx(entries);

    const QString root = task.IncludeRootPath ? LastComponent(task.SourceFolderName) : QString();
    for (const QString &line : SplitByText(folderInfo, QStringLiteral("\r\n"))) {
        if (line.trimmed().isEmpty())
            continue;
        const QString relative = root + PartAfterSource(toServerSeparators(line), task.SourceFolderName);
        QString local = task.DestFolderName, error;
        if (!relative.isEmpty() && !SafeLocalPath(task.DestFolderName, relative, local, &error)) {
            AppendLog(error);
            AddError(error);
            continue;
        }
        // Folders are made one by one below the target, never through a link found there.
        QStringList parts;
        SafeFolder::Failure failure;
        if (!FoldersBelow(task.DestFolderName, IncludeTrailingSeparator(local), parts))
            error = Tr(kOutsideTarget, FHS_Language).arg(local);
        else if (!SafeFolder::Open(task.DestFolderName, parts, true, &failure))
            error = failure.blocked.isEmpty() ? local + QStringLiteral("  ") + failure.text
                                              : Tr(kThroughLink, FHS_Language).arg(failure.blocked);
        if (!error.isEmpty()) {
            AppendLog(error);
            AddError(error);
        }
    }
    if (!errorTxt.isEmpty()) {
        AppendLog(errorTxt);
        AddError(errorTxt);
        if (errorTxt == kProhibitsBulkDownload)
            PostToCenter(UMRobotProhibitsBulkDownload, 0);
    }
    AppendLog(format(WLS_Total, {QString::number(lines)}));
    return true;
}

// ---- one step of a run ----

void TCustomBathFileDeal::ConnectProgress(TRobotTcpClient &client, int slot)
{
    client.Cancel = FBreak;
    client.OnTransmitState = [this, slot](TRobotTcpClient *, std::int64_t size, std::int64_t done) {
        OnTransferProgress(slot, done, size);
    };
    client.OnTransmitOver = [this, slot](TRobotTcpClient *, std::int64_t size, std::int64_t) {
        OnTransferEnd(slot, size);
    };
    client.OnWorkEx = [this](TRobotTcpClient *) { OnChunk(); };
}

void TCustomBathFileDeal::OnTransferProgress(int slot, std::int64_t done, std::int64_t size)
{
    if (Terminating())
        return;
    FSlotDone[slot] = done;
    FSlotSize[slot] = size;
    const DateTime now = DateTime::now();
    if (now.days - FLastStatDT < kHalfSecond)
        return;
    FLastStatDT = now.days;
    // Over every file in flight.
    std::int64_t allDone = 0, allSize = 0;
    const int n = FSlots;
    for (int i = 0; i < n; ++i) {
        allDone += FSlotDone[i];
        allSize += FSlotSize[i];
    }
    notify(OnTcpWork, allDone, allSize);
    const double elapsed = (now.days - FLastStatDT2) * 86400;
    if (elapsed > 0)
        FRate = double(FFinishedSize + allDone) / elapsed / 1024;
    UpdateScale();
}

void TCustomBathFileDeal::OnTransferEnd(int slot, std::int64_t size)
{
    // The file's bytes count once the file is done (RunSlot), with the file.
    FSlotDone[slot] = 0;
    FSlotSize[slot] = 0;
    FSlotEnd[slot] = size;
}

void TCustomBathFileDeal::OnChunk()
{
    // A pause takes effect between two chunks of a file, in every slot at once; the gate is
    // waited on as a condition, so one slot's wake-up is not taken from another.
    std::unique_lock lock(FEventLock);
    FEventCond.wait(lock, [this] { return !SuspendedEx() || Terminating(); });
}

struct TCustomBathFileDeal::SlotRun {
    std::mutex lock;
    std::condition_variable wake;
    bool failed = false;
    bool dry = false;
    std::uint8_t code = 0;
    std::shared_ptr<ConnectAhead> ahead;
    // The measuring window of the count: its start, files done in it, connects ahead that had
    // failed before it.
    std::chrono::steady_clock::time_point windowStart;
    int windowFiles = 0;
    int aheadFailures = 0;
};

namespace {
// A window of the count lasts at least this, and until every slot has done a file in it.
constexpr auto kCountWindow = std::chrono::milliseconds(500);
} // namespace

bool TCustomBathFileDeal::TakeNextFile(TTidyFile &entry)
{
    std::lock_guard lock(FFlightLock);
    std::function<bool(std::int64_t)> busy;
    if (!FInFlight.empty())
        busy = [this](std::int64_t key) {
            return std::find(FInFlight.begin(), FInFlight.end(), key) != FInFlight.end();
        };
    if (!PIndex->GetTidyFile(0, entry, busy))
        return false;
    FInFlight.push_back(entry.PathHash);
    return true;
}

bool TCustomBathFileDeal::ProcessNextFile()
{
    const bool fixed = FTransfersFixed;
    if (!FCount || FCount->Fixed() != fixed || (fixed && FCount->Current() != FTransfers))
        FCount = std::make_unique<TTransferCount>(FTransfers, fixed ? int(FTransfers) : int(FTransfersMax), fixed);
    const int n = FCount->Fixed() ? FCount->Current() : FCount->Bound();
    FSlots = n;
    FActive = FCount->Current();

    SlotRun run;
    // The next files' connections are made while the present ones transfer.
    run.ahead = std::make_shared<ConnectAhead>(ConnectAhead::Target{FServerIp, FServerPort, 30000, FIsSSL, FTls}, n);
    run.ahead->setWanted(FActive);
    run.windowStart = std::chrono::steady_clock::now();
    std::vector<std::thread> others;
    others.reserve(size_t(n - 1));
    for (int i = 1; i < n; ++i)
        others.emplace_back([this, &run, i] { RunSlot(run, i); });
    RunSlot(run, 0);
    for (std::thread &t : others)
        t.join();
    run.ahead.reset();
    if (run.failed) {
        // A transfer that failed because the worker is told to end is not an error to report.
        if (!Terminating())
            WaitAfterError(run.code);
        return true;
    }
    // Nothing left to hand out and nothing in flight: the run is over (a pause that came at
    // the same time ends it when the worker goes on).
    if (run.dry && !Terminating() && !SuspendedEx()) {
        EndOfRun();
        return false;
    }
    return true;
}

void TCustomBathFileDeal::CountFileDone(SlotRun &run)
{
    std::lock_guard lock(run.lock);
    ++run.windowFiles;
    const auto now = std::chrono::steady_clock::now();
    if (FCount->Fixed() || now - run.windowStart < kCountWindow || run.windowFiles < FActive)
        return;
    FCount->Window(run.windowFiles, std::chrono::duration<double>(now - run.windowStart).count());
    // Connects refused or timed out meanwhile tell of trouble the transfers did not meet yet.
    const int failures = run.ahead->failures();
    if (failures > run.aheadFailures)
        FCount->Trouble();
    run.aheadFailures = failures;
    run.windowStart = now;
    run.windowFiles = 0;
    if (FCount->Current() != FActive) {
        qCDebug(lcBatch) << "task" << TaskId() << "transfers" << FActive.load() << "->" << FCount->Current();
        FActive = FCount->Current();
        run.ahead->setWanted(FActive);
        run.wake.notify_all();
    }
}

bool TCustomBathFileDeal::SlotWanted(SlotRun &run, int slot)
{
    std::unique_lock lock(run.lock);
    for (;;) {
        if (run.failed || run.dry || Terminating() || SuspendedEx())
            return false;
        if (slot < FActive)
            return true;
        // A stop or a pause is not told through this condition: look again now and then.
        run.wake.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void TCustomBathFileDeal::RunSlot(SlotRun &run, int slot)
{
    while (SlotWanted(run, slot)) {
        TTidyFile entry;
        if (!TakeNextFile(entry)) {
            std::lock_guard lock(run.lock);
            run.dry = true;
            run.wake.notify_all();
            return;
        }
        const TBatchTransport task = TaskInfo();
        FSlotEnd[slot] = 0;
        auto client = NewClient(30000);
        client->Ahead = run.ahead;
        ConnectProgress(*client, slot);
        AppendLog(DateTimeToText(DateTime::now()) +
                  format(WLS_TranInfo, {entry.Path, QString::number(entry.Size / 1024 + 1) + QLatin1Char('K')}));
        notify(OnStartDealFile, entry.Path);

        std::uint8_t code = 0;
        FileStep step = FileStep::Failed;
        if (task.TranStyle == TS_Upload)
            step = UploadOne(*client, entry, task, code);
        else if (task.TranStyle == TS_Download)
            step = DownloadOne(*client, entry, task, code) ? FileStep::Done : FileStep::Failed;

        if (step == FileStep::Done || step == FileStep::Stored) {
            if (step == FileStep::Stored || !FBreak->isCancelled()) {
                // Written before the file leaves the flight: a kill never loses a stored file.
                PIndex->UpdateState(filestate::Done, entry.PathHash);
                // Its bytes leave the flight as they join the files done, so no report counts them
                // twice; a file of unknown size counts what came.
                FSlotDone[slot] = 0;
                std::int64_t bytes = entry.Size;
                if (bytes < 0) {
                    bytes = FSlotEnd[slot];
                    FRunSize += bytes;
                }
                FFinishedSize += bytes;
                ++FFinishedCount;
                UpdateScale();
                notify(OnTaskPlan, std::int64_t(FFinishedCount), std::int64_t(FAllCount));
            }
            CountFileDone(run);
        } else if (step == FileStep::Failed) {
            AppendLog(client->GetLastError());
        }
        client.reset();
        FSlotDone[slot] = 0;
        FSlotSize[slot] = 0;
        {
            std::lock_guard lock(FFlightLock);
            FInFlight.erase(std::find(FInFlight.begin(), FInFlight.end(), entry.PathHash));
        }
        if (step == FileStep::Failed || step == FileStep::Retry) {
            std::lock_guard lock(run.lock);
            // A time-out or a server that failed: fewer at once from here on (also for the
            // retry after the owner's decision).
            if ((code == rc::TimedOut || code == rc::ServerError) && !FBreak->isCancelled()) {
                FCount->Trouble();
                FActive = FCount->Current();
                run.ahead->setWanted(FActive);
            }
            if (step == FileStep::Failed) {
                if (!run.failed) {
                    run.failed = true;
                    run.code = code;
                }
                run.wake.notify_all();
                return;
            }
        }
    }
}

TCustomBathFileDeal::FileStep TCustomBathFileDeal::UploadOne(TRobotTcpClient &client, TTidyFile &entry,
                                                             const TBatchTransport &task, std::uint8_t &code)
{
    entry.FilePrt = task.FilePrtParams;
    entry.SC = task.SC;
    if (FServerFileMaxSize >= 0 && entry.Size > FServerFileMaxSize) {
        AppendLog(entry.Path + WLS_FileSizeErr + QLatin1Char('(') + QString::number(FServerFileMaxSize / 1024 / 1024) +
                  QStringLiteral(" M)!"));
        return FileStep::Done;
    }
    if (!FServerFileType.isEmpty() && !FServerFileType.contains(entry.Kind)) {
        AppendLog(entry.Path + WLS_FileKindErr);
        return FileStep::Done;
    }
    const QString subFolder = task.FF == taskform::Folder
                                  ? RelativeFolder(entry.Path, task.SourceFolderName, task.IncludeRootPath)
                                  : QString();
    const DateTime started = DateTime::now();
    std::int64_t key = 0;
    code = client.UploadFile(task.DestOwnerId, subFolder, key, entry, task.DestFolderId);
    switch (code) {
    case rc::TimedOut:
    case rc::UserDisabled:
    case rc::OutOfSpace:
    case rc::NotLegalUser:
    case rc::ForcedAudit:
        // A transfer stopped by the break flag is no failure of the file.
        if (code == rc::TimedOut && FBreak->isCancelled())
            return FileStep::Failed;
        // A time-out that comes back at once was no time-out: the server or the network failed.
        if (code == rc::TimedOut && DateTime::now().days - started.days < kTwoSeconds)
            code = rc::ServerError;
        AddError(GetResultText(code, FHS_Language));
        return FileStep::Failed;
    case rc::NoPrivilege:
    case rc::NoCreateFolderPrivilege: {
        const QString text = GetResultText(code, FHS_Language);
        AppendLog(text);
        AddError(entry.Path + QStringLiteral("  ") + text);
        return FileStep::Failed;
    }
    default:
        break;
    }
    const bool stopping = FBreak->isCancelled();
    if (code == filechannel::UploadAccepted) {
        // Accepted, but the server answers a key only for a file it stored: without one the
        // data was stopped or lost, and the file is sent again.
        if (key <= 0) {
            if (!stopping) {
                const QString text = entry.Path + QStringLiteral("  ") + GetResultText(rc::ServerError, FHS_Language);
                AppendLog(text);
                AddError(text);
            }
            return FileStep::Retry;
        }
    } else {
        AppendLog(client.GetLastError());
        // The server holding this very file already (name, size and time) is no failure: it is
        // what a run that ended between sending a file and recording it finds next time.
        if (code != rc::Unchanged)
            AddError(entry.Path + QStringLiteral("  ") + client.GetLastError());
        if (stopping)
            return FileStep::Done;
    }
    if (stopping) {
        // The server holds the file: only its remark and the notice are left, for the next run.
        RememberAcceptedUpload(key);
        return FileStep::Stored;
    }
    if (!task.ExtInfo.isEmpty())
        client.UpdateFileExtInfo(key, task.ExtInfo);
    QMutexLocker lock(&FLogLock);
    ++FReturnKeys;
    return FileStep::Stored;
}

void TCustomBathFileDeal::RememberAcceptedUpload(std::int64_t key)
{
    std::lock_guard guard(FAcceptLock);
    const QString name = TBatchTranConfig::IndexFileName(TaskId(), ".acc");
    QString text;
    try {
        text = LoadTextFile(name);
    } catch (const std::exception &e) {
        qCWarning(lcBatch) << "cannot read the accepted uploads:" << e.what();
    }
    ForceFileFolder(name);
    if (!SaveTextFile(name, text + QString::number(key) + QStringLiteral("\r\n")))
        qCWarning(lcBatch) << "cannot write the accepted uploads of task" << TaskId();
}

void TCustomBathFileDeal::SendPendingUploadNotes(const TBatchTransport &task)
{
    const QString name = TBatchTranConfig::IndexFileName(task.Id, ".acc");
    if (!QFile::exists(name))
        return;
    QStringList left;
    try {
        left = SplitByText(LoadTextFile(name), QStringLiteral("\r\n"));
    } catch (const std::exception &e) {
        qCWarning(lcBatch) << "cannot read the accepted uploads:" << e.what();
        return;
    }
    left.removeAll(QString());
    std::unique_ptr<TRobotTcpClient> client;
    while (!left.isEmpty() && !task.ExtInfo.isEmpty()) {
        bool ok = false;
        const std::int64_t key = left.first().trimmed().toLongLong(&ok, 10);
        if (ok && key > 0) {
            try {
                if (!client)
                    client = NewClient(30000);
                client->UpdateFileExtInfo(key, task.ExtInfo);
            } catch (const std::exception &e) {
                qCInfo(lcBatch) << "remark not sent:" << e.what();
            }
            if (!client || !client->GetLastError().isEmpty())
                break; // kept for the next run
            QMutexLocker lock(&FLogLock);
            ++FReturnKeys;
        }
        left.removeFirst();
    }
    if (task.ExtInfo.isEmpty()) {
        QMutexLocker lock(&FLogLock);
        for (const QString &k : std::as_const(left))
            if (!k.trimmed().isEmpty())
                ++FReturnKeys;
        left.clear();
    }
    if (left.isEmpty())
        QFile::remove(name);
    else if (!SaveTextFile(name, left.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")))
        qCWarning(lcBatch) << "cannot write the accepted uploads of task" << task.Id;
}

bool TCustomBathFileDeal::DownloadLocalPath(const TTidyFile &entry, const TBatchTransport &task, QString &local,
                                            QString &error) const
{
    // A single file goes where the task names it; its name is held to the rules of any
    // name a server supplies.
    if (task.FF == taskform::File) {
        const QString path = SingleFilePath(task.DestFolderName);
        const QFileInfo info(path);
        return SafeLocalPath(info.path(), info.fileName(), local, &error);
    }
    const QString relative = (task.IncludeRootPath ? LastComponent(task.SourceFolderName) : QString()) +
                             PartAfterSource(entry.Path, task.SourceFolderName);
    return SafeLocalPath(task.DestFolderName, relative, local, &error);
}

bool TCustomBathFileDeal::DownloadOne(TRobotTcpClient &client, const TTidyFile &entry, const TBatchTransport &task,
                                      std::uint8_t &code)
{
    QString local, error;
    if (!DownloadLocalPath(entry, task, local, error)) {
        AppendLog(error);
        AddError(entry.Path + QStringLiteral("  ") + error);
        return true;
    }
    // Nothing below the target folder is written through a link found there.
    const QString root = task.FF == taskform::File ? QFileInfo(local).path() : task.DestFolderName;
    std::shared_ptr<SafeFolder> folder;
    error = blockedBelow(root, local, FHS_Language, &folder);
    if (!error.isEmpty()) {
        AppendLog(error);
        AddError(entry.Path + QStringLiteral("  ") + error);
        return true;
    }
    client.DownloadRoot = root;
    client.DownloadFolder = folder;
    const DateTime localTime = TFileOperator::GetFileModifyTime(local);
    if (entry.DeletedOfServer) {
        if (localTime.days - entry.ModifyDT.days < kOneSecond) {
            const QString kept = KeptCopyName(local);
            if (QFile::exists(local)) {
                QFile::remove(kept);
                QFile::rename(local, kept);
            }
            AppendLog(QStringLiteral("This file has been deleted of server"));
            return true;
        }
    }
    if (FOnlyTimeCheck && std::fabs(localTime.days - entry.ModifyDT.days) < kOneSecond)
        return true;
    if (task.KeepClientNewFile)
        code = client.DownloadFile2(local, entry.PathHash);
    else
        code = client.DownloadFile(local, QStringLiteral("[IsReplace]True[/IsReplace]"), entry.PathHash);
    switch (code) {
    case filechannel::DownloadAccepted:
        return true;
    case rc::TimedOut:
    case rc::UserDisabled:
    case rc::NotLegalUser:
    // A data phase that did not complete, and failures of the freshness check, are tried again.
    case rc::ServerError:
    case rc::OtherError:
        AddError(code == rc::OtherError ? entry.Path + QStringLiteral("  ") + client.GetLastError()
                                        : GetResultText(code, FHS_Language));
        return false;
    default:
        AppendLog(client.GetLastError());
        AddError(entry.Path + QStringLiteral("  ") + client.GetLastError());
        return true;
    }
}

void TCustomBathFileDeal::WaitAfterError(std::uint8_t code)
{
    if (FCrashErrorNum == 0)
        SaveLog();
    FLastST = code;
    // Counted before the owner hears of it, so its decision sees this error.
    if (code == rc::TimedOut || code == rc::ServerError)
        ++FCrashErrorNum;
    // Only the owner's answer to this error may wake the worker, not an older signal.
    {
        std::lock_guard lock(FEventLock);
        FEventSet = false;
    }
    PostToCenter(UMRobotError, TaskId());
    WaitEvent();
}

void TCustomBathFileDeal::EndOfRun()
{
    TBatchTransport task = TaskInfo();
    if (task.TranStyle == TS_Upload && FCrashErrorNum < 6)
        ReportFolderTree(task);
    // A run that left no file undone is whole, also one that had nothing to do.
    if (FFinishedCount >= FAllCount)
        FFinishedScale = 1.0;
    notify(OnTcpWork, std::int64_t(0), std::int64_t(0));
    notify(OnTaskPlan, std::int64_t(FAllCount), std::int64_t(FAllCount));
    PSearch.reset();

    auto addUndone = [this] {
        QStringList undone;
        PIndex->GetUndealFileInfo(undone);
        QMutexLocker lock(&FLogLock);
        FErrList += undone;
    };
    std::uint8_t st;
    if (task.TaskCyc > 0) {
        st = taskstate::Waiting;
        if (PIndex) {
            if (task.TranStyle == TS_Upload) {
                QString cof;
                try {
                    cof = LoadTextFile(GetConfigFolder() + QStringLiteral("cof.txt"));
                } catch (const FileError &) {
                }
                if (GetTagValue(cof, QStringLiteral("DelIndex")) == QLatin1String("1")) {
                    PIndex->DeleteIndexFile();
                    SetIndex(nullptr);
                    FInit = false;
                } else {
                    PIndex->StateResetOfUpload();
                }
            } else {
                addUndone();
                PIndex->DeleteIndexFile();
                SetIndex(nullptr);
            }
        }
    } else {
        if (PIndex) {
            addUndone();
            if (task.TranStyle == TS_Upload) {
                // Kept, as a periodic upload keeps it: started again, the task sends only what is
                // new or changed since (a restart forgets it).
                PIndex->StateResetOfUpload();
            } else {
                PIndex->DeleteIndexFile();
                SetIndex(nullptr);
            }
        }
        st = taskstate::Finished;
    }
    {
        QMutexLocker lock(&FTaskLock);
        FTaskInfo.St = st;
        FTaskInfo.RunEndTime = DateTime::now();
    }
    FInit = false;
    AppendLog(WLS_TranComplete);
    QStringList errors;
    {
        QMutexLocker lock(&FLogLock);
        errors = FErrList;
    }
    if (!errors.isEmpty()) {
        AppendLog(QString());
        AppendLog(QStringLiteral("//----------------------------"));
        AppendLog(WLS_TranErr);
        for (const QString &e : errors)
            AppendLog(e);
    }
    bool haveKeys;
    {
        QMutexLocker lock(&FLogLock);
        haveKeys = FReturnKeys > 0;
    }
    if (haveKeys) {
        try {
            NewClient(3000)->SendFileMsg(task.DestOwnerId, QString());
        } catch (const std::exception &e) {
            qCInfo(lcBatch) << "file notice not sent:" << e.what();
        }
    }
    SaveLog();
    // Reported before the rest, so that a finished task is shown as finished at once: the owner
    // stops a run-once worker (which ends the rest) and starts a periodic one again.
    SendToCenter(UMRobotOver, task.Id);
    for (int i = 0; i < FEndOfRunPauseMs / 100 && !Terminating(); ++i)
        QThread::msleep(100);
}

void TCustomBathFileDeal::ReportFolderTree(const TBatchTransport &task)
{
    if (!task.IsIncludeSubFolder || task.SourceFolderName.isEmpty())
        return;
    QStringList folders;
    TFileOperator::SaveDirectoryToList(task.SourceFolderName, folders);
    QString lines;
    for (const QString &f : folders)
        lines += RelativeFolder(f, task.SourceFolderName, task.IncludeRootPath) + QStringLiteral("\r\n");
    const QString text = QStringLiteral("[EncryptCode]") + FUserID + QStringLiteral("[/EncryptCode]") +
                         QStringLiteral("[OwnerId]") + QString::number(task.DestOwnerId) +
                         QStringLiteral("[/OwnerId]") + QStringLiteral("[FolderId]") +
                         QString::number(task.DestFolderId) + QStringLiteral("[/FolderId]") +
                         QStringLiteral("[Folder]") + lines + QStringLiteral("[/Folder]");
    QString answer;
    NewClient(16000)->Tcp_GetText(req::ReportFolderTree, text, answer);
}

// ---- path rules ----

QString TCustomBathFileDeal::PartAfterSource(const QString &path, const QString &source)
{
    if (!source.isEmpty()) {
        const qsizetype at = path.indexOf(source);
        if (at >= 0)
            return path.mid(at + source.size());
    }
    const qsizetype drive = path.indexOf(QStringLiteral(":\\"));
    if (drive >= 0)
        return path.mid(drive + 2);
    return path;
}

QString TCustomBathFileDeal::RelativeFolder(const QString &filePath, const QString &sourceFolder, bool includeRoot)
{
    const QString path = toServerSeparators(filePath);
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1).toLower();
    QString source = toServerSeparators(sourceFolder).toLower();
    if (includeRoot) {
        // Back to the parent, so that the result starts with the source folder's own name.
        qsizetype end = source.size() - 1;
        if (end >= 0 && source[end] == QLatin1Char('\\'))
            --end;
        source = source.left(source.lastIndexOf(QLatin1Char('\\'), end) + 1);
    }
    if (source.isEmpty())
        return {};
    const qsizetype at = folder.indexOf(source);
    if (at < 0)
        return {};
    // The names keep their letter case (unless lower-casing changed the length).
    const QString original = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    return original.size() == folder.size() ? original.mid(at + source.size()) : folder.mid(at + source.size());
}

QString TCustomBathFileDeal::LastComponent(const QString &text)
{
    for (qsizetype i = text.size() - 2; i >= 0; --i)
        if (isSeparator(text[i]))
            return text.mid(i + 1);
    return text;
}

QString TCustomBathFileDeal::NamePart(const QString &text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (isSeparator(text[i]))
            return text.mid(i + 1);
    return text;
}

QString TCustomBathFileDeal::SingleFilePath(const QString &name)
{
    if (!name.isEmpty() && isSeparator(name.back()))
        return name.left(name.size() - 1);
    return name;
}

QString TCustomBathFileDeal::KeptCopyName(const QString &path)
{
    const QString name = NamePart(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return path + QStringLiteral("_kx0") + (dot >= 0 ? name.mid(dot) : QString());
}

} // namespace ov
