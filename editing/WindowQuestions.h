#pragma once
// The editing questions asked from a worker: each is put to the user on the window's thread
// while the worker waits; a run that is stopped meanwhile takes "no".
#include "editing/EditQuestions.h"
#include "platform/CancelToken.h"
#include "platform/HandOff.h"

#include <QObject>
#include <functional>
#include <memory>

namespace ov {

class TWindowQuestions : public EditingQuestions {
public:
    enum Question { OverwriteLocal, NotCheckedOut, ServerNewer, OverwriteChanged };
    // The window's answer to a question: given later, through answered, on the window's thread.
    using Ask = std::function<void(Question, const QString &path, std::function<void(bool yes)> answered)>;
    // ask runs on window's thread while the window is there; a window that has gone answers
    // nothing, and the run's stop ends the wait.
    TWindowQuestions(HandOffTarget<> window, Ask ask, std::shared_ptr<CancelToken> cancel)
        : m_window(std::move(window)), m_ask(std::move(ask)), m_cancel(std::move(cancel))
    {
    }
    bool OverwriteNewerLocal(const QString &path) override { return put(OverwriteLocal, path); }
    bool OverwriteChangedLocal(const QString &path) override { return put(OverwriteChanged, path); }
    ReplaceAnswer ReplaceNewerLocal(const QString &path) override
    {
        return put(OverwriteLocal, path) ? ReplaceAnswer::Ok : ReplaceAnswer::Cancel;
    }
    bool UploadNotCheckedOut(const QString &path) override { return put(NotCheckedOut, path); }
    bool ReplaceNewerServer(const QString &path) override { return put(ServerNewer, path); }

private:
    bool put(Question question, const QString &path)
    {
        struct Answer {
            HandOffDone done;
            bool yes = false;
        };
        auto answer = std::make_shared<Answer>();
        m_window.post([answer, ask = m_ask, question, path] {
            ask(question, path, [answer](bool yes) {
                answer->yes = yes;
                answer->done.signal();
            });
        });
        while (!answer->done.waitFor(100)) {
            if (m_cancel->isCancelled())
                return false;
        }
        return answer->yes;
    }

    HandOffTarget<> m_window;
    Ask m_ask;
    std::shared_ptr<CancelToken> m_cancel;
};

} // namespace ov
