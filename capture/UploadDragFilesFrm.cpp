/*
 * Builds the clipboard upload dialog and runs its uploads one batch at a time. Uplad turns the
 * copied files and the server target read in the constructor into a PendingRun, then starts it or
 * queues it in FWaiting while another run is going. StartRun hands the run to a worker, whose
 * progress, current-file and per-file reports come back to the window through a hand-over. RunOver
 * clears the running state, starts the oldest waiting run and emits runFinished. reject drops the
 * queue and cancels the run in progress; the destructor only cancels.
 */
#include "capture/UploadDragFilesFrm.h"

#include "foundation/ClientConfig.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

constexpr BiText kCaption{"上传剪贴板中的文件", "Upload Clipboard Files"};
constexpr BiText kWaiting{"上一批文件还在上传，这%1个文件将随后上传",
                          "The previous files are still uploading; these %1 files follow"};

} // namespace

TUploadDragFilesFrm::TUploadDragFilesFrm(QWidget *owner, ClipboardAccess &clipboard, ShellPrompts &prompts)
    : QDialog(owner), FClipboard(clipboard), FPrompts(prompts)
{
    // The server, session, TLS and language are copied into fields once, so every run from this
    // dialog uses the values read here.
    TClientConfigX &config = ClientConfig();
    FUserID = config.EncryptUserID();
    FServerIp = config.ServerHost();
    FServerPort = config.ServerPort();
    FIsSSL = config.IsSSL();
    FTls = TlsOptionsFromConfig(config);
    FHS_Language = config.SysLanguage();

    setObjectName(QStringLiteral("UploadDragFilesFrm"));
    setWindowTitle(Tr(kCaption, FHS_Language));
    setFont(WindowFont(FHS_Language));
    setFixedSize(580, 337);

    lbCurrent = new QLabel(Tr(WLS_CurrentFile, FHS_Language), this);
    lbCurrent->setObjectName(QStringLiteral("lbCurrent"));
    lbCurrent->setGeometry(12, 10, 556, 18);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(12, 32, 556, 18);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    lbT = new QLabel(Tr(WLS_UploadOk, FHS_Language), this);
    lbT->setObjectName(QStringLiteral("lbT"));
    lbT->setGeometry(12, 56, 556, 18);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 80, 564, 249);
    Memo1 = new QPlainTextEdit(GroupBox1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setGeometry(8, 8, 548, 233);

    // Centres the dialog on the owner's top-level frame: for a frame centred at (800,450) and a
    // 580x337 dialog whose rect centre is (289,168), it moves to (511,282).
    if (owner) {
        const QRect r = owner->window()->frameGeometry();
        move(r.center() - rect().center());
    }
    show();
}

TUploadDragFilesFrm::~TUploadDragFilesFrm()
{
    // The run ends on its own; what it reports after this goes nowhere.
    if (FStop)
        FStop->cancel();
}

QStringList TUploadDragFilesFrm::MemoLines() const
{
    const QString text = Memo1->toPlainText();
    // Splitting an empty text would give one empty line, so an empty memo returns an empty list
    // instead.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TUploadDragFilesFrm::Uplad()
{
    // Cleared first, so an empty clipboard leaves no names from an earlier call.
    PFileList.clear();
    const QList<CopiedFile> files = TakeClipboardFiles(FClipboard);
    for (const CopiedFile &f : files)
        PFileList << f.name;
    if (files.isEmpty()) {
        FPrompts.show(this, ShellPrompts::Information, Tr(WLS_Hint, FHS_Language), Tr(WLS_NoFile, FHS_Language));
        return;
    }
    // The target is fixed now, so a queued run keeps the destination set when it was asked for,
    // even if SetDestFolderId changes it before the run starts.
    PendingRun run;
    run.files = files;
    run.target.host = FServerIp;
    run.target.port = quint16(FServerPort);
    run.target.ssl = FIsSSL;
    run.target.tls = FTls;
    run.target.userId = FUserID;
    run.target.language = FHS_Language;
    run.target.destOwnerId = FDestOwnerId;
    run.target.destFolderId = FDestFolderId;
    if (FRunning) {
        // One run at a time: the server folder sees the files in the order they were asked for.
        Memo1->appendPlainText(Tr(kWaiting, FHS_Language).arg(files.size()));
        FWaiting.push_back(std::move(run));
        return;
    }
    StartRun(std::move(run));
}

void TUploadDragFilesFrm::StartRun(PendingRun run)
{
    FRunning = true;
    FStop = CancelToken::Create();
    // Each run starts its bar from zero, including a queued run started from RunOver.
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    // The worker holds its own reference to the token, so the reset in RunOver or a new token in a
    // later StartRun does not affect it.
    const std::shared_ptr<CancelToken> stop = FStop;
    // The worker has its own copies and reports only through the window's hand-over, which drops
    // what arrives after the window is gone: it may outlive the window.
    const HandOffTarget window(this);
    (void)QtConcurrent::run([window, stop, run = std::move(run)] {
        ClipboardUploadEvents events;
        events.current = [window](const QString &text) {
            window.post([text](TUploadDragFilesFrm &w) { w.lbCurrent->setText(text); });
        };
        events.progress = [window](int position) {
            window.post([position](TUploadDragFilesFrm &w) { w.ProgressBar1->setValue(position); });
        };
        events.fileDone = [window](const QString &line, const QString &counts) {
            window.post([line, counts](TUploadDragFilesFrm &w) {
                w.Memo1->appendPlainText(line);
                w.lbT->setText(counts);
            });
        };
        const ClipboardUploadSummary summary = RunClipboardUpload(run.target, run.files, events, stop);
        // Posted even after a cancel, so a stopped run still ends through RunOver and emits
        // runFinished.
        window.post([summary](TUploadDragFilesFrm &w) { w.RunOver(summary); });
    });
}

void TUploadDragFilesFrm::RunOver(const ClipboardUploadSummary &summary)
{
    FRunning = false;
    FStop.reset();
    if (!summary.counts.isEmpty())
        lbT->setText(summary.counts);
    // The next run starts before runFinished is emitted, so a listener then sees Running() true
    // while queued runs remain.
    if (!FWaiting.empty()) {
        PendingRun next = std::move(FWaiting.front());
        FWaiting.pop_front();
        StartRun(std::move(next));
    }
    Q_EMIT runFinished();
}

void TUploadDragFilesFrm::reject()
{
    // The queue is emptied first, so the cancelled run's RunOver finds nothing to start.
    FWaiting.clear();
    if (FStop)
        FStop->cancel();
    QDialog::reject();
}

} // namespace ov
