/*
 * Builds the question box a download worker uses, tied to the window's prompts and captioned with
 * the download hint text.
 */
#include "files/DownloadQuestionBox.h"

#include "files/FileTexts.h"

namespace ov {

std::shared_ptr<TWindowQuestions> DownloadQuestionBox(QWidget *window, ShellPrompts &prompts, THS_Language language)
{
    auto questions = TWindowQuestions::Create(window, prompts, Tr(filedownloadtext::WLS_Hint, language), language);
    // Answers yes to discarding partial data without asking; any other kind of question gets no
    // preset answer.
    questions->Preset = [](const UserQuestion &q) -> std::optional<UserAnswer> {
        if (q.kind == UserQuestion::Kind::DiscardPartial)
            return UserAnswer::yes();
        return std::nullopt;
    };
    return questions;
}

} // namespace ov
