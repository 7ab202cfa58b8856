/*
 * A frameless dialog for the web application's batch download command. It shows the target folder,
 * lets the user pick one or store one as the download root, and runs RunBatchDownload on a
 * background worker. The worker's events are queued to the application object's thread and applied
 * only while the window exists. Tcp is both the busy flag and the holder of the cancel token:
 * closing while it is set cancels the run and defers the close until the worker's answer arrives.
 * That answer opens what BatchOpenActionFor chooses, emits downloadFinished and closes the window.
 */
#include "files/BatchDownloadFrm.h"

#include "files/DownloadQuestionBox.h"
#include "files/FileTexts.h"
#include "platform/ShellOpen.h"
#include "protocol/RobotTcpClient.h"
#include "shell/WebModule.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ov {

using namespace batchdownloadtext;

namespace {

constexpr BiText kTitle{"文件下载", "File download"};
constexpr BiText kSelect{"选择", "Select"};
constexpr BiText kDownload{"下载", "Download"};
constexpr BiText kCancel{"取消", "Cancel"};
constexpr BiText kSetPath{"设置下载路径", "Set download path"};
constexpr BiText kCurrent{"当前文件：", "Current: "};
constexpr BiText kOpenFile{"同时打开文件", "Open the file"};

} // namespace

TBatchDownloadFrm::TBatchDownloadFrm(TClientConfigX &config, ShellServices &services, TransferLog *log, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FConfig(config), FServices(services), PHintFrm(log),
      FHS_Language(config.SysLanguage())
{
    setObjectName(QStringLiteral("TBatchDownloadFrm"));
    // The window deletes itself once a close goes through, so the command's handler keeps no
    // pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(WindowFont(FHS_Language));
    setWindowTitle(Tr(kTitle, FHS_Language));

    // The window's own title: dragged with the left button it moves the window.
    auto *title = new QWidget(this);
    title->setObjectName(QStringLiteral("title"));
    title->setAutoFillBackground(true);
    QPalette p = title->palette();
    p.setColor(QPalette::Window, QColor(0x2b, 0x57, 0x9a));
    p.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(p);
    auto *titleLayout = new QHBoxLayout(title);
    lbTitle = new QLabel(Tr(kTitle, FHS_Language), title);
    // The ✕ goes through close(), and so through closeEvent's deferral while a run is on.
    lbClose = new ClickableLabel(QStringLiteral("✕"), title, [this] { close(); });
    lbClose->setObjectName(QStringLiteral("lbClose"));
    titleLayout->addWidget(lbTitle, 1);
    titleLayout->addWidget(lbClose);
    // Both the label and the bar behind it are filtered, so a drag works from either; eventFilter
    // tests for both.
    lbTitle->installEventFilter(this);
    title->installEventFilter(this);

    auto *body = new QWidget(this);
    auto *grid = new QGridLayout(body);
    grid->addWidget(new QLabel(Tr(WLS_SelPath2, FHS_Language) + QLatin1Char(':'), body), 0, 0);
    edtPath = new QLineEdit(body);
    grid->addWidget(edtPath, 0, 1);
    btnSelect = new QPushButton(Tr(kSelect, FHS_Language), body);
    grid->addWidget(btnSelect, 0, 2);
    lbCurrent = new QLabel(Tr(kCurrent, FHS_Language), body);
    grid->addWidget(lbCurrent, 1, 0, 1, 3);
    pbFile = new QProgressBar(body);
    pbFile->setTextVisible(false);
    grid->addWidget(pbFile, 2, 0, 1, 3);
    lbNum = new QLabel(body);
    grid->addWidget(lbNum, 3, 0, 1, 3);
    pbAll = new QProgressBar(body);
    pbAll->setTextVisible(false);
    grid->addWidget(pbAll, 4, 0, 1, 3);
    chbOpen = new QCheckBox(Tr(kOpenFile, FHS_Language), body);
    chbOpen->setChecked(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(chbOpen);
    buttons->addStretch(1);
    btnSetPath = new QPushButton(Tr(kSetPath, FHS_Language), body);
    btnDownload = new QPushButton(Tr(kDownload, FHS_Language), body);
    btnCancel = new QPushButton(Tr(kCancel, FHS_Language), body);
    buttons->addWidget(btnSetPath);
    buttons->addWidget(btnDownload);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 5, 0, 1, 3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addWidget(body, 1);

    connect(btnSelect, &QPushButton::clicked, this, &TBatchDownloadFrm::btnSelectClick);
    connect(btnSetPath, &QPushButton::clicked, this, &TBatchDownloadFrm::btnSetPathClick);
    connect(btnDownload, &QPushButton::clicked, this, &TBatchDownloadFrm::btnDownloadClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
    resize(539, 243);
}

TBatchDownloadFrm::~TBatchDownloadFrm()
{
    // A window destroyed while a run is on tells the worker's client to stop.
    if (Tcp)
        Tcp->Cancel->cancel();
}

void TBatchDownloadFrm::Init(const QStringList &keysStr, const QStringList &namesStr)
{
    FFileRoot = FConfig.WorkRoot();
    edtPath->setText(FConfig.DownloadRoot());
    FItems = BatchDownloadItems(keysStr, namesStr);
    // More than one file means the folder opens afterwards, so the box says so.
    if (FItems.size() > 1)
        chbOpen->setText(Tr(WLS_OpenPath, FHS_Language));
    lbNum->setText(DownloadNumText(int(FItems.size()), QString(), FHS_Language));
    // An empty list still gets a maximum of 1: with minimum and maximum both 0 the bar would turn
    // into a busy indicator.
    pbAll->setMaximum(qMax(1, int(FItems.size())));
    pbAll->setValue(0);
}

void TBatchDownloadFrm::ChooseFolder(bool store)
{
    auto *dialog = new QFileDialog(this, Tr(WLS_SelPath2, FHS_Language), edtPath->text());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QPointer<TBatchDownloadFrm> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [this, store](const QString &folder) {
        if (folder.isEmpty())
            return;
        // Set path (store) saves the folder as the download root and reports a failed save; Select
        // uses it for this run only, with a "/" that BatchDownloadFolder collapses if it is
        // doubled.
        if (store) {
            edtPath->setText(folder);
            FConfig.SetDownloadRoot(folder);
            if (!FConfig.Save())
                FServices.prompts->show(this, ShellPrompts::Error, Tr(WLS_Hint, FHS_Language), FConfig.SaveError());
        } else {
            edtPath->setText(folder + QLatin1Char('/'));
        }
    });
    // The window comes back to the front however the dialog ended.
    connect(dialog, &QDialog::finished, this, [self] {
        if (self) {
            self->raise();
            self->activateWindow();
        }
    });
    dialog->open();
}

void TBatchDownloadFrm::btnSelectClick()
{
    ChooseFolder(false);
}

void TBatchDownloadFrm::btnSetPathClick()
{
    ChooseFolder(true);
}

void TBatchDownloadFrm::OnProgress(std::int64_t all, std::int64_t done)
{
    FProgress.update(all, done);
    // The bar takes an int, so sizes are clamped: a total of 5,000,000,000 shows a maximum of
    // 2147483647, and the position never passes the maximum.
    pbFile->setMaximum(int(qMin<std::int64_t>(FProgress.maximum, INT_MAX)));
    pbFile->setValue(int(qMin<std::int64_t>(FProgress.position, pbFile->maximum())));
}

void TBatchDownloadFrm::btnDownloadClick()
{
    // A set Tcp means a run is on, so a second click is ignored.
    if (Tcp)
        return;
    if (edtPath->text().isEmpty()) {
        FServices.prompts->show(this, ShellPrompts::Plain, Tr(WLS_Hint, FHS_Language), Tr(WLS_SelPath, FHS_Language));
        return;
    }
    const QString folder = BatchDownloadFolder(edtPath->text());
    // The folder is made when it is missing: the downloads need it.
    QDir().mkpath(folder);
    const bool openOption = chbOpen->isChecked();
    // The controls stay disabled because the window closes when the run ends.
    btnDownload->setEnabled(false);
    btnSelect->setEnabled(false);
    btnSetPath->setEnabled(false);
    edtPath->setEnabled(false);
    chbOpen->setEnabled(false);
    pbAll->setMaximum(qMax(1, int(FItems.size())));
    Tcp = std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig(30000));
    QPointer<TBatchDownloadFrm> self(this);
    // Each call is queued to the application object's thread and runs in posting order; once the
    // window is gone the QPointer is null and the call is dropped.
    auto onMain = [self](std::function<void(TBatchDownloadFrm &)> call) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, call] {
                if (self)
                    call(*self);
            },
            Qt::QueuedConnection);
    };
    // Transfer counts arrive on the worker and are applied through onMain.
    Tcp->OnTransmitState = [onMain](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        onMain([all, done](TBatchDownloadFrm &f) { f.OnProgress(all, done); });
    };
    BatchDownloadEvents events;
    events.current = [onMain](const QString &name) {
        onMain([name](TBatchDownloadFrm &f) {
            // Each new file restarts the per-file progress and clears its bar.
            f.FProgress.restart();
            f.pbFile->setValue(0);
            f.lbCurrent->setText(DownloadFileText(name, f.FHS_Language));
        });
    };
    events.fileDone = [onMain](int done, int total) {
        onMain([done, total](TBatchDownloadFrm &f) {
            f.pbAll->setValue(done);
            f.lbNum->setText(DownloadNumText(total, QString::number(done), f.FHS_Language));
        });
    };
    // The log lines come back in order with the rest; the log outlives the window.
    TransferLog *log = PHintFrm;
    events.log = [onMain, log](const QString &target, const QString &text) {
        onMain([log, target, text](TBatchDownloadFrm &) {
            if (log)
                log->AddLog(target, text);
        });
    };
    // The worker holds its own reference to the client, so resetting Tcp at the end does not free
    // it under a running job.
    auto client = Tcp;
    // A different local file in the way is the user's to give up: asked here, the worker waits.
    auto questions = DownloadQuestionBox(this, *FServices.prompts, FHS_Language);
    const QList<BatchDownloadItem> items = FItems;
    const THS_Language language = FHS_Language;
    RunInBackground(
        this,
        [client, questions, folder, items, events, language] {
            return RunBatchDownload(*client, folder, items, *questions, events, language);
        },
        // The worker's queued lines and bars were posted before this answer.
        [this, folder, openOption](const BatchDownloadResult &r) {
            // Clearing Tcp ends the busy state, so the close below is let through.
            Tcp.reset();
            m_fileKey = r.keys;
            // FCanClose already true means the user closed the window during the run; then, as
            // when the run was stopped, nothing is opened and the log is not raised.
            if (!FCanClose && !r.stopped) {
                // Lines written here go straight to the log, without onMain.
                BatchDownloadEvents direct;
                direct.log = [this](const QString &target, const QString &text) {
                    if (PHintFrm)
                        PHintFrm->AddLog(target, text);
                };
                if (FServices.shellOpen)
                    OpenAfterBatchDownload(*FServices.shellOpen, openOption, folder, r, direct, FHS_Language);
                // The log is raised only when a failure left something to read.
                if (r.failures > 0 && r.failedWithText && PHintFrm)
                    PHintFrm->ShowOnTop();
            }
            // Emitted at every end, stopped or not, before the window closes.
            Q_EMIT downloadFinished(r);
            FCanClose = true;
            close();
        });
}

void TBatchDownloadFrm::closeEvent(QCloseEvent *e)
{
    // While the loop runs the break flag stops it; the window goes when the worker is back.
    if (Tcp) {
        FCanClose = true;
        Tcp->Cancel->cancel();
        // FCanClose records the request, so the run's end skips opening and closes the window.
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

bool TBatchDownloadFrm::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == lbTitle || watched == lbTitle->parent()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto *m = static_cast<QMouseEvent *>(e);
            if (m->button() == Qt::LeftButton) {
                // The offset between the cursor and the frame's top-left corner is kept, so the
                // window moves without jumping under the cursor.
                m_dragging = true;
                m_dragFrom = m->globalPosition().toPoint() - frameGeometry().topLeft();
                return true;
            }
        } else if (e->type() == QEvent::MouseMove && m_dragging) {
            move(static_cast<QMouseEvent *>(e)->globalPosition().toPoint() - m_dragFrom);
            return true;
        } else if (e->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
        }
    }
    // Presses with other buttons and all other events go on to the base class.
    return QDialog::eventFilter(watched, e);
}

void RegisterBatchDownloadCommand(TWebModule &module, QWidget *owner, TClientConfigX &config, ShellServices &services,
                                  TransferLog &log)
{
    QPointer<QWidget> parent(owner);
    TransferLog *target = &log;
    module.RegisterHandler(webcmd::BatchDownload,
                           [parent, &config, &services, target](const WebCommandArgs &args) -> WebCommandResult {
                               // Each command makes a new window; if the owner is gone, parent is
                               // null and the window opens without a parent.
                               auto *frm = new TBatchDownloadFrm(config, services, target, parent.data());
                               frm->Init(args.keys, args.names);
                               frm->setModal(true);
                               frm->show();
                               frm->raise();
                               frm->activateWindow();
                               // Answers at once, before the download has run; config and services
                               // are captured by reference and must outlive the handler.
                               return {true, {}};
                           });
}

} // namespace ov
