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
    enum Question { OverwriteLocal, NotCheckedOut, ServerNewer };
    // ask runs on window's thread; window outlives the run.
    TWindowQuestions(QObject *window, std::function<bool(Question, const QString &path)> ask,
                     std::shared_ptr<CancelToken> cancel)
        : m_window(window), m_ask(std::move(ask)), m_cancel(std::move(cancel))
    {
    }
    bool OverwriteNewerLocal(const QString &path) override { return put(OverwriteLocal, path); }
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
        HandOff::Post(m_window, [answer, ask = m_ask, question, path] {
            answer->yes = ask(question, path);
            answer->done.signal();
        });
        while (!answer->done.waitFor(100)) {
            if (m_cancel->isCancelled())
                return false;
        }
        return answer->yes;
    }

    QObject *m_window;
    std::function<bool(Question, const QString &)> m_ask;
    std::shared_ptr<CancelToken> m_cancel;
};

} // namespace ov
