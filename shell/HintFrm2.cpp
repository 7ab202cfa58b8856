/*
 * Keeps the process's one hint window behind a guarded pointer and builds it as a fixed-size white
 * dialog with two icons at the same spot and a read-only text field. Each text that is set picks
 * which icon shows and records the time. A one-second timer hides the window once
 * HintCore::Expired finds that time old enough. Which icon is showing is how ShowsError tells an
 * error from a hint.
 */
#include "shell/HintFrm2.h"

#include "shell/NoticeCore.h"
#include "uikit/UiKit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QTimer>

namespace ov {

namespace {
// QPointer clears itself when the window is destroyed, so HintFrm2() returns null then.
QPointer<THintFrm2> g_hint;
}

THintFrm2 *HintFrm2()
{
    return g_hint.data();
}

void SetHintFrm2(THintFrm2 *window)
{
    g_hint = window;
}

THintFrm2::THintFrm2(THS_Language language, QWidget *parent) : QWidget(parent, Qt::Dialog)
{
    setWindowTitle(QStringLiteral("HintFrm"));
    setFont(WindowFont(language));
    setFixedSize(484, 212);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    const int icon = 48;
    // Both icons share one place and only one is shown, so a new window starts in the information
    // state and ShowsError is false.
    Image1 = new QLabel(this);
    Image1->setGeometry(24, 30, icon, icon);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(icon, icon));
    Image2 = new QLabel(this);
    Image2->setGeometry(24, 30, icon, icon);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(icon, icon));
    Image1->hide();

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(90, 30, 370, 160);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    QFont memoFont(QStringLiteral("宋体"));
    memoFont.setPixelSize(14);
    Memo1->setFont(memoFont);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &THintFrm2::Timer1Timer);
    // The timer runs from construction on, but it only acts while the window is visible.
    Timer1->start();
}

void THintFrm2::SetHintStr(const QString &text)
{
    setText(text, false);
}

void THintFrm2::SetErrorStr(const QString &text)
{
    setText(text, true);
}

QString THintFrm2::Text() const
{
    return Memo1->toPlainText();
}

bool THintFrm2::ShowsError() const
{
    // isHidden, unlike isVisible, ignores whether the window itself is shown, so the answer holds
    // while the window is hidden.
    return !Image1->isHidden();
}

void THintFrm2::setText(const QString &text, bool error)
{
    Memo1->setPlainText(text);
    Image1->setVisible(error);
    Image2->setVisible(!error);
    // Every new text restarts the countdown, so a hint set just before expiry stays up for the
    // full time again.
    FLastTime = DateTime::now();
}

void THintFrm2::Timer1Timer()
{
    if (isVisible() && HintCore::Expired(FLastTime, DateTime::now()))
        hide();
}

} // namespace ov
