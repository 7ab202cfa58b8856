/*
 * Routes a job's questions to its window. Ask answers at once, on the caller's thread, when Preset
 * yields an answer. Otherwise it posts put() to the application object, and the post holds a
 * shared_ptr to this object so it survives until then. put wraps the callback in AnswerOnce, so it
 * runs at most once and answers no if it is dropped unanswered. It then passes the question to
 * Custom or the prompts' choose, or answers no when the window is gone.
 */
#include "uikit/WindowQuestions.h"

#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QCoreApplication>

namespace ov {

std::shared_ptr<TWindowQuestions> TWindowQuestions::Create(QWidget *window, ShellPrompts &prompts,
                                                           const QString &caption, THS_Language language)
{
    // new instead of make_shared because the constructor is private; shared_from_this in Ask needs
    // the object to be owned by a shared_ptr, which Create guarantees.
    return std::shared_ptr<TWindowQuestions>(new TWindowQuestions(window, prompts, caption, language));
}

TWindowQuestions::TWindowQuestions(QWidget *window, ShellPrompts &prompts, const QString &caption,
                                   THS_Language language)
    : m_window(window), m_prompts(prompts), m_caption(caption), m_language(language)
{
}

void TWindowQuestions::Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered)
{
    if (Preset) {
        if (const std::optional<UserAnswer> a = Preset(question)) {
            answered(*a);
            return;
        }
    }
    // The application outlives every window; the window itself may be gone when this arrives.
    HandOff::Post(QCoreApplication::instance(),
                  [self = shared_from_this(), question, answered = std::move(answered)]() mutable {
                      self->put(question, std::move(answered));
                  });
}

namespace {

// Answers "no" when it goes unanswered (a box that went with its window), so no job waits on.
struct AnswerOnce {
    explicit AnswerOnce(std::function<void(UserAnswer)> f) : answered(std::move(f)) {}
    ~AnswerOnce()
    {
        if (answered)
            answered(UserAnswer::no());
    }
    void operator()(UserAnswer a)
    {
        // Moving the callback out and nulling it before the call makes a second call, and the
        // destructor, do nothing.
        auto f = std::move(answered);
        answered = nullptr;
        if (f)
            f(a);
    }
    std::function<void(UserAnswer)> answered;
};

} // namespace

void TWindowQuestions::put(const UserQuestion &question, std::function<void(UserAnswer)> answeredOnce)
{
    // Shared so that copies of the answer callable all reach one AnswerOnce, whose destructor
    // answers no only after the last copy is gone unanswered.
    auto once = std::make_shared<AnswerOnce>(std::move(answeredOnce));
    auto answered = [once](UserAnswer a) { (*once)(a); };
    if (!m_window) {
        answered(UserAnswer::no());
        return;
    }
    if (Custom) {
        Custom(*m_window, question, std::move(answered));
        return;
    }
    m_prompts.choose(m_window, m_caption, question, m_language, std::move(answered));
}

} // namespace ov
