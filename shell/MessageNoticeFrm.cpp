/*
 * Builds the unread-messages notice as a child widget of the main window's work area: a link
 * label, three snooze radio buttons and a Close button inside a group box. Its texts come from a
 * two-row table chosen by the language. A 500 ms timer compares the creation time with the clock
 * through MessageNoticeCore::Expired and closes the widget, which deletes itself on close. Close
 * posts the chosen snooze to FMainFrmHandle. The link opens the server's document page, or shows
 * the page's address when no browser opens.
 */
#include "shell/MessageNoticeFrm.h"

#include "foundation/ClientMessage.h"
#include "platform/ShellOpen.h"
#include "shell/NoticeCore.h"
#include "uikit/UiKit.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ov {

namespace {

// Holds one language's fixed texts; the rows of kTexts are indexed by TextColumn(language).
struct Texts {
    const char *caption;
    const char *label;
    const char *hour;
    const char *day;
    const char *week;
    const char *close;
};

constexpr Texts kTexts[2] = {
    {"系统消息提醒", "您有文档消息未处理，请点击查看！", "一小时内不提醒", "一天内不提醒", "一周内不提醒", "关闭"},
    {"System message alerts", "You have some messages, please click to view!", "Not remind me within one hour",
     "Not remind me today", "Not remind me for one week", "Close"},
};

} // namespace

TMessageNoticeFrm::TMessageNoticeFrm(THS_Language language, const QString &serverUrl, ShellOpen &shell, QWidget *parent)
    : QWidget(parent), FLanguage(language), FServerUrl(serverUrl), FShell(shell)
{
    const Texts &t = kTexts[TextColumn(language)];
    // The widget is deleted on close, so a holder must not keep a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(language));
    resize(354, 201);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    GroupBox1 = new QGroupBox(QString::fromUtf8(t.caption), this);
    // Clicking the label runs Label1Click; the underline and the navy colour set below make it
    // look like a link.
    Label1 = new ClickableLabel(QString::fromUtf8(t.label), GroupBox1, [this] { Label1Click(); });
    QFont link = Label1->font();
    link.setUnderline(true);
    Label1->setFont(link);
    Label1->setWordWrap(true);
    QPalette lp = Label1->palette();
    lp.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    Label1->setPalette(lp);
    rbHour = new QRadioButton(QString::fromUtf8(t.hour), GroupBox1);
    rbDay = new QRadioButton(QString::fromUtf8(t.day), GroupBox1);
    rbWeek = new QRadioButton(QString::fromUtf8(t.week), GroupBox1);
    Button1 = new QPushButton(QString::fromUtf8(t.close), GroupBox1);
    connect(Button1, &QPushButton::clicked, this, &TMessageNoticeFrm::Button1Click);

    auto *inner = new QVBoxLayout(GroupBox1);
    inner->addWidget(Label1);
    inner->addSpacing(4);
    inner->addWidget(rbHour);
    inner->addWidget(rbDay);
    inner->addWidget(rbWeek);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    inner->addLayout(buttons);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->addWidget(GroupBox1);

    // The creation time from which the timer measures the 30-second lifetime.
    FDt = DateTime::now();
    Timer2 = new QTimer(this);
    Timer2->setInterval(500);
    connect(Timer2, &QTimer::timeout, this, &TMessageNoticeFrm::Timer2Timer);
    Timer2->start();
}

void TMessageNoticeFrm::paintEvent(QPaintEvent *e)
{
    QWidget::paintEvent(e);
    // Borderless inside the work area: a thin frame sets it off from the page behind it.
    QPainter p(this);
    p.setPen(QColor(0xC8, 0xC8, 0xC8));
    // The frame is drawn after the base paint and one pixel inside the right and bottom edges, so
    // it stays within the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TMessageNoticeFrm::Timer2Timer()
{
    if (MessageNoticeCore::Expired(FDt, DateTime::now()))
        close();
}

void TMessageNoticeFrm::Button1Click()
{
    // The first checked button wins. With none checked the choice is 0 and no message is posted.
    const int choice = MessageNoticeCore::SnoozeChoice(rbHour->isChecked(), rbDay->isChecked(), rbWeek->isChecked());
    if (choice != 0)
        PostClientMessage(FMainFrmHandle.data(), UM_SetMsgType, 0, choice);
    close();
}

void TMessageNoticeFrm::Label1Click()
{
    const QString url = FServerUrl + QStringLiteral("/doc");
    // After a successful open, the notice is left to close on its own timer.
    if (FShell.openUrl(url))
        return;
    // Without a browser the notice shows the address to copy.
    Timer2->stop();
    // The timer is stopped first so the notice stays up while the address is copied, and
    // selectable text lets the mouse mark it.
    Label1->setText(NoBrowserText(FLanguage, url));
    Label1->setWordWrap(true);
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace ov
