#pragma once
// --on-conflict: what the commands that write local files do with a local file in the way, and
// how they put the questions a job asks (the terminal when there is one).
#include "cli/Args.h"
#include "foundation/Questions.h"

#include <QString>
#include <QStringList>

namespace ov::cli {

// The option and its values, for the commands' option lists and help.
inline const QString kOnConflict = QStringLiteral("on-conflict");
inline constexpr char kOnConflictHelp[] =
    "--on-conflict ask|replace|keep-both|skip   a local file in the way: ask (the default on a terminal), "
    "replace it, keep it and write the server's beside it as \"NAME (2).EXT\", or skip it (the default "
    "without a terminal; the command then exits with 6 when it skipped one)";

// The questions of one command. Conflicts are answered by the policy; under "ask", and for every
// other question, the terminal is asked when standard input and error are terminals, otherwise
// others answers (a conflict then counts as skipped).
class CommandQuestions : public UserQuestions {
public:
    // Reads --on-conflict; a command's older switch (replaceSwitch, e.g. "replace") stands for
    // "replace". False with error set for a value it does not know or both given.
    bool read(const Args &args, const QString &replaceSwitch, QString &error);
    ConflictPolicy policy() const { return m_policy; }
    // The answer to questions that are no conflicts when nobody can be asked.
    void setOthers(UserAnswer answer) { m_others = answer; }

    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override;

    // The command's exit code: a conflict skipped because nobody could be asked (no policy given
    // and no terminal) turns a success into 6, so a script learns that a file was not written.
    int exitCode(int code) const;

private:
    UserAnswer askTerminal(const UserQuestion &question);

    ConflictPolicy m_policy = ConflictPolicy::Ask;
    bool m_chosen = false;
    bool m_terminal = false;
    UserAnswer m_others = UserAnswer::no();
    bool m_skippedUnasked = false;
};

} // namespace ov::cli
