/*
 * Decides how a command answers the questions a job asks. read fixes a conflict policy once, from
 * the options and from whether a terminal is present. Ask answers conflicts by that policy and
 * sends everything else to the terminal or to the preset others answer. Afterwards exitCode turns
 * a success into 6 when a conflict was skipped without anyone choosing so. read must run before
 * Ask: until then the terminal flag is false and the policy is Ask, so every question would get
 * m_others.
 */
#include "cli/Conflicts.h"

#include "cli/CliCommon.h"
#include "cli/Terminal.h"
#include "platform/Terminal.h"

namespace ov::cli {

bool CommandQuestions::read(const Args &args, const QString &replaceSwitch, QString &error)
{
    // Both are needed: input to read the answer, and error, where the question is written.
    m_terminal = IsTerminal(StdStream::Input) && IsTerminal(StdStream::Error);
    const bool replace = !replaceSwitch.isEmpty() && args.has(replaceSwitch);
    if (args.has(kOnConflict)) {
        const std::optional<ConflictPolicy> policy = ParseConflictPolicy(args.value(kOnConflict));
        if (!policy) {
            error = QStringLiteral("--on-conflict takes ask, replace, keep-both or skip");
            return false;
        }
        // The switch together with an explicit "--on-conflict replace" is accepted; any other
        // value with it is refused.
        if (replace && *policy != ConflictPolicy::Replace) {
            error = QStringLiteral("--%1 and --on-conflict %2 contradict each other")
                        .arg(replaceSwitch, args.value(kOnConflict));
            return false;
        }
        m_policy = *policy;
        m_chosen = true;
    } else if (replace) {
        m_policy = ConflictPolicy::Replace;
        m_chosen = true;
    } else {
        // Nothing was given: ask on a terminal, else skip. m_chosen stays false, so such skips
        // count as unasked.
        m_policy = m_terminal ? ConflictPolicy::Ask : ConflictPolicy::Skip;
    }
    return true;
}

void CommandQuestions::Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered)
{
    if (question.isConflict()) {
        switch (m_policy) {
        case ConflictPolicy::Replace:
            answered(UserAnswer::yes());
            return;
        case ConflictPolicy::KeepBoth:
            // A job that cannot write beside the file keeps the local one.
            answered(question.offersKeepBoth ? UserAnswer::keepBoth() : UserAnswer::no());
            return;
        case ConflictPolicy::Skip:
            // Only a skip nobody chose marks the run; an explicit "--on-conflict skip" keeps a
            // success at 0.
            if (!m_chosen)
                m_skippedUnasked = true;
            answered(UserAnswer::no());
            return;
        case ConflictPolicy::Ask:
            break;
        }
    }
    // Reached by conflicts under Ask and by every other question.
    if (!m_terminal) {
        // A conflict refused by the default others answer is a skip nobody chose, the same as
        // under the default skip policy.
        if (question.isConflict() && m_others.choice == UserAnswer::Choice::No)
            m_skippedUnasked = true;
        answered(m_others);
        return;
    }
    answered(askTerminal(question));
}

UserAnswer CommandQuestions::askTerminal(const UserQuestion &question)
{
    const bool conflict = question.isConflict();
    for (;;) {
        Err() << TerminalLines(question.text) << Qt::endl;
        if (conflict)
            Err() << (question.offersKeepBoth ? "[r]eplace, [k]eep both, [s]kip" : "[r]eplace, [s]kip")
                  << (question.offersAll ? "; capital letter: the same for all the rest" : "") << "? ";
        else
            Err() << "[y]es, [n]o? ";
        Err().flush();
        QString line;
        if (!ReadLineFromStdin(line))
            return UserAnswer::no(); // the input ended: nothing is replaced
        const QString answer = line.trimmed();
        // A blank line puts the question again.
        if (answer.isEmpty())
            continue;
        const QChar c = answer[0];
        // A capital applies to all the rest only for a conflict that offers it: "K" gives
        // keepBoth(true) and "k" gives keepBoth(false). For yes/no questions the case is ignored.
        const bool all = conflict && question.offersAll && c.isUpper();
        UserAnswer a;
        switch (c.toLower().unicode()) {
        case 'r':
        case 'y':
            a = UserAnswer::yes(all);
            break;
        case 'k':
            // Keep-both is refused where it is not offered, and the question is put again.
            if (!conflict || !question.offersKeepBoth)
                continue;
            a = UserAnswer::keepBoth(all);
            break;
        case 's':
        case 'n':
            a = UserAnswer::no(all);
            break;
        default:
            continue;
        }
        // The job's run keeps an answer "to all" (RunQuestions).
        return a;
    }
}

int CommandQuestions::exitCode(int code) const
{
    // Only a success is changed; a failure code already tells the script something went wrong.
    if (code == exitcode::Success && m_skippedUnasked)
        return exitcode::Conflict;
    return code;
}

} // namespace ov::cli
