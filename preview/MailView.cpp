#include "preview/MailView.h"

#include "foundation/Texts.h"

#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

namespace ov {

namespace {

constexpr BiText kDate{"时  间：", "Date:"};
constexpr BiText kTo{"收件人：", "To:"};
constexpr BiText kFrom{"发件人：", "From:"};
constexpr BiText kCc{"抄  送：", "CC:"};
constexpr BiText kAttachment{"附件：", "Attachment:"};

constexpr int kRowTop = 8;
constexpr int kRowStep = 24;
constexpr int kLabelLeft = 12;
constexpr int kLinkLeft = 60;

} // namespace

TMailBodyBrowser::TMailBodyBrowser(QWidget *parent) : QTextBrowser(parent)
{
    // Links are reported, never followed here.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

void TMailBodyBrowser::SetMessage(const TMailMessage &message)
{
    FInline.clear();
    for (const TMailAttachment &a : message.Attachments)
        if (a.Inline || !a.ContentId.isEmpty())
            FInline.push_back(a);
    FBase = QUrl(message.HtmlLocation);
    if (!message.HtmlBody.isEmpty())
        setHtml(message.HtmlBody);
    else
        setPlainText(message.TextBody);
}

QVariant TMailBodyBrowser::loadResource(int type, const QUrl &name)
{
    // Only the message's own parts: a remote address or a local file would tell the sender
    // that the mail was read, or show what is not the message's.
    if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return {};
    if (name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) == 0) {
        const QString id = name.path();
        for (const TMailAttachment &a : FInline)
            if (a.ContentId == id)
                return a.Data;
        return {};
    }
    const QUrl wanted = name.isRelative() && FBase.isValid() ? FBase.resolved(name) : name;
    for (const TMailAttachment &a : FInline)
        if (!a.ContentLocation.isEmpty() && (QUrl(a.ContentLocation) == wanted || a.ContentLocation == name.toString()))
            return a.Data;
    return {};
}

TMailView::TMailView(THS_Language language, QWidget *parent)
    : QWidget(parent), FHS_Language(language), plHeader(new QWidget(this)), wbBody(new TMailBodyBrowser(this))
{
    plHeader->setObjectName(QStringLiteral("plHeader"));
    wbBody->setObjectName(QStringLiteral("wbBody"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(plHeader);
    layout->addWidget(wbBody, 1);
    connect(wbBody, &QTextBrowser::anchorClicked, this, &TMailView::linkClicked);
}

QLabel *TMailView::addRow(const QString &text, int left, int top)
{
    auto *label = new QLabel(plHeader);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(left, top);
    label->adjustSize();
    label->show();
    FRows.push_back(label);
    return label;
}

void TMailView::SetMessage(const TMailMessage &message)
{
    qDeleteAll(FRows);
    FRows.clear();
    FLinks.clear();
    wbBody->SetMessage(message);

    int top = kRowTop;
    const QString date = message.DateTime.isValid()
                             ? message.DateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : message.Date;
    addRow(Tr(kDate, FHS_Language) + date, kLabelLeft, top);
    top += kRowStep;
    const std::pair<BiText, QString> people[] = {{kTo, message.To}, {kFrom, message.From}, {kCc, message.Cc}};
    for (const auto &[caption, value] : people) {
        if (value.isEmpty())
            continue;
        addRow(Tr(caption, FHS_Language) + value, kLabelLeft, top);
        top += kRowStep;
    }
    bool first = true;
    for (qsizetype i = 0; i < message.Attachments.size(); ++i) {
        const TMailAttachment &a = message.Attachments[i];
        if (a.Inline)
            continue;
        if (first)
            addRow(Tr(kAttachment, FHS_Language), kLabelLeft, top);
        first = false;
        QLabel *link = addRow({}, kLinkLeft, top);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"color:navy; text-decoration:underline\">%2</a>")
                          .arg(i)
                          .arg(a.Name.toHtmlEscaped()));
        link->adjustSize();
        connect(link, &QLabel::linkActivated, this,
                [this](const QString &index) { Q_EMIT attachmentClicked(index.toInt()); });
        FLinks.push_back(link);
        top += kRowStep;
    }
    plHeader->setFixedHeight(top - 4);
}

} // namespace ov
