#pragma once
// The worker thread of one batch task: waits until the task is due, builds its index, transfers
// the files one by one and reports to the object that owns it.
#include "batch/BatchTranConfig.h"
#include "batch/FileIndex.h"
#include "batch/FileOperator.h"
#include "batch/TransferCount.h"
#include "foundation/TidyFile.h"
#include "protocol/RobotTcpClient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ov {

class TCustomBathFileDeal : public QThread {
public:
    using TDoShowLog = std::function<void(TCustomBathFileDeal *Sender, const QString &InfoStr)>;
    using TDoStartDealFile = std::function<void(TCustomBathFileDeal *Sender, const QString &Filename)>;
    // Bytes done of the current file, and its size.
    using TDoTransmitState = std::function<void(TCustomBathFileDeal *Sender, std::int64_t done, std::int64_t size)>;
    // Files done, files in the run.
    using TDoTaskPlan = std::function<void(TCustomBathFileDeal *Sender, std::int64_t I1, std::int64_t I2)>;

    // Created suspended; reads the user, the server, the language and "OnlyTimeCheck" from the
    // configuration (on the constructing thread).
    explicit TCustomBathFileDeal(QObject *parent = nullptr);
    ~TCustomBathFileDeal() override;

    // Opens the gate (starting the thread the first time).
    void StartEx();
    // Closes the gate; a transfer in progress waits after its current chunk.
    void PauseEx();
    // Stops the current transfer and ends the thread, also when it is paused or waiting after
    // an error.
    void StopEx();
    // Waits until the thread has ended; true when it did before the deadline. Unlike a bare
    // wait, what the thread wrote is then seen by the caller as a thread checker sees it too.
    bool Join(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Cuts the worker off from its owner: no message, event or callback reaches the owner
    // afterwards, so a worker that is still ending may outlive it.
    void Detach();
    // Prepares a run: index, scan or server list. Also used without starting the thread to build
    // the index for choosing files. False when the server's list could not be fetched.
    bool InitEx();
    void RemoveFiles(const QList<std::int64_t> &keys);
    void AppendLog(const QString &S);
    void SaveLog();

    TBatchTransport TaskInfo() const;
    void SetTaskInfo(const TBatchTransport &task);
    void SetTaskState(std::uint8_t st);
    std::int32_t TaskId() const;
    QObject *CenterFrmHandle() const { return FCenterFrmHandle; }
    void SetCenterFrmHandle(QObject *receiver) { FCenterFrmHandle = receiver; }

    int AllCount() const { return FAllCount; }
    int FinishedCount() const { return FFinishedCount; }
    // Bytes of the files of the run that are done (counted with the file, also one that needed
    // no transfer).
    std::int64_t FinishedSize() const { return FFinishedSize; }
    // Bytes of the run's files, and those done including the parts of the files in flight: the
    // same measure for every run of the task, whatever goes at once.
    std::int64_t RunSize() const { return FRunSize; }
    std::int64_t DoneSize() const;
    double Rate() const { return FRate; }
    // Share of the run's bytes done (0..1); a run whose files are all done is whole.
    double Scale() const { return FFinishedScale; }
    bool IsLog() const { return FIsLog; }
    void SetIsLog(bool v) { FIsLog = v; }
    int CrashErrorNum() const { return FCrashErrorNum; }
    std::uint8_t LastST() const { return FLastST; }
    // The worker's log as its file holds it.
    QString LogText() const;
    QString LastLogStr() const;
    QString ErrorLog() const;
    bool SuspendedEx() const { return FRefCount % 2 == 0; }
    // The task's index while the worker has one; only for use when the thread does not run.
    TFileIndex *FileIndex() const { return PIndex.get(); }
    // Total bytes of the current index, 0 without one (safe while running).
    std::int64_t IndexTotalSize() const;
    // Bytes of the files the index holds as done, 0 without one (safe while running).
    std::int64_t IndexDoneSize() const;

    TDoStartDealFile OnStartDealFile;
    TDoShowLog OnShowLogInfo;
    TDoTransmitState OnTcpWork;
    TDoTaskPlan OnTaskPlan;

    // How long the worker rests after a run before reporting it (30 s; a command line that
    // waits for the report sets 0).
    void SetEndOfRunPause(int ms) { FEndOfRunPauseMs = ms; }

    // Files transferred at once, each on its own connection (1: one after the other). The
    // configuration gives where a run starts ("BatchTransfers", default 4) and how far the count
    // may grow while the files done per second grow with it ("BatchTransfersMax", default 48);
    // SetTransfers fixes it. Takes effect at the next run step.
    static constexpr int kMaxTransfers = 64;
    static constexpr int kDefaultTransfersMax = 48;
    void SetTransfers(int n)
    {
        FTransfers = std::clamp(n, 1, kMaxTransfers);
        FTransfersFixed = true;
    }
    int Transfers() const { return FTransfers; }
    bool TransfersFixed() const { return FTransfersFixed; }
    int TransfersMax() const { return FTransfersMax; }
    // The count the last run step ended with (the configured start before the first).
    int TransfersNow() const { return FActive > 0 ? int(FActive) : int(FTransfers); }

    // Whether a task is due at now; updates its state as a running worker does. flag: the
    // previous step processed a file.
    static bool IsRunDue(TBatchTransport &task, bool flag, DateTime now);

    // Path rules between local and server paths.
    static QString PartAfterSource(const QString &path, const QString &source);
    static QString RelativeFolder(const QString &filePath, const QString &sourceFolder, bool includeRoot);
    static QString LastComponent(const QString &text);
    static QString NamePart(const QString &text);
    // A single-file name as the task stores it, without the separator the store appends.
    static QString SingleFilePath(const QString &name);
    // The name a local copy gets when its server file was deleted: report.doc -> report.doc_kx0.doc.
    static QString KeptCopyName(const QString &path);

protected:
    void run() override;

private:
    bool IsRunDue(bool flag);
    // Transfers files until none is left (then ends the run and returns false), one fails, the
    // worker is paused or told to end.
    bool ProcessNextFile();
    struct SlotRun;
    // One transfer slot: takes files one by one until the run's transfers stop.
    void RunSlot(SlotRun &run, int slot);
    // Whether the slot takes another file, waiting while the count leaves it out.
    bool SlotWanted(SlotRun &run, int slot);
    // A file of the run is done: the count's window may end.
    void CountFileDone(SlotRun &run);
    // The next file no slot is transferring, marked as in flight.
    bool TakeNextFile(TTidyFile &entry);
    // How one file ended: Failed waits for the owner's decision; Done counts unless the run is
    // being stopped; Stored counts whatever happens next (the server holds it); Retry leaves the
    // file to a later try.
    enum class FileStep { Failed, Done, Stored, Retry };
    FileStep UploadOne(TRobotTcpClient &client, TTidyFile &entry, const TBatchTransport &task, std::uint8_t &code);
    void RememberAcceptedUpload(std::int64_t key);
    void SendPendingUploadNotes(const TBatchTransport &task);
    bool DownloadOne(TRobotTcpClient &client, const TTidyFile &entry, const TBatchTransport &task, std::uint8_t &code);
    bool DownloadLocalPath(const TTidyFile &entry, const TBatchTransport &task, QString &local, QString &error) const;
    bool FetchDownloadList(const TBatchTransport &task);
    void FetchUploadLimits();
    void WaitAfterError(std::uint8_t code);
    void EndOfRun();
    void ReportFolderTree(const TBatchTransport &task);
    void Cleanup();

    std::unique_ptr<TRobotTcpClient> NewClient(int readTimeoutMs) const;
    void ConnectProgress(TRobotTcpClient &client, int slot);
    void OnTransferProgress(int slot, std::int64_t done, std::int64_t size);
    void OnTransferEnd(int slot, std::int64_t size);
    void OnChunk();
    void UpdateScale();
    bool Terminating() const { return isInterruptionRequested(); }
    void WaitEvent();
    void SetEvent();
    // Calls an event of the owner's unless the worker was detached.
    template <class Event, class... Args> void notify(const Event &event, Args... args)
    {
        QMutexLocker lock(&FCenterLock);
        if (event)
            event(this, args...);
    }
    void PostToCenter(int message, std::intptr_t wParam);
    void SendToCenter(int message, std::intptr_t wParam);
    void AddError(const QString &line);
    void SetIndex(std::unique_ptr<TFileIndex> index);
    void LoadTexts();

    // Log texts.
    QString WLS_TranData, WLS_StartSearch, WLS_CompleteSearch, WLS_GetList, WLS_TaskInit, WLS_InitOver, WLS_ImgSizeErr,
        WLS_FileSizeErr, WLS_FileKindErr, WLS_TranInfo, WLS_TranComplete, WLS_TranErr, WLS_SearchNum, WLS_Total,
        WLS_FinishedCount, WLS_BadKey;

    std::atomic<std::int32_t> FRefCount{0};
    // Standard locks: Qt's wait condition releases its mutex where a thread checker cannot see it.
    std::mutex FEventLock;
    std::condition_variable FEventCond;
    bool FEventSet = false;
    std::atomic<bool> FInit{false};

    QString FUserID;
    QString FUserName;
    QString FServerIp;
    quint16 FServerPort = 0;
    bool FIsSSL = false;
    TlsOptions FTls;
    THS_Language FHS_Language = HSL_NONE;

    // -1 until the server told its limit.
    std::int64_t FServerFileMaxSize = -1;
    TFileTypeArray FServerFileType;
    bool FOnlyTimeCheck = false;

    std::atomic<int> FTransfers{4};
    std::atomic<bool> FTransfersFixed{false};
    std::atomic<int> FTransfersMax{kDefaultTransfersMax};
    // The count for the worker's life (a step back after trouble holds into the retry), the
    // slots the current step runs, and how many of them take files now.
    std::unique_ptr<TTransferCount> FCount;
    std::atomic<int> FSlots{0};
    std::atomic<int> FActive{0};
    // The files being transferred, and each slot's bytes done and size of its current file.
    std::mutex FFlightLock;
    std::vector<std::int64_t> FInFlight;
    std::atomic<std::int64_t> FSlotDone[kMaxTransfers];
    std::atomic<std::int64_t> FSlotSize[kMaxTransfers];
    // The size each slot's last transfer ended with (for a file whose size the index lacks).
    std::atomic<std::int64_t> FSlotEnd[kMaxTransfers];
    // The accepted uploads' file is read and rewritten by one slot at a time.
    std::mutex FAcceptLock;

    std::atomic<int> FAllCount{0};
    std::atomic<int> FFinishedCount{0};
    std::atomic<std::int64_t> FFinishedSize{0};
    std::atomic<std::int64_t> FRunSize{0};
    // Days of the last progress report and of the last start.
    std::atomic<double> FLastStatDT{0};
    std::atomic<double> FLastStatDT2{0};
    std::atomic<double> FRate{0};
    std::atomic<double> FFinishedScale{0};

    mutable QMutex FTaskLock;
    TBatchTransport FTaskInfo;

    std::atomic<bool> FIsLog{false};
    // The break flag, shared with every client of the run: setting it stops their waits at once.
    std::shared_ptr<CancelToken> FBreak = CancelToken::Create();
    std::atomic<int> FCrashErrorNum{0};
    std::atomic<std::uint8_t> FLastST{0};

    mutable QMutex FLogLock;
    // The task log: each line goes to its file as it is written, one write per line, so a run
    // holds no log in memory and a crash leaves every line before it.
    QFile FLogFile;
    bool FLogOpened = false;
    QString FLastLog;
    QStringList FErrList;
    // Uploads accepted in this run (the notice at its end goes out when there are any).
    std::int64_t FReturnKeys = 0;

    // Taken by the thread as its last step and by Join after the thread has ended.
    QMutex FEndLock;
    // Guards the owner and the events against Detach while they are used.
    mutable QMutex FCenterLock;
    QObject *FCenterFrmHandle = nullptr;
    std::unique_ptr<TSearchFiles> PSearch;
    mutable QMutex FIndexLock;
    std::unique_ptr<TFileIndex> PIndex;
    int FEndOfRunPauseMs = 30000;
};

} // namespace ov
