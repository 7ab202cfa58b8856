#include "preview/PreviewBaseFrm.h"

#include "foundation/ClientConfig.h"
#include "platform/CancelToken.h"
#include "platform/HandOff.h"
#include "preview/InputFilter.h"
#include "preview/PreviewFolder.h"
#include "preview/PreviewFrmTexts.h"
#include "preview/PreviewTexts.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"
#include "shell/PreViewHint.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

Q_LOGGING_CATEGORY(lcPreviewFrm, "ov.preview.window", QtWarningMsg)

TPreviewBaseFrm::TPreviewBaseFrm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(573, 398);
    FRoot = PreviewFolder::Shared().path();
}

TPreviewBaseFrm::~TPreviewBaseFrm()
{
    SetInputFilters(false);
    TPreviewBaseFrm::CloseOleObject();
}

void TPreviewBaseFrm::LoadFile(std::uint32_t, const QString &) {}

void TPreviewBaseFrm::CloseOleObject()
{
    if (FJob) {
        FJob->CancelAndRemove();
        FJob.reset();
        // The progress line was this window's.
        HideHint();
    }
    DeleteCopies();
}

void TPreviewBaseFrm::ShowHTML(std::uint32_t typeCode, int version, std::int64_t fileKey)
{
    FFileId = fileKey;
    FFileType = typeCode;
    if (CheckViewer())
        PreviewEx(typeCode, version, fileKey);
}

OfficeSuite *TPreviewBaseFrm::PdfMaker(std::uint32_t)
{
    return nullptr;
}

TPreviewParams TPreviewBaseFrm::Rights() const
{
    TPreviewParams rights;
    rights.HashPs = FHashPs;
    rights.DocReadonly = FDocReadonly;
    rights.CanPrint = FCanPrint;
    rights.IsCheckVirtualPrint = FIsCheckVirtualPrint;
    rights.SelectPrinter = FSelectPrinter;
    rights.CtrlC = CtrlCAllowed();
    return rights;
}

void TPreviewBaseFrm::PreviewEx(std::uint32_t typeCode, int version, std::int64_t fileKey)
{
    FFileId = fileKey;
    if (FRoot.isEmpty()) {
        ShowHint(Tr(previewfrmtext::NoFolder, FHS_Language).arg(GetTempFolder()), 1);
        Q_EMIT Loaded(false);
        return;
    }
    TPreviewRequest request;
    request.FileKey = fileKey;
    request.Version = version;
    request.TypeCode = typeCode;
    request.Rights = Rights();
    request.Folder = FRoot;
    request.PdfBy = PdfMaker(typeCode);
    request.Language = FHS_Language;
    auto job = std::make_shared<TPreviewJob>(request);
    FLocalFileName = job->LocalFile();
    FJob = job;
    ShowHint(Tr(previewtext::Downloading, FHS_Language));
    ShowProgress(Tr(previewtext::Downloading, FHS_Language));
    // The client reads the configuration here, on the window's thread, and then belongs to the
    // worker.
    std::shared_ptr<TRobotTcpClient> client = ClientFactory();
    QPointer<TPreviewBaseFrm> self(this);
    const THS_Language language = FHS_Language;

    (void)QtConcurrent::run([=] {
        const TPreviewOutcome outcome = job->Run(*client, [self, job, language](TPreviewJob::Step step) {
            if (step == TPreviewJob::Step::Downloading)
                return;
            HandOff::Post(qApp, [self, job, language, step] {
                if (!self || self->FJob != job)
                    return;
                if (step == TPreviewJob::Step::FirstPage) {
                    // The window shows the page itself; the hint has nothing more to say.
                    if (!self->FFirstPageShown && self->LoadFirstPage(job->FirstPageFile())) {
                        self->FFirstPageShown = true;
                        self->HideHint();
                    }
                    return;
                }
                self->ShowHint(Tr(previewfrmtext::Converting, language));
                self->ShowProgress(Tr(previewfrmtext::Converting, language));
            });
        });
        if (job->Cancelled())
            return;
        HandOff::Post(qApp, [self, job, typeCode, outcome] {
            if (!self || self->FJob != job) {
                // The window went, or let this work go, after the worker's last look.
                job->CancelAndRemove();
                return;
            }
            self->Prepared(typeCode, outcome);
        });
    });
}

void TPreviewBaseFrm::Prepared(std::uint32_t typeCode, const TPreviewOutcome &outcome)
{
    // From here the window owns the files: they go when it closes.
    for (const QString &copy : outcome.Copies)
        AddCopy(copy);
    FJob.reset();
    if (!outcome.Ok) {
        qCInfo(lcPreviewFrm) << "preview of" << FFileId << "failed:" << outcome.Error;
        ShowHint(outcome.Error, 1);
        ShowProgress(outcome.Error);
        Q_EMIT Loaded(false);
        return;
    }
    // Page 1 is on the screen already: the rest comes in without a word.
    if (!FFirstPageShown)
        ShowHint(Tr(previewfrmtext::Loading, FHS_Language));
    ShowProgress(Tr(previewfrmtext::Loading, FHS_Language));
    LoadFile(typeCode, outcome.File);
}

void TPreviewBaseFrm::ShowHint(const QString &text, int pictureNum)
{
    if (PreViewHintFrm)
        PreViewHintFrm->ShowHint(text, pictureNum);
}

void TPreviewBaseFrm::HideHint()
{
    if (PreViewHintFrm)
        PreViewHintFrm->hide();
}

void TPreviewBaseFrm::AddCopy(const QString &file)
{
    if (!FCopies.contains(file))
        FCopies << file;
}

void TPreviewBaseFrm::DeleteCopies()
{
    for (const QString &file : std::as_const(FCopies))
        if (QFile::exists(file) && !QFile::remove(file))
            qCWarning(lcPreviewFrm) << "preview copy not deleted:" << file;
    FCopies.clear();
}

void TPreviewBaseFrm::PlaceAtLastPreview()
{
    QRect rect = ClientConfig().PreviewRect();
    if (rect == NoPreviewRect()) {
        // No preview has been placed yet: the first opens over the main window.
        resize(rect.size());
        CentreOnOwner(this);
        return;
    }
    if (!QApplication::windowIcon().isNull())
        setWindowIcon(QApplication::windowIcon());
    // A rectangle stored on a screen that is gone comes back onto the nearest one.
    if (const QScreen *screen = QGuiApplication::screenAt(rect.center()) ? QGuiApplication::screenAt(rect.center())
                                                                         : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        rect.setSize(rect.size().boundedTo(area.size()));
        if (!area.contains(rect.center()))
            rect.moveCenter(area.center());
    }
    setGeometry(rect);
}

QRect TPreviewBaseFrm::NoPreviewRect()
{
    // What the configuration gives while it holds no rectangle.
    return QRect(0, 100, 800, 680);
}

void TPreviewBaseFrm::SetInputFilters(bool on)
{
    if (on == FFiltersOn)
        return;
    FFiltersOn = on;
    // Keys and buttons go to whatever child has them: the filter sits on the application and
    // judges only what reaches this window.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void TPreviewBaseFrm::closeEvent(QCloseEvent *e)
{
    // The next preview opens where this one was.
    ClientConfig().SetPreviewRect(geometry());
    ClientConfig().Save();
    CloseOleObject();
    QWidget::closeEvent(e);
}

namespace {

// The window of a widget the application's filter sees, or nullptr for other objects. Qt hands
// the filter objects of classes internal to its libraries (the browser engine's), whose type
// information the sanitizer's vptr check cannot find; these two calls are sound for any QObject.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
QWidget *
windowOf(QObject *watched)
{
    return watched->isWidgetType() ? static_cast<QWidget *>(watched)->window() : nullptr;
}

} // namespace

bool TPreviewBaseFrm::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::ContextMenu:
        break;
    default:
        return QWidget::eventFilter(watched, e);
    }
    if (!FFiltersOn || windowOf(watched) != this)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(e);
        if (KeyFilterSwallows(key->key(), key->modifiers(), true, CtrlCAllowed())) {
            // An accepted override keeps the key from the window's shortcuts as well.
            e->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(e);
        const TMouseEventKind kind =
            e->type() == QEvent::MouseButtonRelease ? TMouseEventKind::Release : TMouseEventKind::Press;
        if (MouseFilterSwallows(mouse->button(), kind, OwnWindowsOnly(), true))
            return true;
        break;
    }
    case QEvent::ContextMenu:
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace ov
