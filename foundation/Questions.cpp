/*
 * Puts questions to the user and brings the answers back to jobs. AskAndWait turns the
 * callback-based Ask into a blocking call for a worker thread: it shares a heap record with the
 * callback and polls it, so a stop can end the wait with "no". RunQuestions wraps another asker
 * and keeps each answer marked toAll, per question kind, in mutex-guarded shared state, then hands
 * it to later questions of that kind without asking. KeepBothName and KeepBothPath choose the
 * first free "stem (N).ext" name.
 */
#include "foundation/Questions.h"

#include "platform/HandOff.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <mutex>

namespace ov {

UserAnswer AskAndWait(UserQuestions &questions, const UserQuestion &question, const std::function<bool()> &stopped)
{
    // The callback holds this record through a shared pointer, so an answer arriving after the
    // wait has returned still writes to live memory; given makes any second call do nothing.
    struct Answer {
        HandOffDone done;
        std::atomic_flag given = ATOMIC_FLAG_INIT;
        UserAnswer answer;
    };
    auto answer = std::make_shared<Answer>();
    questions.Ask(question, [answer](UserAnswer a) {
        if (answer->given.test_and_set())
            return;
        answer->answer = a;
        answer->done.signal();
    });
    // Waits in 100 ms slices so that stopped() is checked between them.
    while (!answer->done.waitFor(100)) {
        if (stopped && stopped())
            return UserAnswer::no();
    }
    // If a stop and an answer arrive together, the stop wins and the answer is "no".
    if (stopped && stopped())
        return UserAnswer::no();
    return answer->answer;
}

std::optional<ConflictPolicy> ParseConflictPolicy(const QString &text)
{
    if (text == QLatin1String("ask"))
        return ConflictPolicy::Ask;
    if (text == QLatin1String("replace"))
        return ConflictPolicy::Replace;
    if (text == QLatin1String("keep-both"))
        return ConflictPolicy::KeepBoth;
    if (text == QLatin1String("skip"))
        return ConflictPolicy::Skip;
    return std::nullopt;
}

struct RunQuestions::State {
    std::mutex mutex;
    QHash<int, UserAnswer> toAll;
};

RunQuestions::RunQuestions(UserQuestions &asker) : m_asker(asker), m_state(std::make_shared<State>()) {}

void RunQuestions::Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered)
{
    const int kind = static_cast<int>(question.kind);
    {
        std::lock_guard lock(m_state->mutex);
        // A kind already answered "to all" is answered at once with the stored answer, and the
        // wrapped asker is never called.
        const auto it = m_state->toAll.constFind(kind);
        if (it != m_state->toAll.constEnd()) {
            const UserAnswer a = *it;
            answered(a);
            return;
        }
    }
    // The lambda holds the state through a shared pointer, so a late answer can still be stored
    // after this RunQuestions is gone.
    m_asker.Ask(question, [state = m_state, kind, answered = std::move(answered)](UserAnswer a) {
        if (a.toAll) {
            std::lock_guard lock(state->mutex);
            state->toAll.insert(kind, a);
        }
        answered(a);
    });
}

QString KeepBothName(const QString &fileName, const std::function<bool(const QString &name)> &taken)
{
    const QFileInfo info(fileName);
    const QString stem = info.completeBaseName();
    // "report.tar.gz" gives stem "report.tar" and ext ".gz", so the first candidate is "report.tar
    // (2).gz". "notes" has no suffix, so it gives "notes (2)".
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // Tries N from 2 to 9999 and returns empty when every one is taken.
    for (int n = 2; n < 10000; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!taken(candidate))
            return candidate;
    }
    return {};
}

QString KeepBothPath(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString name = KeepBothName(info.fileName(), [&folder](const QString &n) {
        const QFileInfo candidate(folder.filePath(n));
        // exists() follows links, so isSymLink is what counts a dangling link as taken.
        return candidate.exists() || candidate.isSymLink();
    });
    return name.isEmpty() ? QString() : folder.filePath(name);
}

} // namespace ov
