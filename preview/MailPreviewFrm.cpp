#include "preview/MailPreviewFrm.h"

#include "preview/MailMessage.h"
#include "preview/MailView.h"
#include "preview/PreviewFrmTexts.h"

#include <QFile>
#include <QVBoxLayout>

namespace ov {

TMailPreviewFrm::TMailPreviewFrm(bool webArchive, QWidget *parent) : TPreviewBaseFrm(parent), FWebArchive(webArchive)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (FWebArchive) {
        FArchive = new TMailBodyBrowser(this);
        FArchive->setObjectName(QStringLiteral("wbBody"));
        layout->addWidget(FArchive);
    } else {
        FView = new TMailView(FHS_Language, this);
        FView->setObjectName(QStringLiteral("MailView"));
        layout->addWidget(FView);
    }
}

TMailBodyBrowser *TMailPreviewFrm::Body() const
{
    return FView ? FView->Body() : FArchive;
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
    if (FView)
        FView->SetMessage(message);
    else
        FArchive->SetMessage(message);
    Body()->setTextInteractionFlags(FDocReadonly ? Qt::LinksAccessibleByMouse : Qt::TextBrowserInteraction);
    HideHint();
    Q_EMIT Loaded(true);
}

} // namespace ov
