// The mail view offscreen: the header rows and their places, the attachment links, and a body
// that takes nothing from outside the message.
#include "preview/MailView.h"
#include "tests/support/QtTestMain.h"
#include "uikit/UiKit.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>

#include <algorithm>
#include <utility>

using namespace ov;

namespace {

// An HTML body pointing at a remote image, a local file, and a cid: image held in the message. A
// date that does not parse. An attachment name holding markup that must show as literal
// characters. A text/plain part with a name, which becomes an attachment.
const QByteArray kMessage = "From: =?utf-8?B?5byg5LiJ?= <zhang@example.com>\r\n"
                            "To: bob@example.com\r\n"
                            "Subject: plans\r\n"
                            "Date: garbled\r\n"
                            "Content-Type: multipart/mixed; boundary=m\r\n"
                            "\r\n"
                            "--m\r\n"
                            "Content-Type: text/html; charset=utf-8\r\n"
                            "\r\n"
                            "<p>see <img src=\"http://tracker.example.com/t.gif\"><img src=\"file:///etc/hostname\">"
                            "<img src=\"cid:logo@x\"> <a href=\"https://example.com/\">site</a></p>\r\n"
                            "--m\r\n"
                            "Content-Type: image/png\r\n"
                            "Content-ID: <logo@x>\r\n"
                            "\r\n"
                            "PNGDATA\r\n"
                            "--m\r\n"
                            "Content-Type: application/pdf; name=\"<i>plan.pdf\"\r\n"
                            "Content-Disposition: attachment\r\n"
                            "\r\n"
                            "%PDF\r\n"
                            "--m\r\n"
                            "Content-Type: text/plain; name=notes.txt\r\n"
                            "\r\n"
                            "notes\r\n"
                            "--m--\r\n";

// A saved web page: the HTML part declares its charset in a quoted-printable meta tag split by
// soft line breaks, and its images are matched to parts by Content-Location.
const QByteArray kWebArchive = "From: <Saved by a browser>\r\n"
                               "Subject: page\r\n"
                               "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----=_b\"\r\n"
                               "\r\n"
                               "------=_b\r\n"
                               "Content-Type: text/html\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n"
                               "Content-Location: http://site.example/docs/page.html\r\n"
                               "\r\n"
                               "<html><head><meta http-equiv=3D\"Content-Type\" content=3D\"text/html; =\r\n"
                               "charset=3Dgb2312\"></head><body>=C4=E3=BA=C3<img src=3D\"img/a.png\">=\r\n"
                               "<img src=3D\"http://other.example/b.png\"></body></html>\r\n"
                               "------=_b\r\n"
                               "Content-Type: image/png\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Location: http://site.example/docs/img/a.png\r\n"
                               "\r\n"
                               "QVBORw==\r\n"
                               "------=_b--\r\n";

} // namespace

class MailViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void headerRowsAndAttachmentLinks();
    void headerReadsInEachLanguage_data();
    void headerReadsInEachLanguage();
    void bodyTakesOnlyTheMessagesOwnParts();
    void plainTextBody();
    void webArchiveTakesItsPartsByAddress();
};

void MailViewTest::headerRowsAndAttachmentLinks()
{
    TMailView view(HSL_CN);
    view.resize(600, 400);
    view.SetMessage(ParseMailMessage(kMessage));
    view.show();
    // QLabel children come back in creation order; sorting by (y, x) reads them top to bottom,
    // then left to right.
    QList<QLabel *> rows = view.HeaderPanel()->findChildren<QLabel *>();
    std::sort(rows.begin(), rows.end(),
              [](QLabel *a, QLabel *b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    struct Row {
        int x, y;
        QString text;
    };
    // No CC row; an unreadable date as it stands; the inline image is no attachment.
    const QList<Row> expected{
        {12, 8, QStringLiteral("主  题：plans")},
        {12, 32, QStringLiteral("时  间：garbled")},
        {12, 56, QStringLiteral("收件人：bob@example.com")},
        {12, 80, QStringLiteral("发件人：张三 <zhang@example.com>")},
        {12, 104, QStringLiteral("附件：")},
        {60, 104, QStringLiteral("<i>plan.pdf")},
        {60, 128, QStringLiteral("notes.txt")},
    };
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->pos(), QPoint(expected[i].x, expected[i].y));
        QTextDocument shown;
        shown.setHtml(rows[i]->text());
        // A rich-text label is compared by the text it shows, so "<i>plan.pdf" proves the markup
        // was escaped rather than rendered as italics.
        const QString text = rows[i]->textFormat() == Qt::RichText ? shown.toPlainText() : rows[i]->text();
        QCOMPARE(text, expected[i].text);
    }
    // The same rule as in plainTextBody: 8 + 24 × 6 − 4 = 148 for six lines, the last being the
    // second attachment link.
    QCOMPARE(view.HeaderPanel()->height(), 148);

    QSignalSpy clicked(&view, &TMailView::attachmentClicked);
    // Only the two listed attachments get links; the cid-referenced image is not listed.
    QCOMPARE(view.AttachmentLinks().size(), 2);
    // The link text "2" is passed on as the attachmentClicked argument.
    Q_EMIT view.AttachmentLinks()[1]->linkActivated(QStringLiteral("2"));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked[0][0].toInt(), 2);
}

void MailViewTest::headerReadsInEachLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("lines");
    // Attachment names are joined with ", " after the caption, within one header line.
    QTest::newRow("en") << int(HSL_ENG)
                        << QStringList{QStringLiteral("Subject: plans"), QStringLiteral("Date: garbled"),
                                       QStringLiteral("To: bob@example.com"),
                                       QStringLiteral("From: 张三 <zhang@example.com>"),
                                       QStringLiteral("Attachment: <i>plan.pdf, notes.txt")};
    QTest::newRow("zh") << int(HSL_CN)
                        << QStringList{QStringLiteral("主  题：plans"), QStringLiteral("时  间：garbled"),
                                       QStringLiteral("收件人：bob@example.com"),
                                       QStringLiteral("发件人：张三 <zhang@example.com>"),
                                       QStringLiteral("附件：<i>plan.pdf, notes.txt")};
}

// Each caption in the window's language with its value set apart, and the attachment links clear
// of their caption however wide the language makes it.
void MailViewTest::headerReadsInEachLanguage()
{
    QFETCH(int, language);
    QFETCH(QStringList, lines);
    QWidget window;
    // The window's font for the language makes caption widths match what a real window draws.
    window.setFont(WindowFont(THS_Language(language)));
    auto *view = new TMailView(THS_Language(language), &window);
    window.resize(600, 400);
    view->resize(600, 400);
    view->SetMessage(ParseMailMessage(kMessage));
    window.show();
    QCOMPARE(view->HeaderLines(), lines);

    QLabel *caption = nullptr;
    // The caption is the label whose text is the last line up to its first "<", e.g. "Attachment:
    // " with its trailing blank, or "附件：".
    for (QLabel *label : view->HeaderPanel()->findChildren<QLabel *>())
        if (label->text() == lines.last().left(lines.last().indexOf(QLatin1Char('<'))))
            caption = label;
    QVERIFY(caption);
    QCOMPARE(view->AttachmentLinks().size(), 2);
    for (QLabel *link : view->AttachmentLinks()) {
        // All links line up on the first link's x.
        QCOMPARE(link->x(), view->AttachmentLinks().first()->x());
        // The caption's drawn text ends left of the link.
        const int drawn = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
        QVERIFY2(drawn < link->x(), qPrintable(QStringLiteral("%1 >= %2").arg(drawn).arg(link->x())));
        QVERIFY(!caption->geometry().intersects(link->geometry()));
        QVERIFY(link->geometry().right() < view->HeaderPanel()->width());
    }
}

void MailViewTest::bodyTakesOnlyTheMessagesOwnParts()
{
    TMailView view(HSL_ENG);
    const TMailMessage message = ParseMailMessage(kMessage);
    view.SetMessage(message);
    TMailBodyBrowser *body = view.Body();
    QVERIFY(body->toPlainText().contains(QLatin1String("see")));
    // The cid: URL resolves to the part's bytes, "PNGDATA" without the line end.
    QCOMPARE(body->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("cid:logo@x"))).toByteArray(),
             QByteArray("PNGDATA"));
    // Remote, file, unknown cid and relative addresses must all come back empty.
    for (const char *url : {"http://tracker.example.com/t.gif", "file:///etc/hostname", "cid:other@x", "t.gif"}) {
        QVERIFY2(body->loadResource(QTextDocument::ImageResource, QUrl(QLatin1String(url))).toByteArray().isEmpty(),
                 url);
        // Nor does the document the body draws from find it by itself.
        const QVariant drawn = body->document()->resource(QTextDocument::ImageResource, QUrl(QLatin1String(url)));
        // The document is checked as well, since a QTextDocument can hold or load resources apart
        // from the browser's loadResource.
        QVERIFY2(drawn.toByteArray().isEmpty() && drawn.value<QImage>().isNull(), url);
    }
    // With both off, clicking a link cannot navigate the body or open an outside program.
    QVERIFY(!body->openLinks());
    QVERIFY(!body->openExternalLinks());
}

void MailViewTest::plainTextBody()
{
    TMailView view(HSL_ENG);
    view.SetMessage(ParseMailMessage("Subject: x\r\nCc: c@example.com\r\n\r\n<b>not markup</b>\r\n"));
    // A plain-text body shows tags as literal text.
    QVERIFY(view.Body()->toPlainText().startsWith(QStringLiteral("<b>not markup</b>")));
    QVERIFY(view.AttachmentLinks().isEmpty());
    // Three header lines (8 + 24 × 3 − 4 = 76) and no attachment lines.
    QCOMPARE(view.HeaderPanel()->height(), 8 + 24 * 3 - 4);
}

void MailViewTest::webArchiveTakesItsPartsByAddress()
{
    TMailBodyBrowser body;
    body.SetMessage(ParseMailMessage(kWebArchive));
    QVERIFY(body.toPlainText().contains(QStringLiteral("你好")));
    const auto image = [&](const char *url) {
        return body.loadResource(QTextDocument::ImageResource, QUrl(QLatin1String(url))).toByteArray();
    };
    QCOMPARE(image("img/a.png"), QByteArray("APNG"));
    QCOMPARE(image("http://site.example/docs/img/a.png"), QByteArray("APNG"));
    QVERIFY(image("http://other.example/b.png").isEmpty());
    QVERIFY(image("../img/a.png").isEmpty());
}

int main(int argc, char **argv)
{
    return RunQtTests<MailViewTest>(argc, argv);
}

#include "MailViewTest.moc"
