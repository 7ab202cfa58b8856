#pragma once
// What every window of the shell shares: the platform services it is given, the message boxes
// (a seam, so that tests answer them), the window font per language, and running server work
// off the window's thread while the window shows that it waits.
#include "foundation/Helper.h"
#include "foundation/Texts.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QFutureWatcher>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <utility>

namespace ov {

class ClipboardAccess;
class SecretStore;
class ShellOpen;
class WebView;

// Message boxes of the windows.
class ShellPrompts {
public:
    enum Icon { Information, Error, Plain };
    virtual ~ShellPrompts() = default;
    virtual void show(QWidget *parent, Icon icon, const QString &caption, const QString &text) = 0;
    // Yes/no question; true for yes.
    virtual bool ask(QWidget *parent, const QString &caption, const QString &text) = 0;
};

// QMessageBox.
ShellPrompts &StandardPrompts();

// The platform services the windows use; all must be set (tests give fakes).
struct ShellServices {
    SecretStore *secrets = nullptr;
    ShellOpen *shellOpen = nullptr;
    ClipboardAccess *clipboard = nullptr;
    WebView *webView = nullptr;
    ShellPrompts *prompts = &StandardPrompts();
    QString programPath;   // this program's file, for autostart and shortcuts
};

// Chinese windows name "宋体", others "Tahoma", both 9 points; fontconfig stands in for a missing
// family.
QFont WindowFont(THS_Language language);

// Runs work on a worker thread; meanwhile the window is disabled under a wait cursor and events
// keep being handled, so nothing freezes. Returns the work's result.
template <class Work>
auto RunWaiting(QWidget *window, Work work) -> decltype(work())
{
    using Result = decltype(work());
    QPointer<QWidget> guard(window);
    const bool wasEnabled = window ? window->isEnabled() : true;
    if (window)
        window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(std::move(work)));
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    QApplication::restoreOverrideCursor();
    if (guard)
        guard->setEnabled(wasEnabled);
    return watcher.result();
}

// Runs work on a worker thread and hands its result to done on the receiver's thread, unless
// the receiver is gone by then.
template <class Work, class Done>
void RunInBackground(QObject *receiver, Work work, Done done)
{
    using Result = decltype(work());
    auto *watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)]() mutable {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// A label that reports a click of the left button released over it (a link in the windows).
class ClickableLabel : public QLabel {
public:
    ClickableLabel(const QString &text, QWidget *parent, std::function<void()> onClick)
        : QLabel(text, parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace ov
