#pragma once
// The download questions of a window. A worker asks; the question goes to the window's thread,
// where the window's message box puts it to the user, and the answer goes back to the waiting
// worker. The box keeps the window from input until it is answered.
#include "files/DownloadJob.h"

#include <QPointer>
#include <memory>

class QWidget;

namespace ov {

class ShellPrompts;

class TDownloadQuestionBox : public DownloadQuestions, public std::enable_shared_from_this<TDownloadQuestionBox> {
public:
    // On the window's thread. The worker keeps the object as long as it may ask; prompts outlives it.
    static std::shared_ptr<TDownloadQuestionBox> Create(QWidget *window, ShellPrompts &prompts, THS_Language language);

    // From any thread.
    void Ask(Question question, const QString &localPath, std::function<void(bool yes)> answer) override;

private:
    TDownloadQuestionBox(QWidget *window, ShellPrompts &prompts, THS_Language language);
    void put(Question question, const QString &localPath, std::function<void(bool)> answer);

    QPointer<QWidget> m_window; // read on the window's thread only
    ShellPrompts &m_prompts;
    THS_Language m_language;
};

} // namespace ov
