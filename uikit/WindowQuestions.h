#pragma once
// A window's answers to a job's questions. The job asks from its worker; the question goes to the
// window's thread, where the window's prompts put it to the user, and the answer goes back to the
// waiting job. A window that has gone answers "no".
#include "foundation/Helper.h"
#include "foundation/Questions.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ov {

class ShellPrompts;

class TWindowQuestions : public UserQuestions, public std::enable_shared_from_this<TWindowQuestions> {
public:
    // On the window's thread. The job keeps the object as long as it may ask; prompts outlives it.
    static std::shared_ptr<TWindowQuestions> Create(QWidget *window, ShellPrompts &prompts, const QString &caption,
                                                    THS_Language language);

    // Questions the window answers itself, without a box (nothing: the box asks).
    std::function<std::optional<UserAnswer>(const UserQuestion &)> Preset;
    // Puts a question in a window of the window's own instead of the prompts' box; answered
    // runs once on the window's thread.
    std::function<void(QWidget &window, const UserQuestion &, std::function<void(UserAnswer)> answered)> Custom;

    // From any thread.
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override;

private:
    TWindowQuestions(QWidget *window, ShellPrompts &prompts, const QString &caption, THS_Language language);
    void put(const UserQuestion &question, std::function<void(UserAnswer)> answered);

    QPointer<QWidget> m_window; // read on the window's thread only
    ShellPrompts &m_prompts;
    QString m_caption;
    THS_Language m_language;
};

} // namespace ov
