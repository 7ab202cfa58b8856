/*
 * Tests how questions to the user are asked and remembered. RunQuestions wraps a UserQuestions
 * and, within one run, reuses an answer given for all questions of a kind. AskAndWait blocks until
 * an answer arrives or its stop check returns true. The file also covers parsing conflict policies
 * and choosing "keep both" names. Scripted stands in for the user: it replays queued answers and
 * counts how often it was asked.
 */
#include "foundation/Questions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace ov;

namespace {

// Answers from a script and counts what it was asked.
class Scripted : public UserQuestions {
public:
    // Answers are handed out in order; once the queue is empty every question gets "no".
    QList<UserAnswer> replies;
    // Counts calls to Ask; it shows which questions RunQuestions answered without asking.
    int asked = 0;
    void Ask(const UserQuestion &, std::function<void(UserAnswer)> answered) override
    {
        ++asked;
        // The callback runs inside Ask, so AskAndWait gets its answer at once.
        answered(replies.isEmpty() ? UserAnswer::no() : replies.takeFirst());
    }
};

// The question has offersAll set, so the user may answer for all of its kind.
UserQuestion conflict(UserQuestion::Kind kind, const QString &path)
{
    UserQuestion q;
    q.kind = kind;
    q.subject = path;
    q.offersAll = true;
    return q;
}

} // namespace

TEST(Questions, AnAnswerToAllStandsForItsKindForTheRestOfTheRun)
{
    Scripted user;
    // The first reply is keepBoth(true) and the second is yes.
    user.replies = {UserAnswer::keepBoth(true), UserAnswer::yes()};
    RunQuestions run(user);
    // Only the first of these three asks reaches the user; the other two are answered from the
    // run.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AskAndWait(run, conflict(UserQuestion::Kind::ReplaceNewerLocal, QStringLiteral("a")), {}).choice,
                  UserAnswer::Choice::KeepBoth);
    // Another kind is still asked.
    EXPECT_TRUE(AskAndWait(run, conflict(UserQuestion::Kind::UploadNotCheckedOut, QStringLiteral("b")), {}).isYes());
    // Four questions were asked but only two reached the user.
    EXPECT_EQ(user.asked, 2);
    // A new run asks again.
    RunQuestions next(user);
    // The script is now empty, so the user's answer is the default "no".
    EXPECT_EQ(AskAndWait(next, conflict(UserQuestion::Kind::ReplaceNewerLocal, QStringLiteral("a")), {}).choice,
              UserAnswer::Choice::No);
    EXPECT_EQ(user.asked, 3);
}

TEST(Questions, AWaitEndsWithNoWhenTheRunStopsAndALateAnswerIsDropped)
{
    class Never : public UserQuestions {
    public:
        std::function<void(UserAnswer)> kept;
        // The callback is kept but never called, so an answer never comes during the wait.
        void Ask(const UserQuestion &, std::function<void(UserAnswer)> answered) override { kept = answered; }
    } later;
    std::atomic<bool> stop{false};
    // The stopper may set the flag before or after the wait begins; either way the stop check ends
    // it.
    std::thread stopper([&stop] { stop = true; });
    const UserAnswer a = AskAndWait(later, conflict(UserQuestion::Kind::ReplaceLocalFile, QStringLiteral("x")),
                                    [&stop] { return stop.load(); });
    stopper.join();
    // A wait ended by the stop check gives "no".
    EXPECT_EQ(a.choice, UserAnswer::Choice::No);
    later.kept(UserAnswer::yes()); // after the wait: harmless
}

TEST(Questions, PoliciesAndKeptCopyNames)
{
    // Names are lower case with a hyphen; "Replace" does not parse.
    EXPECT_EQ(ParseConflictPolicy(QStringLiteral("keep-both")), ConflictPolicy::KeepBoth);
    EXPECT_EQ(ParseConflictPolicy(QStringLiteral("skip")), ConflictPolicy::Skip);
    EXPECT_FALSE(ParseConflictPolicy(QStringLiteral("Replace")).has_value());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.v1.txt"));
    // The number is put before the last extension and starts at 2.
    EXPECT_EQ(KeepBothPath(path), dir.filePath(QStringLiteral("plan.v1 (2).txt")));
    QFile f(dir.filePath(QStringLiteral("plan.v1 (2).txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A dangling link takes its name too.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("plan.v1 (3).txt"))));
    EXPECT_EQ(KeepBothPath(path), dir.filePath(QStringLiteral("plan.v1 (4).txt")));
    // A name without an extension gets the number at its end.
    EXPECT_EQ(KeepBothName(QStringLiteral("README"), [](const QString &) { return false; }),
              QStringLiteral("README (2)"));
    // When the check reports every name as taken, the result is empty.
    EXPECT_TRUE(KeepBothName(QStringLiteral("x"), [](const QString &) { return true; }).isEmpty());
}
