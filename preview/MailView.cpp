#include "preview/MailView.h"

#include "foundation/Texts.h"

#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ov {

namespace {

// The English captions end in a space: the value follows on the same label.
constexpr BiText kSubject{"主  题：", "Subject: "};
constexpr BiText kDate{"时  间：", "Date: "};
constexpr BiText kTo{"收件人：", "To: "};
constexpr BiText kFrom{"发件人：", "From: "};
constexpr BiText kCc{"抄  送：", "CC: "};
constexpr BiText kAttachment{"附件：", "Attachment: "};

constexpr int kRowTop = 8;
constexpr int kRowStep = 24;
constexpr int kLabelLeft = 12;
constexpr int kLinkLeft = 60;
// Between the attachment caption and its links where the caption reaches past kLinkLeft.
constexpr int kLinkGap = 6;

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
    // that the mail was read, or show what is not the message's. A refusal is an empty value,
    // not none: for none the document would read a local file by the name itself.
    const QVariant refused = QByteArray();
    if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return refused;
    if (name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) == 0) {
        const QString id = name.path();
        for (const TMailAttachment &a : FInline)
            if (a.ContentId == id)
                return a.Data;
        return refused;
    }
    const QUrl wanted = name.isRelative() && FBase.isValid() ? FBase.resolved(name) : name;
    for (const TMailAttachment &a : FInline)
        if (!a.ContentLocation.isEmpty() && (QUrl(a.ContentLocation) == wanted || a.ContentLocation == name.toString()))
            return a.Data;
    return refused;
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
    FHeaderLines.clear();
    wbBody->SetMessage(message);

    int top = kRowTop;
    const auto addLine = [&](const BiText &caption, const QString &value) {
        const QString line = Tr(caption, FHS_Language) + value;
        addRow(line, kLabelLeft, top);
        FHeaderLines << line;
        top += kRowStep;
    };
    if (!message.Subject.isEmpty())
        addLine(kSubject, message.Subject);
    addLine(kDate, message.DateTime.isValid()
                       ? message.DateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       : message.Date);
    const std::pair<BiText, QString> people[] = {{kTo, message.To}, {kFrom, message.From}, {kCc, message.Cc}};
    for (const auto &[caption, value] : people)
        if (!value.isEmpty())
            addLine(caption, value);

    // The links stand in one column, right of the caption however wide its language makes it.
    int linkLeft = kLinkLeft;
    QStringList names;
    for (qsizetype i = 0; i < message.Attachments.size(); ++i) {
        const TMailAttachment &a = message.Attachments[i];
        if (a.Inline)
            continue;
        if (names.isEmpty()) {
            const QLabel *caption = addRow(Tr(kAttachment, FHS_Language), kLabelLeft, top);
            linkLeft = std::max(kLinkLeft, caption->geometry().right() + 1 + kLinkGap);
        }
        names << a.Name;
        QLabel *link = addRow({}, linkLeft, top);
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
    if (!names.isEmpty())
        FHeaderLines << Tr(kAttachment, FHS_Language) + names.join(QStringLiteral(", "));
    plHeader->setFixedHeight(top - 4);
}

} // namespace ov
