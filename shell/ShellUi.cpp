/*
 * Provides the message-box implementation of ShellPrompts, the window font per language, and
 * WindowWait. WindowWait disables a window's child widgets except those it must keep, shows a busy
 * cursor and a line of text at the bottom left, and undoes all of this once in end(). cancel()
 * raises its cancelled flag before ending.
 */
#include "shell/ShellUi.h"

#include <QMessageBox>
#include <algorithm>

namespace ov {

namespace {

class MessageBoxPrompts : public ShellPrompts {
public:
    void show(QWidget *parent, Icon icon, const QString &caption, const QString &text) override
    {
        // Error maps to Critical, Information to Information, and Plain to no icon.
        QMessageBox box(icon == Error         ? QMessageBox::Critical
                        : icon == Information ? QMessageBox::Information
                                              : QMessageBox::NoIcon,
                        caption, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool ask(QWidget *parent, const QString &caption, const QString &text) override
    {
        // No is the default button, so any answer except an explicit Yes returns false.
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};

} // namespace

ShellPrompts &StandardPrompts()
{
    // A single instance is created on first use and shared by every ShellServices that keeps the
    // default.
    static MessageBoxPrompts prompts;
    return prompts;
}

QFont WindowFont(THS_Language language)
{
    QFont f(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"));
    f.setPointSize(9);
    return f;
}

WindowWait::WindowWait(QWidget *window, const QString &what, const QList<QWidget *> &stayEnabled)
    : QObject(window), m_window(window)
{
    // With no window, nothing is disabled and no line is shown.
    if (!window)
        return;
    disableAllBut(window, stayEnabled);
    window->setCursor(Qt::BusyCursor);
    auto *line = new QLabel(what, window);
    line->setObjectName(QStringLiteral("waitingLine"));
    line->setAutoFillBackground(true);
    line->setContentsMargins(6, 2, 6, 2);
    line->adjustSize();
    // The label is sized first, so its height is known before it is placed 4 px from the left and
    // bottom edges; in a 189 px window a 22 px line sits at y 163.
    line->move(4, window->height() - line->height() - 4);
    line->show();
    line->raise();
    m_line = line;
}

void WindowWait::disableAllBut(QWidget *parent, const QList<QWidget *> &stayEnabled)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // Widgets that are already disabled are skipped, so end() never enables something that was
        // disabled before the wait.
        if (!w || w->isWindow() || stayEnabled.contains(w) || !w->isEnabled())
            continue;
        const bool holdsOneToKeep = std::any_of(stayEnabled.begin(), stayEnabled.end(),
                                                [w](QWidget *keep) { return keep && w->isAncestorOf(keep); });
        // Disabling a parent would also disable a kept widget inside it, so such a parent stays
        // enabled and its children are handled one level down.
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
    // end() may be reached twice, once from cancel() and once when the work finishes; only the
    // first call restores anything.
    if (m_ended)
        return;
    m_ended = true;
    // Guarded pointers skip widgets deleted during the wait.
    for (const QPointer<QWidget> &w : std::as_const(m_disabled))
        if (w)
            w->setEnabled(true);
    m_disabled.clear();
    delete m_line.data();
    if (m_window)
        m_window->unsetCursor();
    // Deferred deletion clears the dialogs' QPointer m_wait, which is how Waiting() turns false.
    deleteLater();
}

void WindowWait::cancel()
{
    m_cancelled->store(true);
    end();
}

} // namespace ov
