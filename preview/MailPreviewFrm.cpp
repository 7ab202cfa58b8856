/*
 * Reads a saved mail message from a local file, up to the default limits' byte cap, and hands the
 * parsed message to the mail view, keeping its attachments for later clicks. An attachment click
 * goes through OpenAttachment. The first click asks the web application for the download right on
 * a worker thread, and clicks made while it asks are queued in FWaiting. The answer is kept in
 * FRight for the window's life. Printing writes the view's header lines and body into a PDF beside
 * the other copies, loads it into a QPdfDocument and passes it to the PDF print preview.
 * ApplyRights creates the print action and must run before any print.
 */
#include "preview/MailPreviewFrm.h"

#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "platform/ShellOpen.h"
#include "preview/MailView.h"
#include "preview/OpenLocal.h"
#include "preview/PreviewFrmTexts.h"
#include "protocol/AccessToken.h"
#include "protocol/SSLHttp.h"
#include "uikit/UiKit.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcMailPreview, "ov.preview.mail")

constexpr int kRightTimeoutMs = 4000;
// Bit tested in the set ParsePowers returns for the file.
constexpr int kDownloadRight = 34;
constexpr BiText kNoDownloadRight{"没有文件下载权限!", "There is no file download permissions!"};
constexpr BiText kHint{"提示", "Hint"};

// The user's download right on the file, as the web application answers; no answer is no right.
bool askDownloadRight(const QString &url, bool ssl)
{
    // Any exception, such as the 4-second read timeout or a failed request, counts as a refusal,
    // and the caller keeps that answer for the window's life.
    try {
        TSSLHttp http(ssl);
        http.ReadTimeout = kRightTimeoutMs;
        return ParsePowers(http.Get(url)).test(kDownloadRight);
    } catch (const std::exception &e) {
        qCInfo(lcMailPreview) << "download right not known:" << e.what();
        return false;
    }
}

} // namespace

TMailPreviewFrm::TMailPreviewFrm(const TPdfPreviewServices &services, QWidget *parent)
    : TPreviewBaseFrm(parent), FServices(services)
{
    // Filled in so FServices.prompts is never null where refuseDownload, openGranted and
    // tbPrintClick call it.
    if (!FServices.prompts)
        FServices.prompts = &StandardPrompts();
    setFont(WindowFont(FHS_Language));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FView = new TMailView(FHS_Language, this);
    FView->setObjectName(QStringLiteral("MailView"));
    layout->addWidget(FView);
    connect(FView, &TMailView::attachmentClicked, this, &TMailPreviewFrm::OpenAttachment);
}

TMailBodyBrowser *TMailPreviewFrm::Body() const
{
    return FView->Body();
}

void TMailPreviewFrm::LoadFile(std::uint32_t, const QString &localFile)
{
    // The same MaxMessageBytes caps both the file read and the parse.
    const TMailLimits limits;
    QFile f(localFile);
    // On failure the view keeps the message it already shows, and only Loaded(false) reports the
    // error.
    if (!f.open(QIODevice::ReadOnly)) {
        ShowHint(Tr(previewfrmtext::OpenFailed, FHS_Language).arg(f.errorString()), 1);
        Q_EMIT Loaded(false);
        return;
    }
    // The reader bounds what it reads; the file is not read past that either.
    const TMailMessage message = ParseMailMessage(f.read(limits.MaxMessageBytes), limits);
    // Kept whole, inline parts included, because the view's links carry indices into
    // message.Attachments.
    FAttachments = message.Attachments;
    FView->SetMessage(message);
    // A read-only document allows only mouse access to links, with no text selection, so nothing
    // can be copied from it.
    Body()->setTextInteractionFlags(FDocReadonly ? Qt::LinksAccessibleByMouse : Qt::TextBrowserInteraction);
    HideHint();
    Q_EMIT Loaded(true);
}

void TMailPreviewFrm::ApplyRights()
{
    // Without the right to print there is no print action at all, so no key can reach one.
    if (FCanPrint && !tbPrint) {
        // Built only once, because a later ApplyRights call finds tbPrint already set.
        ToolBar1 = new QToolBar(this);
        ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
        ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tbPrint = ToolBar1->addAction(Tr(previewfrmtext::Print, FHS_Language), this, &TMailPreviewFrm::tbPrintClick);
        tbPrint->setObjectName(QStringLiteral("tbPrint"));
        tbPrint->setShortcut(QKeySequence::Print);
        // Index 0 puts the toolbar above the mail view.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, ToolBar1);
    }
    SetInputFilters(FDocReadonly);
}

bool TMailPreviewFrm::WritePdf(const QString &file) const
{
    // Made beneath the body's document, which alone decides what the message's parts give.
    QTextDocument *body = FView->Body()->document();
    QTextDocument page(body);
    page.setDefaultFont(font());
    QTextCursor cursor(&page);
    QTextCharFormat plain;
    plain.setFont(font());
    for (const QString &line : FView->HeaderLines()) {
        cursor.insertText(line, plain);
        cursor.insertBlock(QTextBlockFormat(), plain);
    }
    cursor.insertHtml(QStringLiteral("<hr>"));
    cursor.insertBlock(QTextBlockFormat(), plain);
    cursor.insertFragment(QTextDocumentFragment(body));

    QPdfWriter writer(file);
    writer.setTitle(windowTitle());
    writer.setCreator(QString());
    page.print(&writer);
    // Neither QPdfWriter nor print reports a result, so a non-empty file is taken as success.
    return QFile::exists(file) && QFile(file).size() > 0;
}

void TMailPreviewFrm::tbPrintClick()
{
    if (!FCanPrint || !FServices.printing || FLocalFileName.isEmpty() || FRoot.isEmpty())
        return;
    // The PDF lies beside the copy and goes with the other copies.
    const QString pdf = FRoot + QStringLiteral("print-") + QString::number(QDateTime::currentMSecsSinceEpoch()) +
                        QStringLiteral(".pdf");
    AddCopy(pdf);
    if (!FPrintDocument)
        FPrintDocument = new QPdfDocument(this);
    // Releases the previous print's PDF before a new one is written and loaded.
    FPrintDocument->close();
    if (!WritePdf(pdf) || FPrintDocument->load(pdf) != QPdfDocument::Error::None) {
        FServices.prompts->show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                                Tr(previewfrmtext::PrintNotMade, FHS_Language).arg(QFileInfo(pdf).fileName()));
        Q_EMIT PrintEnded(false);
        return;
    }
    // The preview can end after the window is gone, so the callback checks the guarded pointer
    // before emitting.
    QPointer<TMailPreviewFrm> self(this);
    PrintPreviewDocument(this, FServices, FPrintDocument, [self](bool printed) {
        if (self)
            Q_EMIT self->PrintEnded(printed);
    });
}

void TMailPreviewFrm::OpenAttachment(int index)
{
    // An out-of-range index is ignored without emitting attachmentDone.
    if (index < 0 || index >= FAttachments.size())
        return;
    switch (FRight) {
    case Right::Granted:
        openGranted(index);
        return;
    case Right::Refused:
        refuseDownload();
        return;
    case Right::Asking:
        FWaiting << index;
        return;
    case Right::Unknown:
        break;
    }
    // Set before the request starts, so later clicks take the Asking branch and queue instead of
    // asking again.
    FRight = Right::Asking;
    FWaiting << index;
    TClientConfigX &config = ClientConfig();
    // The session's token proves who asks; the server answers a bare user id with nothing.
    const QString url = WebUrl(config, QStringLiteral("/getPower?filekey=%1&uid=%2")
                                           .arg(FFileId)
                                           .arg(UrlEncodeValue(MakeAccessToken(config.EncryptUserID()))));
    const bool ssl = config.IsSSL();
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        FRight = watcher->result() ? Right::Granted : Right::Refused;
        // On a refusal, one message box and one attachmentDone cover all the queued clicks. A
        // grant opens each queued index in click order.
        const QList<int> waiting = std::exchange(FWaiting, {});
        if (FRight == Right::Refused)
            refuseDownload();
        else
            for (int i : waiting)
                openGranted(i);
    });
    // The URL and the SSL flag are passed by value to the worker thread, which never touches the
    // window.
    watcher->setFuture(QtConcurrent::run(askDownloadRight, url, ssl));
}

void TMailPreviewFrm::refuseDownload()
{
    const QString text = Tr(kNoDownloadRight, FHS_Language);
    (Prompts ? Prompts : FServices.prompts)->show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), text);
    Q_EMIT attachmentDone({}, text);
}

void TMailPreviewFrm::openGranted(int index)
{
    const TMailAttachment &a = FAttachments[index];
    QString localFile, error;
    // SaveForOpen fills either localFile or error. The shell opener is created on first use and
    // owned by FOwnShell.
    if (SaveForOpen(GetTempFolder(), a.Name, a.Data, localFile, error, FHS_Language)) {
        if (!Shell) {
            FOwnShell = CreateSystemShellOpen();
            Shell = FOwnShell.get();
        }
        if (!Shell->openFile(localFile))
            error = Tr(previewfrmtext::NoApplication, FHS_Language).arg(a.Name);
    }
    if (!error.isEmpty())
        (Prompts ? Prompts : FServices.prompts)->show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), error);
    // localFile is reported only when no error occurred, so a receiver can test either argument.
    Q_EMIT attachmentDone(error.isEmpty() ? localFile : QString(), error);
}

} // namespace ov
