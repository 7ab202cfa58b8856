/*
 * A PDF preview window: a tool bar for zoom, fitting and page moves over a stacked area that shows
 * a progress page until a document loads, then a QPdfView. loadDocument replaces the shown
 * document. LoadFirstPage uses it quietly for a one-page preview, and LoadFile for the whole
 * document; FFirstPageOnly marks the first case and keeps printing disabled. ApplyRights, called
 * after construction, adds print, save and copy actions as the rights allow. PrintPreviewDocument
 * is shared with the web-archive window: it checks printers, prints and records the print on the
 * server in the background. CloseOleObject drops the document and stops further loads.
 */
#include "preview/PdfPreviewFrm.h"

#include "foundation/Codes.h"
#include "platform/CancelToken.h"
#include "platform/OfficeSuite.h"
#include "platform/Printers.h"
#include "preview/InputFilter.h"
#include "preview/PdfPrinting.h"
#include "preview/PreviewDownload.h"
#include "preview/PreviewFrmTexts.h"
#include "preview/PreviewTexts.h"
#include "preview/PreviewTypes.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "uikit/UiKit.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfSelection>
#include <QPdfView>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace ov {

namespace {

// Where the window notes the moment page 1 is drawn, for measurements; unset: nowhere.
constexpr const char *kPageOneReport = "OV_PREVIEW_PAGE1_REPORT";

// The track bar shows the zoom in percent, less this.
constexpr int kTrackOffset = 80;
// Each zoom step multiplies or divides by 1.25, e.g. 100% to 125% to 156%. setScale holds the zoom
// between 10% and 800%.
constexpr qreal kZoomStep = 1.25;
constexpr qreal kMinScale = 0.1;
constexpr qreal kMaxScale = 8.0;

// Device pixels per PDF point of the view at zoom 1, as the view lays its pages out.
qreal screenResolution()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, 96 dpi is assumed: 96 / 72 = 1.333 pixels per point.
    return (screen ? screen->logicalDotsPerInch() : 96.0) / 72.0;
}

} // namespace

TPdfPreviewFrm::TPdfPreviewFrm(const TPdfPreviewServices &services, QWidget *parent)
    : TPreviewBaseFrm(parent), FServices(services)
{
    // Services left null by the caller fall back to the shared defaults, so later code can call
    // prompts and office without checks.
    if (!FServices.prompts)
        FServices.prompts = &StandardPrompts();
    if (!FServices.office)
        FServices.office = &OfficeSuite::Shared();
    buildWindow();
}

TPdfPreviewFrm::~TPdfPreviewFrm()
{
    // Detaches the view from the document before deleting it, and marks the window closed.
    TPdfPreviewFrm::CloseOleObject();
}

bool TPdfPreviewFrm::ShowsDirectly(const QString &ext)
{
    return PdfViewerShowsDirectly(ext);
}

bool TPdfPreviewFrm::Shows(const QString &ext)
{
    return PdfViewerShows(ext);
}

void TPdfPreviewFrm::buildWindow()
{
    setFont(WindowFont(FHS_Language));
    namespace t = previewfrmtext;
    const THS_Language l = FHS_Language;
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Every button and the zoom bar fit in the default width in both languages: narrow padding.
    ToolBar1->setStyleSheet(QStringLiteral("QToolButton { padding: 2px 3px; }"));

    acSave = new QAction(Tr(t::SaveAs, l), this);
    acSave->setObjectName(QStringLiteral("acSave"));
    acSave->setShortcut(QKeySequence::Save);
    connect(acSave, &QAction::triggered, this, &TPdfPreviewFrm::SaveAs);
    acCopy = new QAction(Tr(t::CopyText, l), this);
    acCopy->setObjectName(QStringLiteral("acCopy"));
    acCopy->setShortcut(QKeySequence::Copy);
    connect(acCopy, &QAction::triggered, this, &TPdfPreviewFrm::CopyPageText);

    ToolButton1 = ToolBar1->addAction(Tr(t::ZoomOut, l), this, &TPdfPreviewFrm::ZoomOut);
    ToolButton2 = ToolBar1->addAction(Tr(t::ZoomIn, l), this, &TPdfPreviewFrm::ZoomIn);
    ToolBar1->addSeparator();
    ToolButton11 = ToolBar1->addAction(Tr(t::FitWidth, l), this, &TPdfPreviewFrm::FitWidth);
    ToolButton12 = ToolBar1->addAction(Tr(t::FitHeight, l), this, &TPdfPreviewFrm::FitHeight);
    ToolBar1->addSeparator();
    ToolButton7 = ToolBar1->addAction(Tr(t::FirstPage, l), this, &TPdfPreviewFrm::FirstPage);
    ToolButton8 = ToolBar1->addAction(Tr(t::NextPage, l), this, &TPdfPreviewFrm::NextPage);
    lbPage1 = new QLabel(Tr(t::PageBefore, l), this);
    lbPage1->setContentsMargins(2, 0, 2, 0);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFixedWidth(40);
    Edit1->setAlignment(Qt::AlignCenter);
    // Replaced in loadDocument by one bounded by the page count.
    Edit1->setValidator(new QIntValidator(1, 999999, Edit1));
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        // An empty box gives 0 from toInt, so it is refilled with the current page instead of
        // moving.
        const int page = Edit1->text().toInt();
        if (page > 0)
            GoToPage(page);
        else
            updatePageBox();
    });
    lbPage2 = new QLabel(Tr(t::PageAfter, l), this);
    lbPage2->setContentsMargins(2, 0, 0, 0);
    lbPageCount = new QLabel(this);
    lbPageCount->setContentsMargins(4, 0, 2, 0);
    ToolBar1->addWidget(lbPage1);
    ToolBar1->addWidget(Edit1);
    // English has no word after the number.
    if (!lbPage2->text().isEmpty())
        ToolBar1->addWidget(lbPage2);
    else
        lbPage2->hide();
    ToolBar1->addWidget(lbPageCount);
    ToolBar1->addSeparator();
    // The "-" and "+" buttons move the bar by 10, that is 10 percent, and the zoom follows through
    // TrackBar1Change.
    ToolButton4 =
        ToolBar1->addAction(QStringLiteral("-"), this, [this] { TrackBar1->setValue(TrackBar1->value() - 10); });
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    // With the offset of 80 the range 0..320 covers 80% to 400%; value 20 is 100%.
    TrackBar1->setRange(0, 320);
    TrackBar1->setValue(100 - kTrackOffset);
    TrackBar1->setFixedWidth(80);
    connect(TrackBar1, &QSlider::valueChanged, this, &TPdfPreviewFrm::TrackBar1Change);
    ToolBar1->addWidget(TrackBar1);
    ToolButton6 =
        ToolBar1->addAction(QStringLiteral("+"), this, [this] { TrackBar1->setValue(TrackBar1->value() + 10); });

    // Until the document is there: its name and what is under way, so that the window answers
    // the click at once.
    FProgressPage = new QWidget(this);
    FProgressPage->setObjectName(QStringLiteral("ProgressPage"));
    lbProgressName = new QLabel(FProgressPage);
    lbProgressName->setObjectName(QStringLiteral("lbProgressName"));
    lbProgressName->setAlignment(Qt::AlignCenter);
    lbProgressName->setWordWrap(true);
    QFont nameFont = lbProgressName->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
    lbProgressName->setFont(nameFont);
    lbProgress = new QLabel(Tr(previewtext::Downloading, l), FProgressPage);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    lbProgress->setAlignment(Qt::AlignCenter);
    lbProgress->setWordWrap(true);
    FProgressBar = new QProgressBar(FProgressPage);
    // A 0..0 range shows a busy bar; loadDocument sets 0..1 to stop it.
    FProgressBar->setRange(0, 0);
    FProgressBar->setTextVisible(false);
    FProgressBar->setFixedWidth(240);
    auto *progressLayout = new QVBoxLayout(FProgressPage);
    // In the upper part: the shared hint window comes up over the middle.
    progressLayout->addStretch(1);
    progressLayout->addWidget(lbProgressName);
    progressLayout->addSpacing(8);
    progressLayout->addWidget(lbProgress);
    progressLayout->addSpacing(8);
    progressLayout->addWidget(FProgressBar, 0, Qt::AlignHCenter);
    progressLayout->addStretch(5);
    // The progress page names the document by the window title.
    connect(this, &QWidget::windowTitleChanged, lbProgressName, &QLabel::setText);
    // A failure stays in words; nothing goes on.
    connect(this, &TPreviewBaseFrm::Loaded, FProgressBar, [this](bool ok) {
        // The bar is hidden only while the progress page shows, so the failure text stays without
        // a moving bar.
        if (!ok && ShowingProgress())
            FProgressBar->hide();
    });

    Panel2 = new QPdfView(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setPageMode(QPdfView::PageMode::SinglePage);
    Panel2->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    connect(Panel2->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this] { updatePageBox(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    FPages = new QStackedWidget(this);
    FPages->addWidget(FProgressPage);
    FPages->addWidget(Panel2);
    layout->addWidget(ToolBar1);
    layout->addWidget(FPages, 1);
    // Viewport paints reach eventFilter, where page 1's first drawing is timed.
    Panel2->viewport()->installEventFilter(this);
    // With no document yet, the page box is empty and the page and zoom buttons are disabled.
    updatePageBox();
}

void TPdfPreviewFrm::ApplyRights()
{
    // Without the right to print there is no print action at all, so no key can reach one.
    if (FCanPrint && !tbPrint) {
        // value(0) gives null on an empty tool bar, and inserting before null appends. tbPrint is
        // checked first, so repeated calls add print only once.
        QAction *first = ToolBar1->actions().value(0);
        tbPrint = new QAction(Tr(previewfrmtext::Print, FHS_Language), this);
        tbPrint->setObjectName(QStringLiteral("tbPrint"));
        tbPrint->setShortcut(QKeySequence::Print);
        connect(tbPrint, &QAction::triggered, this, &TPdfPreviewFrm::tbPrintClick);
        ToolBar1->insertAction(first, tbPrint);
        tbPrintSep = ToolBar1->insertSeparator(first);
    }
    // A read-only document has no save and no copy on the tool bar; Ctrl+C copies only where
    // the web application allowed it.
    if (!FDocReadonly) {
        QAction *first = ToolBar1->actions().value(0);
        // Inserted before the tool bar's first action, which is print when it was added, giving
        // Save, Copy, separator, Print, separator, then the zoom buttons.
        ToolBar1->insertAction(first, acSave);
        ToolBar1->insertAction(first, acCopy);
        ToolBar1->insertSeparator(first);
    } else {
        // Added to the window, not the tool bar, so Ctrl+C still reaches CopyPageText, which
        // checks the right itself.
        addAction(acCopy);
    }
    SetInputFilters(FDocReadonly);
}

bool TPdfPreviewFrm::CheckViewer()
{
    // Types the viewer shows directly need no office suite.
    if (ShowsDirectly(FileTypeExt(FFileType)))
        return true;
    if (FServices.office->isInstalled())
        return true;
    OfficeSuite::Failure missing;
    missing.kind = OfficeSuite::Failure::Kind::NotInstalled;
    ShowHint(missing.text(IsChinese(FHS_Language)), 1);
    ShowProgress(missing.text(IsChinese(FHS_Language)));
    FProgressBar->hide();
    Q_EMIT Loaded(false);
    return false;
}

OfficeSuite *TPdfPreviewFrm::PdfMaker(std::uint32_t typeCode)
{
    // Null means the file is already viewable; other types are turned into PDF by the office
    // suite.
    return ShowsDirectly(FileTypeExt(typeCode)) ? nullptr : FServices.office;
}

bool TPdfPreviewFrm::loadDocument(const QString &file, bool quiet)
{
    auto *document = new QPdfDocument(this);
    const QPdfDocument::Error error = document->load(file);
    // A file that loads without error but has no pages also fails; its reason is "0", otherwise
    // the error's enum key name.
    if (error != QPdfDocument::Error::None || document->pageCount() < 1) {
        const QString reason =
            error == QPdfDocument::Error::None
                ? QStringLiteral("0")
                : QString::fromLatin1(QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(error)));
        delete document;
        // A quiet failure leaves the hint and progress text untouched, so a later full load can
        // still report.
        if (quiet)
            return false;
        const QString text = Tr(previewfrmtext::OpenFailed, FHS_Language).arg(reason);
        ShowHint(text, 1);
        ShowProgress(text);
        return false;
    }
    // The view lets go of the old document before it goes (page 1 alone, replaced by the whole).
    QPdfDocument *old = FDocument;
    FDocument = document;
    Panel2->setDocument(FDocument);
    delete old;
    // The box then accepts 1 up to the page count, e.g. 1..12 for twelve pages.
    Edit1->setValidator(new QIntValidator(1, FDocument->pageCount(), Edit1));
    FPages->setCurrentWidget(Panel2);
    FProgressBar->setRange(0, 1);
    watchFirstPaint();
    return true;
}

void TPdfPreviewFrm::LoadFile(std::uint32_t, const QString &localFile)
{
    // After CloseOleObject no document is loaded again.
    if (FCloseAll)
        return;
    if (!loadDocument(localFile, false)) {
        FProgressBar->hide();
        Q_EMIT Loaded(false);
        return;
    }
    FFirstPageOnly = false;
    FLoadedFile = localFile;
    HideHint();
    updatePageBox();
    Q_EMIT Loaded(true);
}

bool TPdfPreviewFrm::LoadFirstPage(const QString &pdf)
{
    // Only while no document is shown; the whole document replaces it later through LoadFile.
    if (FCloseAll || FDocument || !loadDocument(pdf, true))
        return false;
    FFirstPageOnly = true;
    updatePageBox();
    return true;
}

void TPdfPreviewFrm::ShowProgress(const QString &text)
{
    lbProgress->setText(text);
}

bool TPdfPreviewFrm::ShowingProgress() const
{
    return FPages->currentWidget() == FProgressPage;
}

QString TPdfPreviewFrm::ProgressText() const
{
    return lbProgress->text();
}

void TPdfPreviewFrm::watchFirstPaint()
{
    // Timing happens at most once per window, and only when the environment variable names a
    // report file.
    if (FPageOneReported || qEnvironmentVariableIsEmpty(kPageOneReport))
        return;
    // The view draws a page once its renderer has made the picture: the first paint after that
    // shows page 1.
    FPageOneRendered = false;
    // With no renderer found among the view's children, the next paint alone counts as page 1.
    if (auto *renderer = Panel2->findChild<QPdfPageRenderer *>())
        connect(renderer, &QPdfPageRenderer::pageRendered, this, [this](int page) {
            if (page == 0)
                FPageOneRendered = true;
        });
    else
        FPageOneRendered = true;
}

bool TPdfPreviewFrm::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::Paint && Panel2 && watched == Panel2->viewport() && FPageOneRendered &&
        !FPageOneReported && FDocument) {
        FPageOneReported = true;
        // After this paint is on the screen.
        QTimer::singleShot(0, this, [title = windowTitle()] {
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            QFile report(qEnvironmentVariable(kPageOneReport));
            if (report.open(QIODevice::WriteOnly | QIODevice::Append))
                report.write(QStringLiteral("page1 %1 %2\n").arg(now.count()).arg(title).toUtf8());
        });
    }
    // The event always goes on to the base filter; this one only observes.
    return TPreviewBaseFrm::eventFilter(watched, e);
}

void TPdfPreviewFrm::CloseOleObject()
{
    // FCloseAll makes the cleanup run once, while the base class is called on every call.
    if (!FCloseAll) {
        FCloseAll = true;
        if (Panel2)
            Panel2->setDocument(nullptr);
        if (FDocument) {
            FDocument->close();
            delete FDocument;
            FDocument = nullptr;
        }
    }
    TPreviewBaseFrm::CloseOleObject();
}

int TPdfPreviewFrm::CurrentPage() const
{
    if (!FDocument)
        return 0;
    // The navigator counts from 0, the page box from 1.
    return Panel2->pageNavigator()->currentPage() + 1;
}

qreal TPdfPreviewFrm::Scale() const
{
    // In custom mode the zoom factor is the scale; in a fit mode the scale is worked out as the
    // view would. For example, a 595 pt page at 1.333 px/pt is 793 px wide, and fit-to-width
    // divides the viewport width minus the margins by 793.
    if (!FDocument || Panel2->zoomMode() == QPdfView::ZoomMode::Custom)
        return Panel2->zoomFactor();
    const QSizeF page = FDocument->pagePointSize(CurrentPage() - 1) * screenResolution();
    const QMargins m = Panel2->documentMargins();
    const QSize area = Panel2->viewport()->size();
    const qreal byWidth = (area.width() - m.left() - m.right()) / std::max<qreal>(page.width(), 1);
    if (Panel2->zoomMode() == QPdfView::ZoomMode::FitToWidth)
        return byWidth;
    return std::min(byWidth, (area.height() - m.top() - m.bottom()) / std::max<qreal>(page.height(), 1));
}

void TPdfPreviewFrm::setScale(qreal scale)
{
    // For example, zooming out from 12% asks for 9.6%, which is held at 10%.
    scale = std::clamp(scale, kMinScale, kMaxScale);
    Panel2->setZoomMode(QPdfView::ZoomMode::Custom);
    Panel2->setZoomFactor(scale);
    // Blocking the bar's signal keeps setValue from calling TrackBar1Change back.
    const QSignalBlocker block(TrackBar1);
    TrackBar1->setValue(qRound(scale * 100) - kTrackOffset);
}

void TPdfPreviewFrm::TrackBar1Change(int position)
{
    // Small moves of the bar leave the zoom alone.
    const int percent = position + kTrackOffset;
    // For example, a fit zoom of 97% with the bar at 100 differs by 3 and is left alone; the ±10
    // buttons always exceed 8.
    if (std::abs(percent - qRound(Scale() * 100)) > 8)
        setScale(percent / 100.0);
}

void TPdfPreviewFrm::ZoomOut()
{
    setScale(Scale() / kZoomStep);
}

void TPdfPreviewFrm::ZoomIn()
{
    setScale(Scale() * kZoomStep);
}

void TPdfPreviewFrm::FitWidth()
{
    // The bar is not moved here; it catches up on the next setScale.
    Panel2->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void TPdfPreviewFrm::FitHeight()
{
    if (!FDocument)
        return;
    const QSizeF page = FDocument->pagePointSize(CurrentPage() - 1) * screenResolution();
    const QMargins m = Panel2->documentMargins();
    // Fit-height is set as a custom scale, so it stays fixed when the window is resized and the
    // bar shows its percentage.
    setScale((Panel2->viewport()->height() - m.top() - m.bottom()) / std::max<qreal>(page.height(), 1));
}

void TPdfPreviewFrm::FirstPage()
{
    GoToPage(1);
}

void TPdfPreviewFrm::NextPage()
{
    if (FDocument && CurrentPage() < FDocument->pageCount())
        GoToPage(CurrentPage() + 1);
}

void TPdfPreviewFrm::GoToPage(int page)
{
    if (!FDocument)
        return;
    // For example, page 50 in a 12-page document goes to page 12.
    page = std::clamp(page, 1, FDocument->pageCount());
    // The jump keeps the current zoom factor.
    Panel2->pageNavigator()->jump(page - 1, QPointF(), Panel2->zoomFactor());
    updatePageBox();
}

void TPdfPreviewFrm::updatePageBox()
{
    const bool loaded = FDocument != nullptr;
    Edit1->setText(loaded ? QString::number(CurrentPage()) : QString());
    lbPageCount->setText(!loaded          ? QString()
                         : FFirstPageOnly ? Tr(previewfrmtext::MorePages, FHS_Language)
                                          : Tr(previewfrmtext::PageCount, FHS_Language).arg(FDocument->pageCount()));
    for (QAction *a : {ToolButton1, ToolButton2, ToolButton11, ToolButton12, ToolButton7, ToolButton8})
        a->setEnabled(loaded);
    if (tbPrint)
        tbPrint->setEnabled(!FFirstPageOnly);
    Edit1->setEnabled(loaded);
}

void TPdfPreviewFrm::CopyPageText()
{
    // Read-only documents give their text away only where the web application said so.
    if (!FDocument || (FDocReadonly && !CtrlCAllowed()))
        return;
    // Only the current page's text is copied.
    QGuiApplication::clipboard()->setText(FDocument->getAllText(CurrentPage() - 1).text());
}

void TPdfPreviewFrm::SaveAs()
{
    if (FDocReadonly || FLocalFileName.isEmpty() || !QFileInfo::exists(FLocalFileName))
        return;
    // The dialog opens in the documents folder under the title's file name. Its caption is the
    // save action's text with "..." removed.
    auto *dialog = new QFileDialog(this, Tr(previewfrmtext::SaveAs, FHS_Language).remove(QStringLiteral("...")),
                                   QDir(GetDocumentsFolder()).filePath(QFileInfo(windowTitle()).fileName()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString source = FLocalFileName;
    const THS_Language language = FHS_Language;
    ShellPrompts *prompts = FServices.prompts;
    // The dialog is modeless, so everything the handler needs is captured by value.
    connect(dialog, &QFileDialog::fileSelected, this, [this, source, language, prompts](const QString &target) {
        // The target is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(target);
        QFile file(source);
        if (!file.copy(target))
            prompts->show(this, ShellPrompts::Error, Tr(previewtext::HintCaption, language),
                          Tr(previewfrmtext::SaveFailed, language).arg(file.errorString()));
    });
    dialog->open();
}

void PrintPreviewDocument(TPreviewBaseFrm *frm, const TPdfPreviewServices &services, QPdfDocument *document,
                          std::function<void(bool printed)> ended)
{
    const THS_Language language = frm->FHS_Language;
    // Printing is refused, with a message, when the window says the available printers block it.
    if (services.printers && frm->PrintBlocked(*services.printers)) {
        services.prompts->show(frm, ShellPrompts::Error, Tr(previewtext::HintCaption, language),
                               Tr(previewtext::VirtualPrinter, language));
        ended(false);
        return;
    }
    // The window may close while printing runs; the callback then does nothing.
    QPointer<TPreviewBaseFrm> self(frm);
    ShellPrompts *prompts = services.prompts;
    services.printing->print(
        frm, document, frm->windowTitle(), frm->FSelectPrinter,
        [self, prompts, language, ended](const PdfPrinting::Outcome &o) {
            if (!self)
                return;
            if (!o.printed) {
                // A failed print with no error text ends without a message.
                if (!o.error.isEmpty())
                    prompts->show(self, ShellPrompts::Error, Tr(previewtext::HintCaption, language), o.error);
                ended(false);
                return;
            }
            // The record goes to the server off the window's thread; the
            // client is made here, where the configuration is read.
            std::shared_ptr<TRobotTcpClient> client = self->ClientFactory();
            const std::int64_t key = self->FFileId;
            RunInBackground(
                self.data(), [client, key] { return RecordOperation(*client, key, recordop::Print); },
                [self, ended](bool) {
                    if (self)
                        ended(true);
                });
        });
}

void TPdfPreviewFrm::tbPrintClick()
{
    // Page 1 alone is not the document.
    if (!FCanPrint || !FDocument || FFirstPageOnly || !FServices.printing)
        return;
    QPointer<TPdfPreviewFrm> self(this);
    PrintPreviewDocument(this, FServices, FDocument, [self](bool printed) {
        if (self)
            Q_EMIT self->PrintEnded(printed);
    });
}

} // namespace ov
