#pragma once
// What every window of the shell shares: the platform services it is given, the message boxes
// (a seam, so that tests answer them), the window font per language, and running server work
// off the window's thread while the window shows that it waits.
#include "foundation/Helper.h"
#include "foundation/Questions.h"
#include "foundation/Texts.h"
#include "platform/CancelToken.h"

#include <QApplication>
#include <QFont>
#include <QFutureWatcher>
#include <QLabel>
#include <QList>
#include <QMouseEvent>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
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
    // Shows the message and returns at once; the box stays until the user closes it.
    virtual void show(QWidget *parent, Icon icon, const QString &caption, const QString &text) = 0;
    // Asks yes or no and returns at once; answered runs later with true for yes (false for no or
    // a closed box), on the window's thread. Never when parent is gone by then.
    virtual void ask(QWidget *parent, const QString &caption, const QString &text,
                     std::function<void(bool yes)> answered) = 0;
    // Puts a job's question: yes and no, with "keep both" and "apply to all" where the question
    // offers them. Returns at once; answered runs later on the window's thread ("no" for a
    // closed box), never when parent is gone by then.
    virtual void choose(QWidget *parent, const QString &caption, const UserQuestion &question, THS_Language language,
                        std::function<void(UserAnswer)> answered)
    {
        (void)language;
        ask(parent, caption, question.text,
            [answered = std::move(answered)](bool yes) { answered(yes ? UserAnswer::yes() : UserAnswer::no()); });
    }
};

// QMessageBox.
ShellPrompts &StandardPrompts();

// The platform services the windows use; all must be set (tests give fakes).
struct ShellServices {
    SecretStore *secrets = nullptr;
    ShellOpen *shellOpen = nullptr;
    ClipboardAccess *clipboard = nullptr;
    WebView *webView = nullptr;
    // Makes a web view of its own for a window that shows a page (the view goes with the
    // window); unset: the windows use webView.
    std::function<std::unique_ptr<WebView>()> newWebView;
    ShellPrompts *prompts = &StandardPrompts();
    QString programPath; // this program's file, for autostart and shortcuts
};

// Said when no browser could be started for a web address; the address is there to copy.
QString NoBrowserText(THS_Language language, const QString &url);
// Opens url in the user's browser; without one, tells the user with the address to copy.
bool OpenInBrowser(QWidget *parent, ShellServices &services, THS_Language language, const QString &url);

// The main window's object name (it is found by it).
inline QString MainWindowObjectName()
{
    return QStringLiteral("TORVAClientFrm");
}
// The main window while it is shown; nullptr when it is hidden or there is none.
QWidget *VisibleMainWindow();
// Windows without a parent (or whose parent is hidden) appear centred on the main window while it
// is shown, else in the middle of the screen, kept on the screen, and carry the client's icon.
void CentreOnOwner(QWidget *window);

// Chinese windows name "宋体", others "Tahoma", both 9 points; fontconfig stands in for a missing
// family.
QFont WindowFont(THS_Language language);

// Set once a window stopped waiting for the work (see WindowWait::cancel). Work hands it to its
// server clients (their Cancel), so that a stopped wait also ends the exchange on the worker.
using WaitCancelled = std::shared_ptr<CancelToken>;

// One wait of a window for work on a worker thread. While it lasts the window's controls are
// disabled, except those that must stay usable (its Cancel), and a line in the window says what
// it waits for; the event loop runs on and a modal window stays modal. cancel() ends the wait at
// once: the window is usable again, the work's late result is dropped, and the work's exchanges
// that share the wait's token end too. The wait belongs to the window: closing the window ends it
// too.
class WindowWait : public QObject {
public:
    // The wait is the window's child: it goes with the window.
    WindowWait(QWidget *window, const QString &what, const QList<QWidget *> &stayEnabled);
    // A wait that goes with its window stops the work's exchanges too.
    ~WindowWait() override;

    // Ends the wait now; its result will not be delivered.
    void cancel();
    // Set once the wait was cancelled: work gives it to its clients and may skip what is left.
    WaitCancelled cancelledFlag() const { return m_cancelled; }
    bool ended() const { return m_ended; }
    // Gives the window back (controls enabled, the waiting line gone); the wait deletes itself later.
    void end();
    // For a window whose own controls offer no Cancel: a Cancel button beside the waiting line
    // (object name "waitingCancel") that cancels the wait and then calls cancelled.
    void offerCancel(const QString &text, std::function<void()> cancelled);

private:
    void disableAllBut(QWidget *parent, const QList<QWidget *> &stayEnabled);

    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_disabled;
    QPointer<QLabel> m_line;
    QPointer<QWidget> m_cancelButton;
    bool m_ended = false;
    WaitCancelled m_cancelled = CancelToken::Create();
};

// Runs work on a worker thread while window waits (see WindowWait) and hands the result to done
// on the window's thread by a queued call, unless the wait was cancelled or the window is gone.
// Work must take everything it needs by value: it may outlive the window. Work that talks to a
// server takes the WaitCancelled token and gives it to its clients, so that Cancel ends the
// exchange at once instead of leaving the worker to its time-out.
template <class Work, class Done>
QPointer<WindowWait> RunWaiting(QWidget *window, const QString &what, Work work, Done done,
                                const QList<QWidget *> &stayEnabled = {})
{
    auto *wait = new WindowWait(window, what, stayEnabled);
    auto run = [work = std::move(work), cancelled = wait->cancelledFlag()]() mutable {
        if constexpr (std::is_invocable_v<Work &, const WaitCancelled &>)
            return work(cancelled);
        else
            return work();
    };
    using Result = decltype(run());
    auto *watcher = new QFutureWatcher<Result>(wait);
    QObject::connect(watcher, &QFutureWatcherBase::finished, wait, [wait, watcher, done = std::move(done)]() mutable {
        if (wait->ended())
            return;
        Result result = watcher->result();
        // The window is usable again before it hears the result (which may show a message box).
        wait->end();
        done(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run(std::move(run)));
    return wait;
}

// Runs work on a worker thread and hands its result to done on the receiver's thread, unless
// the receiver is gone by then.
template <class Work, class Done> void RunInBackground(QObject *receiver, Work work, Done done)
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
