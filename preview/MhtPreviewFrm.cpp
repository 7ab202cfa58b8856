/*
 * Shows one local web-archive file in a web engine view whose profile, interceptor and page let
 * through only that file's URL and data: URLs, counting each refused request or navigation in one
 * shared atomic counter. The constructor wires profile, guard, page, tool bar and signal handlers.
 * ApplyRights sets the print action, the context menu and the no-copy script. LoadFile must tell
 * the guard the file's URL before the view loads it. Printing asks the engine for a PDF; the
 * pdfPrintingFinished handler loads it into a QPdfDocument and passes it to PrintPreviewDocument,
 * whose callback emits PrintEnded.
 */
#include "preview/MhtPreviewFrm.h"

#include "preview/InputFilter.h"
#include "preview/PreviewFrmTexts.h"
#include "uikit/UiKit.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace ov {

// Lets through the one file being shown; every other load, and every navigation away from it,
// is refused and counted.
class TMhtPreviewFrm::Guard : public QWebEngineUrlRequestInterceptor {
public:
    // The counter is a reference to the frame's FRefused, which GuardedPage also increments, so
    // RefusedLoads sums requests blocked here and navigations refused by the page.
    Guard(std::atomic<int> &refused, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), FRefused(refused) {}
    void Allow(const QUrl &url) { FAllowed = url; }
    // An empty FAllowed, as before LoadFile, allows nothing. The test is exact URL equality, so
    // the same path with a query or fragment added is refused.
    bool Allows(const QUrl &url) const { return !FAllowed.isEmpty() && url == FAllowed; }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // A data: URL carries its content in the URL itself, so letting it through fetches nothing
        // from elsewhere.
        if (Allows(info.requestUrl()) || info.requestUrl().scheme() == QLatin1String("data"))
            return;
        ++FRefused;
        // The count rises before the block, so every blocked request is in RefusedLoads.
        info.block(true);
    }

private:
    std::atomic<int> &FRefused;
    QUrl FAllowed;
};

namespace {

// Without the copy right nothing of the page may be selected, copied, cut or dragged out: a
// selection alone would fill the X11 primary selection. It runs in a world of its own, so the
// page's scripts (which are off anyway) could neither see nor undo it, and in every frame.
const char *const kNoCopyScriptName = "ov-no-copy";
// The listeners are registered on window in the capture phase, so they run before listeners
// further down the page. A selection that forms anyway is cleared on selectionchange. The style
// sheet needs an element to hang on: if documentElement does not exist yet at injection, it is
// added on DOMContentLoaded.
const char *const kNoCopyScript = R"(
(function () {
    const refuse = function (e) { e.preventDefault(); e.stopImmediatePropagation(); };
    for (const type of ['selectstart', 'copy', 'cut', 'dragstart'])
        window.addEventListener(type, refuse, true);
    document.addEventListener('selectionchange', function () {
        const s = document.getSelection();
        if (s && s.rangeCount)
            s.removeAllRanges();
    }, true);
    const style = function () {
        const sheet = document.createElement('style');
        sheet.textContent = '*, *::before, *::after { -webkit-user-select: none !important; ' +
                            'user-select: none !important; -webkit-user-drag: none !important; }';
        (document.head || document.documentElement).appendChild(sheet);
    };
    if (document.documentElement)
        style();
    else
        document.addEventListener('DOMContentLoaded', style, true);
})();
)";

// Navigation is tested with the guard's predicate and counted in the same counter as blocked
// requests.
class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile *profile, std::function<bool(const QUrl &)> allows, std::atomic<int> &refused,
                QObject *parent)
        : QWebEnginePage(profile, parent), FAllows(std::move(allows)), FRefused(refused)
    {
    }

protected:
    // Every navigation type, main frame or not, gets the same test: only the allowed file's URL
    // passes.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (FAllows(url))
            return true;
        ++FRefused;
        return false;
    }
    // Returning nullptr turns down every request for a new window or tab.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<bool(const QUrl &)> FAllows;
    std::atomic<int> &FRefused;
};

} // namespace

TMhtPreviewFrm::TMhtPreviewFrm(const TPdfPreviewServices &services, QWidget *parent)
    : TPreviewBaseFrm(parent), FServices(services)
{
    // Nothing of it stays: no cookies, cache or history on disk.
    FProfile = new QWebEngineProfile(this);
    FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    FGuard = new Guard(FRefused, this);
    FProfile->setUrlRequestInterceptor(FGuard);
    QWebEngineSettings *s = FProfile->settings();
    // With scripts off, the injected no-copy script still runs, because application scripts run in
    // their own world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    setFont(WindowFont(FHS_Language));
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tbPrint = ToolBar1->addAction(Tr(previewfrmtext::Print, FHS_Language), this, &TMhtPreviewFrm::tbPrintClick);
    tbPrint->setObjectName(QStringLiteral("tbPrint"));
    wbBody = new QWebEngineView(this);
    wbBody->setObjectName(QStringLiteral("wbBody"));
    // The lambda captures the guard, not this. The guard is a child of the frame and lives until
    // after the destructor body has deleted the view and its page.
    Guard *guard = FGuard;
    wbBody->setPage(new GuardedPage(
        FProfile, [guard](const QUrl &url) { return guard->Allows(url); }, FRefused, wbBody));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(wbBody, 1);
    resize(800, 640);
    // Runs once with the rights the frame starts with; the header asks for another call after the
    // parameters are applied.
    ApplyRights();

    // On failure the hint names the file from FLocalFileName and Loaded(false) is emitted; on
    // success any hint is hidden.
    connect(wbBody, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (!ok) {
            ShowHint(Tr(previewfrmtext::OpenFailed, FHS_Language).arg(QFileInfo(FLocalFileName).fileName()), 1);
            Q_EMIT Loaded(false);
            return;
        }
        HideHint();
        Q_EMIT Loaded(true);
    });
    // Connected to wbBody->page(), which is the GuardedPage set above; it must come after setPage,
    // or the signal of the view's earlier page would be watched.
    connect(wbBody->page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString &file, bool ok) {
        if (!ok) {
            Q_EMIT PrintEnded(false);
            return;
        }
        // One QPdfDocument is made on the first print and reused; each later print loads its new
        // PDF into it.
        if (!FPrintDocument)
            FPrintDocument = new QPdfDocument(this);
        FPrintDocument->load(file);
        // The QPointer lets the print callback drop PrintEnded if the frame is gone before
        // printing ends.
        QPointer<TMhtPreviewFrm> self(this);
        PrintPreviewDocument(this, FServices, FPrintDocument, [self](bool printed) {
            if (self)
                Q_EMIT self->PrintEnded(printed);
        });
    });
}

TMhtPreviewFrm::~TMhtPreviewFrm()
{
    // The page goes before the profile it was made with.
    delete wbBody;
    // Children of this are destroyed after this body, in creation order, so FProfile would go
    // before the view; the explicit delete of wbBody, which owns the page, keeps that order right.
    wbBody = nullptr;
}

void TMhtPreviewFrm::ApplyRights()
{
    tbPrint->setVisible(FCanPrint);
    tbPrint->setEnabled(FCanPrint);
    ToolBar1->setVisible(FCanPrint);
    wbBody->setContextMenuPolicy(FDocReadonly ? Qt::NoContextMenu : Qt::DefaultContextMenu);
    // For example, a read-only document without the Ctrl+C right gives false, and the script is
    // inserted.
    FCopyAllowed = !FDocReadonly || CtrlCAllowed();
    QWebEngineScriptCollection &scripts = wbBody->page()->scripts();
    // The script is found by name, so repeated calls keep at most one copy, and allowing copy
    // removes every copy.
    const QList<QWebEngineScript> present = scripts.find(QLatin1String(kNoCopyScriptName));
    if (FCopyAllowed) {
        for (const QWebEngineScript &script : present)
            scripts.remove(script);
    } else if (present.isEmpty()) {
        QWebEngineScript script;
        script.setName(QLatin1String(kNoCopyScriptName));
        script.setSourceCode(QLatin1String(kNoCopyScript));
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        // A DocumentCreation script applies to documents created after insertion, which is why the
        // rights must be applied before the load.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setRunsOnSubFrames(true);
        scripts.insert(script);
    }
}

void TMhtPreviewFrm::LoadFile(std::uint32_t, const QString &localFile)
{
    const QUrl url = QUrl::fromLocalFile(localFile);
    // The URL is allowed before setUrl; otherwise the guard would block the file's own request and
    // the page would refuse its navigation.
    FGuard->Allow(url);
    wbBody->setUrl(url);
}

void TMhtPreviewFrm::tbPrintClick()
{
    // Returns silently without the print right, a printing service, or a known local file.
    if (!FCanPrint || !FServices.printing || FLocalFileName.isEmpty())
        return;
    // The page as PDF beside the copy; it goes with the other copies.
    const QString pdf = QFileInfo(FLocalFileName).absolutePath() + QStringLiteral("/print-") +
                        QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".pdf");
    AddCopy(pdf);
    // The call returns at once; the outcome arrives in the pdfPrintingFinished handler set up in
    // the constructor.
    wbBody->page()->printToPdf(pdf);
}

} // namespace ov
