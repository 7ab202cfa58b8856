#include "files/DownloadQuestionBox.h"

#include "files/FileTexts.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QCoreApplication>

namespace ov {

std::shared_ptr<TDownloadQuestionBox> TDownloadQuestionBox::Create(QWidget *window, ShellPrompts &prompts,
                                                                   THS_Language language)
{
    return std::shared_ptr<TDownloadQuestionBox>(new TDownloadQuestionBox(window, prompts, language));
}

TDownloadQuestionBox::TDownloadQuestionBox(QWidget *window, ShellPrompts &prompts, THS_Language language)
    : m_window(window), m_prompts(prompts), m_language(language)
{
}

void TDownloadQuestionBox::Ask(Question question, const QString &localPath, std::function<void(bool)> answer)
{
    // The application outlives every window; the window itself may be gone when this arrives.
    HandOff::Post(QCoreApplication::instance(),
                  [self = shared_from_this(), question, localPath, answer = std::move(answer)]() mutable {
                      self->put(question, localPath, std::move(answer));
                  });
}

void TDownloadQuestionBox::put(Question question, const QString &localPath, std::function<void(bool)> answer)
{
    // Incomplete data of another version can never be continued, and no one made it by hand.
    if (question == Question::DiscardPartial) {
        answer(true);
        return;
    }
    if (!m_window) {
        answer(false);
        return;
    }
    m_prompts.ask(m_window, Tr(filedownloadtext::WLS_Hint, m_language),
                  Tr(downloadjobtext::kAskReplace, m_language).arg(localPath), std::move(answer));
}

} // namespace ov
