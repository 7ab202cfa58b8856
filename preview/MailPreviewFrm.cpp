#include "preview/MailPreviewFrm.h"

#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "platform/ShellOpen.h"
#include "preview/MailView.h"
#include "preview/OpenLocal.h"
#include "preview/PreviewFrmTexts.h"
#include "protocol/SSLHttp.h"
#include "uikit/UiKit.h"

#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcMailPreview, "ov.preview.mail")

constexpr int kRightTimeoutMs = 4000;
constexpr int kDownloadRight = 34;
constexpr BiText kNoDownloadRight{"没有文件下载权限!", "There is no file download permissions!"};
constexpr BiText kHint{"提示", "Hint"};

// The user's download right on the file, as the web application answers; no answer is no right.
bool askDownloadRight(const QString &url, bool ssl)
{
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

TMailPreviewFrm::TMailPreviewFrm(QWidget *parent) : TPreviewBaseFrm(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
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
    const TMailLimits limits;
    QFile f(localFile);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowHint(Tr(previewfrmtext::OpenFailed, FHS_Language).arg(f.errorString()), 1);
        Q_EMIT Loaded(false);
        return;
    }
    // The reader bounds what it reads; the file is not read past that either.
    const TMailMessage message = ParseMailMessage(f.read(limits.MaxMessageBytes), limits);
    FAttachments = message.Attachments;
    FView->SetMessage(message);
    Body()->setTextInteractionFlags(FDocReadonly ? Qt::LinksAccessibleByMouse : Qt::TextBrowserInteraction);
    HideHint();
    Q_EMIT Loaded(true);
}

void TMailPreviewFrm::OpenAttachment(int index)
{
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
    FRight = Right::Asking;
    FWaiting << index;
    TClientConfigX &config = ClientConfig();
    const QString url = WebUrl(config, QStringLiteral("/getPower?filekey=%1&uid=%2").arg(FFileId).arg(config.UserId()));
    const bool ssl = config.IsSSL();
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        FRight = watcher->result() ? Right::Granted : Right::Refused;
        const QList<int> waiting = std::exchange(FWaiting, {});
        if (FRight == Right::Refused)
            refuseDownload();
        else
            for (int i : waiting)
                openGranted(i);
    });
    watcher->setFuture(QtConcurrent::run(askDownloadRight, url, ssl));
}

void TMailPreviewFrm::refuseDownload()
{
    const QString text = Tr(kNoDownloadRight, FHS_Language);
    (Prompts ? Prompts : &StandardPrompts())->show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), text);
    Q_EMIT attachmentDone({}, text);
}

void TMailPreviewFrm::openGranted(int index)
{
    const TMailAttachment &a = FAttachments[index];
    QString localFile, error;
    if (SaveForOpen(GetTempFolder(), a.Name, a.Data, localFile, error, FHS_Language)) {
        if (!Shell) {
            FOwnShell = CreateSystemShellOpen();
            Shell = FOwnShell.get();
        }
        if (!Shell->openFile(localFile))
            error = Tr(previewfrmtext::NoApplication, FHS_Language).arg(a.Name);
    }
    if (!error.isEmpty())
        (Prompts ? Prompts : &StandardPrompts())->show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), error);
    Q_EMIT attachmentDone(error.isEmpty() ? localFile : QString(), error);
}

} // namespace ov
