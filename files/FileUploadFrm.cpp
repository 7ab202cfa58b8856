/*
 * A dialog that uploads one chosen file, or a list of dropped files, into the group and folder
 * given by Init. The work runs through RunInBackground. Both paths share one client made lazily by
 * Client, and the limits are cached in FLimits after the first ask. The client's progress reports
 * and the list's events reach the widgets through queued calls on the application object. Closing
 * cancels the client's exchange and only hides the dialog, so a worker's result still arrives at a
 * live object. Showing it again resets the break flag.
 */
#include "files/FileUploadFrm.h"

#include "files/FileMag.h"
#include "files/FileTexts.h"
#include "protocol/RobotTcpClient.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>

#include <atomic>

namespace ov {

using namespace fileuploadtext;

namespace {

constexpr BiText kCaption{"文件上传", "File Upload"};
constexpr BiText kPath{"路径：", "Path:"};
constexpr BiText kProgress{"进度：", "Progress:"};
constexpr BiText kSelect{"选择", "Select"};
constexpr BiText kUpload{"上传", "Upload"};
constexpr BiText kCancel{"取消", "Cancel"};

// Asks on the dialog's thread while the worker waits; a dialog gone, closing or stopped answers no.
class WindowQuestion : public UploadQuestion {
public:
    // window is guarded, prompts is held by reference and must outlive the question, and stop is
    // the client's Cancel token.
    WindowQuestion(QPointer<QWidget> window, ShellPrompts &prompts, QString caption, std::shared_ptr<CancelToken> stop)
        : m_window(std::move(window)), m_prompts(prompts), m_caption(std::move(caption)), m_stop(std::move(stop))
    {
    }
    bool Continue(const QString &, const QString &question) override
    {
        // The state is shared so that the queued call can still release it after Continue has
        // returned on a stop.
        struct State {
            std::atomic<bool> answer{false};
            QSemaphore answered;
        };
        auto state = std::make_shared<State>();
        QPointer<QWidget> window = m_window;
        ShellPrompts *prompts = &m_prompts;
        const QString caption = m_caption;
        // Queued on the application object, so the prompt opens on its thread while the calling
        // thread waits below.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state, window, prompts, caption, question] {
                // A window that is gone or hidden releases without setting answer, which leaves
                // the answer no.
                if (!window || !window->isVisible()) {
                    state->answered.release();
                    return;
                }
                // The prompt answers through a callback, which stores the answer and then wakes
                // the waiting thread.
                prompts->ask(window, caption, question, [state](bool yes) {
                    state->answer = yes;
                    state->answered.release();
                });
            },
            Qt::QueuedConnection);
        // A stop (the dialog closed or went) does not wait for the answer.
        while (!state->answered.tryAcquire(1, 100)) {
            // Polls every 100 ms, so a close that cancels the token ends the wait within about
            // that time.
            if (m_stop->isCancelled())
                return false;
        }
        // Read only after the semaphore was acquired, so it holds the value the callback stored.
        return state->answer;
    }

private:
    QPointer<QWidget> m_window;
    ShellPrompts &m_prompts;
    QString m_caption;
    // The same token that closeEvent cancels.
    std::shared_ptr<CancelToken> m_stop;
};

} // namespace

TFileUploadFrm::TFileUploadFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QDialog(parent), FHS_Language(language), FPrompts(prompts)
{
    setObjectName(QStringLiteral("TFileUploadFrm"));
    setFont(WindowFont(language));
    setWindowTitle(Tr(kCaption, language));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Tr(kPath, language), this), 0, 0);
    edtPath = new QLineEdit(this);
    grid->addWidget(edtPath, 0, 1);
    btnSelect = new QPushButton(Tr(kSelect, language), this);
    grid->addWidget(btnSelect, 0, 2);
    grid->addWidget(new QLabel(Tr(kProgress, language), this), 1, 0);
    pbProgress = new QProgressBar(this);
    pbProgress->setTextVisible(false);
    pbProgress->setMaximum(0);
    // The range 0..1 with value 0 shows an empty bar until the first progress report.
    pbProgress->setRange(0, 1);
    pbProgress->setValue(0);
    grid->addWidget(pbProgress, 1, 1);
    lbSize = new QLabel(this);
    grid->addWidget(lbSize, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnUpload = new QPushButton(Tr(kUpload, language), this);
    btnCancel = new QPushButton(Tr(kCancel, language), this);
    buttons->addWidget(btnUpload);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 2, 0, 1, 3);
    connect(btnSelect, &QPushButton::clicked, this, &TFileUploadFrm::btnSelectClick);
    connect(btnUpload, &QPushButton::clicked, this, &TFileUploadFrm::btnUploadClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFileUploadFrm::btnCancelClick);
    resize(393, 146);
}

// The worker's lambdas hold their own shared pointer to the client, so the client outlives the
// dialog while they run.
TFileUploadFrm::~TFileUploadFrm()
{
    // A worker still running ends its exchange at once; it holds the client itself.
    if (FTcp)
        FTcp->Cancel->cancel();
}

// listItems may be null; a successful upload then adds no list item.
void TFileUploadFrm::Init(int groupId, FileListModel *listItems, std::int64_t folderId)
{
    FGroupId = groupId;
    FListItems = listItems;
    FFolderId = folderId;
}

void TFileUploadFrm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // A dialog hidden by closeEvent can be shown again; clearing the flag and the token lets the
    // shared client transfer again.
    FIsClose = false;
    if (FTcp)
        FTcp->Cancel->reset();
}

std::shared_ptr<TRobotTcpClient> TFileUploadFrm::Client(bool forList)
{
    // The client is made once, so the first call's forList picks the timeout for every later
    // upload.
    if (!FTcp) {
        FTcp = std::shared_ptr<TRobotTcpClient>(UploadClient(forList));
        QPointer<TFileUploadFrm> self(this);
        // Forwards each report through the event queue. self turns null once the dialog is
        // deleted, and the report is then dropped.
        FTcp->OnTransmitState = [self](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, all, done] {
                    if (self)
                        self->OnProgress(all, done);
                },
                Qt::QueuedConnection);
        };
    }
    return FTcp;
}

void TFileUploadFrm::OnProgress(std::int64_t all, std::int64_t done)
{
    FProgress.update(all, done);
    // QProgressBar takes int, so the maximum is clamped to INT_MAX and the position to the bar's
    // maximum.
    pbProgress->setMaximum(int(qMin<std::int64_t>(FProgress.maximum, INT_MAX)));
    pbProgress->setValue(int(qMin<std::int64_t>(FProgress.position, pbProgress->maximum())));
    lbSize->setText(FProgress.label);
}

void TFileUploadFrm::SetBusy(bool busy)
{
    m_running = busy;
    edtPath->setEnabled(!busy);
    btnSelect->setEnabled(!busy);
    btnUpload->setEnabled(!busy);
}

void TFileUploadFrm::btnSelectClick()
{
    // Opened without blocking and deleted when closed; a chosen file goes straight into the path
    // box.
    auto *dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, edtPath, &QLineEdit::setText);
    dialog->open();
}

void TFileUploadFrm::btnUploadClick()
{
    const QString path = edtPath->text().trimmed();
    // Checked here as well, so a bad path is answered without starting a worker.
    if (!QFileInfo(path).isFile()) {
        FPrompts.show(this, ShellPrompts::Plain, Tr(WLS_Hint, FHS_Language), Tr(WLS_ChkPath, FHS_Language));
        return;
    }
    SetBusy(true);
    FProgress.restart();
    auto client = Client(false);
    // A null pointer the first time makes the worker ask the server. Storing the result back in
    // FLimits spares later uploads that ask.
    auto limits = FLimits;
    const int group = FGroupId;
    const std::int64_t folder = FFolderId;
    const THS_Language language = FHS_Language;
    struct Outcome {
        SingleUploadOutcome upload;
        std::shared_ptr<UploadLimits> limits;
    };
    RunInBackground(
        this,
        [client, limits, group, folder, path, language] {
            Outcome o;
            o.limits = limits ? limits : std::make_shared<UploadLimits>(AskUploadLimits(*client));
            o.upload = UploadSingleFile(*client, *o.limits, group, folder, path, language);
            return o;
        },
        [this, path](const Outcome &o) {
            FLimits = o.limits;
            SetBusy(false);
            // After a close, the limits and the buttons are still restored, but the list and the
            // user are left alone.
            if (FIsClose)
                return;
            if (o.upload.ok) {
                // Progress reports stop one short of the maximum, so success fills the bar here.
                pbProgress->setValue(pbProgress->maximum());
                if (FListItems) {
                    // The check for a duplicate runs on a copy. On success the new item is the
                    // copy's last, which is appended to the model.
                    QList<FileListItem> items = FListItems->items();
                    if (AddUploadedItem(items, DescribeLocalFile(path), o.upload.key))
                        FListItems->appendItem(items.last());
                }
            }
            if (!o.upload.message.isEmpty())
                FPrompts.show(this, ShellPrompts::Plain, Tr(WLS_Hint, FHS_Language), o.upload.message);
            // The path box is cleared after every finished upload that was not closed, successful
            // or not.
            edtPath->clear();
        });
}

void TFileUploadFrm::UploadList(const QString &sourceFolder, const QStringList &paths)
{
    // An empty drop still signals the end.
    if (paths.isEmpty()) {
        Q_EMIT listFinished();
        return;
    }
    edtPath->clear();
    SetBusy(true);
    auto client = Client(true);
    auto limits = FLimits;
    const int group = FGroupId;
    const std::int64_t folder = FFolderId;
    const THS_Language language = FHS_Language;
    QPointer<TFileUploadFrm> self(this);
    auto question =
        std::make_shared<WindowQuestion>(QPointer<QWidget>(this), FPrompts, Tr(WLS_Hint, language), client->Cancel);
    struct Outcome {
        ListUploadResult result;
        std::shared_ptr<UploadLimits> limits;
    };
    RunInBackground(
        this,
        [client, limits, group, folder, language, sourceFolder, paths, self, question] {
            Outcome o;
            const QStringList files = ExpandDroppedFolders(paths);
            // Returning here leaves limits null and listed 0, so the end message says there was
            // nothing to upload.
            if (files.isEmpty())
                return o; // nothing to ask the server for
            o.limits = limits ? limits : std::make_shared<UploadLimits>(AskUploadLimits(*client));
            ListUploadEvents events;
            // Each new file shows its path and restarts the bar, so the next report sets a fresh
            // maximum.
            events.current = [self](const QString &shown) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, shown] {
                        if (!self)
                            return;
                        self->edtPath->setText(shown);
                        self->FProgress.restart();
                    },
                    Qt::QueuedConnection);
            };
            // Each accepted file fills the bar, whatever its last progress report said.
            events.done = [self](const QString &, std::int64_t) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self] {
                        if (self)
                            self->pbProgress->setValue(self->pbProgress->maximum());
                    },
                    Qt::QueuedConnection);
            };
            o.result =
                UploadFileList(*client, *o.limits, group, folder, sourceFolder, files, *question, events, language);
            return o;
        },
        [this](const Outcome &o) {
            // Kept only when this run asked, so an empty drop does not clear the cached limits.
            if (o.limits)
                FLimits = o.limits;
            SetBusy(false);
            const QString message = ListUploadMessage(o.result, FHS_Language);
            if (!FIsClose && !message.isEmpty())
                FPrompts.show(this, ShellPrompts::Plain, Tr(WLS_Hint, FHS_Language), message);
            // Emitted after every list upload, whether it was closed, stopped or finished.
            Q_EMIT listFinished();
        });
}

void TFileUploadFrm::btnCancelClick()
{
    close();
}

void TFileUploadFrm::closeEvent(QCloseEvent *e)
{
    // Stops the transfer at once; the worker's end comes back to a hidden dialog.
    FIsClose = true;
    if (FTcp)
        FTcp->Cancel->cancel();
    // Hiding and ignoring the event keeps the dialog alive, so a running worker's result has a
    // live object to return to.
    hide();
    e->ignore();
}

} // namespace ov
