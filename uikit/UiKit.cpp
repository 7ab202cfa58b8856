/*
 * Implements the shell's shared window helpers: a QMessageBox-based prompt object reached through
 * StandardPrompts, browser opening that falls back to a copyable message, placement of windows
 * over the visible main window, the per-language window font, and WindowWait. A WindowWait
 * disables its window's controls when it is built and adds a waiting label, and optionally a
 * Cancel button. end() re-enables exactly the widgets it disabled and deletes itself later.
 * cancel() sets the shared token before ending, and destroying a wait that has not ended also sets
 * it.
 */
#include "uikit/UiKit.h"

#include "platform/ShellOpen.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace ov {

namespace {

// Keeps weak pointers to the boxes opened by show(), so a repeated identical message raises the
// open box instead of stacking another; boxes from ask and choose are not tracked.
class MessageBoxPrompts : public ShellPrompts {
public:
    void show(QWidget *parent, Icon icon, const QString &caption, const QString &text) override
    {
        // Several requests of one click that meet the same failure (a server gone away) say it once.
        m_open.removeAll(nullptr);
        for (const QPointer<QMessageBox> &open : std::as_const(m_open))
            if (open->isVisible() && open->text() == text && open->windowTitle() == caption) {
                open->raise();
                return;
            }
        // A window of its own, placed over the parent: the message stays when the window that
        // shows it closes right after (a dialog that reports and ends).
        auto *box = new QMessageBox(icon == Error         ? QMessageBox::Critical
                                    : icon == Information ? QMessageBox::Information
                                                          : QMessageBox::NoIcon,
                                    caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Texts may carry an address or a reason worth copying.
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The box has no parent, so it is centred by hand on the parent's top-level frame; with no
        // parent, or a hidden window, the window system places it.
        if (parent && parent->window()->isVisible()) {
            // adjustSize first so rect() has its final size; the window centre minus the box's own
            // centre gives the box's top-left corner.
            box->adjustSize();
            box->move(parent->window()->frameGeometry().center() - box->rect().center());
        }
        box->show();
        box->raise();
        box->activateWindow();
        m_open.append(box);
    }

    void ask(QWidget *parent, const QString &caption, const QString &text,
             std::function<void(bool yes)> answered) override
    {
        // Parented and opened window-modal with open(), unlike show(); No is the default button,
        // so Enter answers no.
        auto *box = new QMessageBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The box is the context object, so the handler goes with the box; any close other than
        // the Yes button gives false.
        QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
            if (answered)
                answered(box->clickedButton() == box->button(QMessageBox::Yes));
        });
        box->open();
    }

    void choose(QWidget *parent, const QString &caption, const UserQuestion &question, THS_Language language,
                std::function<void(UserAnswer)> answered) override
    {
        auto *box = new QMessageBox(QMessageBox::Question, caption, question.text, QMessageBox::NoButton, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        const bool chinese = IsChinese(language);
        // A conflict question relabels yes/no as Replace/Skip, but the roles stay Yes and No.
        QAbstractButton *yes =
            box->addButton(question.isConflict() ? (chinese ? QStringLiteral("替换") : QStringLiteral("Replace"))
                                                 : (chinese ? QStringLiteral("是") : QStringLiteral("Yes")),
                           QMessageBox::YesRole);
        QAbstractButton *both = question.offersKeepBoth
                                    ? box->addButton(chinese ? QStringLiteral("保留两者") : QStringLiteral("Keep both"),
                                                     QMessageBox::AcceptRole)
                                    : nullptr;
        QPushButton *no =
            box->addButton(question.isConflict() ? (chinese ? QStringLiteral("跳过") : QStringLiteral("Skip"))
                                                 : (chinese ? QStringLiteral("否") : QStringLiteral("No")),
                           QMessageBox::NoRole);
        // No is both default and escape button, so Enter and Escape both skip.
        box->setDefaultButton(no);
        box->setEscapeButton(no);
        if (question.offersAll)
            box->setCheckBox(
                new QCheckBox(chinese ? QStringLiteral("全部应用此选择") : QStringLiteral("Apply to all"), box));
        // yes and both are children of box, so the raw pointers live as long as this handler.
        QObject::connect(box, &QMessageBox::finished, box, [box, yes, both, answered = std::move(answered)](int) {
            if (!answered)
                return;
            const bool toAll = box->checkBox() && box->checkBox()->isChecked();
            QAbstractButton *clicked = box->clickedButton();
            // toAll && clicked drops apply-to-all for "no" when clickedButton() is null; a ticked
            // box that reports no button gives UserAnswer::no(false).
            answered(clicked == yes            ? UserAnswer::yes(toAll)
                     : both && clicked == both ? UserAnswer::keepBoth(toAll)
                                               : UserAnswer::no(toAll && clicked));
        });
        box->open();
    }

private:
    // Entries become null as their boxes close and are removed on the next show().
    QList<QPointer<QMessageBox>> m_open;
};

} // namespace

ShellPrompts &StandardPrompts()
{
    // One instance, built on first call and kept to program exit; ShellServices uses it as its
    // default prompts.
    static MessageBoxPrompts prompts;
    return prompts;
}

QString NoBrowserText(THS_Language language, const QString &url)
{
    return IsChinese(language)
               ? QStringLiteral("无法启动浏览器（可能没有安装）。请复制下面的地址，在浏览器中打开：\n%1").arg(url)
               : QStringLiteral(
                     "No web browser could be started (none may be installed). Copy this address into a browser:\n%1")
                     .arg(url);
}

bool OpenInBrowser(QWidget *parent, ShellServices &services, THS_Language language, const QString &url)
{
    // A null shellOpen is treated like a failed openUrl: the user gets the address in an error
    // box.
    if (services.shellOpen && services.shellOpen->openUrl(url))
        return true;
    services.prompts->show(parent, ShellPrompts::Error,
                           IsChinese(language) ? QStringLiteral("提示") : QStringLiteral("Hint"),
                           NoBrowserText(language, url));
    return false;
}

QWidget *VisibleMainWindow()
{
    // The first top-level widget with the main window's object name that is shown and not
    // minimized.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == MainWindowObjectName() && w->isVisible() && !w->isMinimized())
            return w;
    return nullptr;
}

void CentreOnOwner(QWidget *window)
{
    // Set on the window itself: the window system takes a window's icon when the window is made.
    if (!QApplication::windowIcon().isNull())
        window->setWindowIcon(QApplication::windowIcon());
    const QWidget *owner = VisibleMainWindow();
    // With no main window shown, the primary screen; if even that is null, the window is left as
    // it is.
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // boundedTo shrinks a window larger than the available area, so the clamp ranges below are
    // never empty.
    QRect rect(QPoint(), window->size().boundedTo(area.size()));
    rect.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    // A main window partly off the screen does not take its windows with it.
    rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() + 1 - rect.width()));
    rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() + 1 - rect.height()));
    window->setGeometry(rect);
}

QFont WindowFont(THS_Language language)
{
    QFont f(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"));
    f.setPointSize(9);
    return f;
}

// Parented to the window, so Qt deletes the wait with the window and the destructor then cancels
// the token. A null window disables nothing and shows no line.
WindowWait::WindowWait(QWidget *window, const QString &what, const QList<QWidget *> &stayEnabled)
    : QObject(window), m_window(window)
{
    if (!window)
        return;
    disableAllBut(window, stayEnabled);
    window->setCursor(Qt::BusyCursor);
    auto *line = new QLabel(what, window);
    line->setObjectName(QStringLiteral("waitingLine"));
    line->setAutoFillBackground(true);
    line->setContentsMargins(6, 2, 6, 2);
    line->adjustSize();
    // Placed once, 4 px from the bottom-left corner; it does not follow later resizes.
    line->move(4, window->height() - line->height() - 4);
    line->show();
    line->raise();
    m_line = line;
}

WindowWait::~WindowWait()
{
    // Reached without end() when the window is deleted, or when the wait is deleted directly;
    // setting the token lets the worker's exchanges stop. After end(), deleteLater leaves the
    // token untouched.
    if (!m_ended)
        m_cancelled->cancel();
}

// Depth-first: a child that holds a widget to keep is descended into instead of disabled, since a
// disabled parent disables all its descendants. Child windows and widgets that are already
// disabled are skipped and not recorded, so end() enables only what the wait disabled.
void WindowWait::disableAllBut(QWidget *parent, const QList<QWidget *> &stayEnabled)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || stayEnabled.contains(w) || !w->isEnabled())
            continue;
        const bool holdsOneToKeep = std::any_of(stayEnabled.begin(), stayEnabled.end(),
                                                [w](QWidget *keep) { return keep && w->isAncestorOf(keep); });
        if (holdsOneToKeep) {
            disableAllBut(w, stayEnabled);
        } else {
            w->setEnabled(false);
            m_disabled.append(w);
        }
    }
}

void WindowWait::end()
{
    // Makes end() idempotent; RunWaiting reads m_ended to drop a late result.
    if (m_ended)
        return;
    m_ended = true;
    for (const QPointer<QWidget> &w : std::as_const(m_disabled))
        if (w)
            w->setEnabled(true);
    m_disabled.clear();
    // The QPointers are null if the window already deleted these widgets, and deleting null does
    // nothing.
    delete m_line.data();
    delete m_cancelButton.data();
    if (m_window)
        m_window->unsetCursor();
    // Deferred because end() runs inside slots whose context is this wait (the watcher's finished
    // handler, the Cancel click), and the watcher is its child.
    deleteLater();
}

void WindowWait::offerCancel(const QString &text, std::function<void()> cancelled)
{
    // At most one Cancel button, and none without a window or once the wait has ended.
    if (!m_window || m_ended || m_cancelButton)
        return;
    auto *button = new QPushButton(text, m_window);
    button->setObjectName(QStringLiteral("waitingCancel"));
    button->adjustSize();
    // Just right of the waiting line, or at the left edge when there is no line.
    const int x = m_line ? m_line->geometry().right() + 6 : 4;
    button->move(x, m_window->height() - button->height() - 4);
    // cancel() runs first, so the window is usable again before the caller's callback runs; the
    // wait as context drops the handler if the wait is deleted.
    QObject::connect(button, &QPushButton::clicked, this, [this, cancelled = std::move(cancelled)] {
        cancel();
        if (cancelled)
            cancelled();
    });
    button->show();
    button->raise();
    m_cancelButton = button;
}

void WindowWait::cancel()
{
    // The token is set before end() marks the wait ended, so the worker can stop and RunWaiting's
    // handler drops the result.
    m_cancelled->cancel();
    end();
}

} // namespace ov
