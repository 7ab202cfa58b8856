#pragma once
// What the mail preview shows of a message: a header panel (subject, date, recipients, sender,
// copies and the attachment links) above the body. The body never loads anything from outside the message:
// no network, no local files; only the message's own inline parts. Attachments are offered as
// links and never opened here: a click is reported to the window, which decides.
#include "foundation/Helper.h"
#include "preview/MailMessage.h"

#include <QList>
#include <QStringList>
#include <QTextBrowser>
#include <QWidget>

class QLabel;

namespace ov {

// The body: HTML or plain text, with images and style sheets only from the message's own parts
// (by "cid:" or, for a saved web page, by their address). Alone it shows a web archive.
class TMailBodyBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TMailBodyBrowser(QWidget *parent = nullptr);
    void SetMessage(const TMailMessage &message);
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QList<TMailAttachment> FInline;
    QUrl FBase;
};

class TMailView : public QWidget {
    Q_OBJECT
public:
    TMailView(THS_Language language, QWidget *parent = nullptr);
    void SetMessage(const TMailMessage &message);

    QWidget *HeaderPanel() const { return plHeader; }
    TMailBodyBrowser *Body() const { return wbBody; }
    // The links of the listed attachments, in the order of the message.
    const QList<QLabel *> &AttachmentLinks() const { return FLinks; }
    // The header as lines of text (the attachments' names on one line), for a print.
    const QStringList &HeaderLines() const { return FHeaderLines; }

Q_SIGNALS:
    // index into the message's Attachments.
    void attachmentClicked(int index);
    // A link in the body; nothing follows it unless the window does.
    void linkClicked(const QUrl &url);

private:
    QLabel *addRow(const QString &text, int left, int top);

    THS_Language FHS_Language;
    QWidget *plHeader;
    TMailBodyBrowser *wbBody;
    QList<QLabel *> FRows;
    QList<QLabel *> FLinks;
    QStringList FHeaderLines;
};

} // namespace ov
