/*
 * Builds the questions the editing runs ask the user. Each has the path as given as its subject,
 * and text made of the path in native separators, a line break and the translated question. Both
 * replace-the-local questions offer keeping both copies, and only the newer-local one can offer
 * applying the answer to all. AskEditing passes a question to AskAndWait with the run's stop test.
 */
#include "editing/EditQuestions.h"

#include "editing/EditTexts.h"

#include <QDir>

namespace ov {

namespace {

UserQuestion question(UserQuestion::Kind kind, const QString &localPath, const QString &text)
{
    UserQuestion q;
    q.kind = kind;
    q.subject = localPath;
    q.text = QDir::toNativeSeparators(localPath) + QLatin1Char('\n') + text;
    return q;
}

} // namespace

UserQuestion NewerLocalQuestion(const QString &localPath, THS_Language language, bool offersAll)
{
    UserQuestion q = question(UserQuestion::Kind::ReplaceNewerLocal, localPath, Tr(edittext::Replace, language));
    q.offersKeepBoth = true;
    q.offersAll = offersAll;
    return q;
}

UserQuestion ChangedLocalQuestion(const QString &localPath, THS_Language language)
{
    UserQuestion q =
        question(UserQuestion::Kind::ReplaceChangedLocal, localPath, Tr(edittext::ReplaceChanged, language));
    q.offersKeepBoth = true;
    return q;
}

UserQuestion NotCheckedOutQuestion(const QString &localPath, THS_Language language)
{
    return question(UserQuestion::Kind::UploadNotCheckedOut, localPath, Tr(edittext::NoChecked, language));
}

UserQuestion NewerServerQuestion(const QString &localPath, THS_Language language)
{
    return question(UserQuestion::Kind::ReplaceNewerServer, localPath, Tr(edittext::ReplaceService, language));
}

UserAnswer AskEditing(UserQuestions *questions, const UserQuestion &question, const std::function<bool()> &stopped)
{
    // Without a question sink there is nobody to ask, so the action is declined.
    if (!questions)
        return UserAnswer::no();
    return AskAndWait(*questions, question, stopped);
}

} // namespace ov
