#pragma once
// What a job asks the user on its way, the same for every job and every front end. A job puts a
// question and goes on once the answer comes; a window answers later from its box, ovc from its
// options or the terminal. A job that writes a local file over another one asks this way, so
// "replace", "keep both", "skip" and "apply to all" mean the same everywhere.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ov {

struct UserQuestion {
    enum class Kind {
        // A different local file has the name the job writes. Yes replaces it.
        ReplaceLocalFile,
        // The local copy is newer than the server's. Yes replaces it.
        ReplaceNewerLocal,
        // The local copy is older than the server's but is not the copy fetched from it: it may
        // hold changes. Yes replaces it.
        ReplaceChangedLocal,
        // Incomplete data of another download or version lies where this one goes. Yes discards it.
        DiscardPartial,
        // Upload: nobody has the server's file checked out. Yes uploads anyway.
        UploadNotCheckedOut,
        // Upload: the server's file is newer. Yes replaces it with the local one.
        ReplaceNewerServer,
        // A local folder the job needs does not exist. Yes creates it.
        CreateMissingFolder,
    };
    Kind kind = Kind::ReplaceLocalFile;
    QString subject; // the local path (or folder) the question is about
    // The question in the user's language, as a box or the terminal puts it.
    QString text;
    // "Keep both" is an answer: the job writes its file beside the local one instead.
    bool offersKeepBoth = false;
    // "Apply to all" is offered: the answer stands for every further question of this kind in the run.
    bool offersAll = false;

    // A local file is in the way of what the job writes: the conflict policy answers these.
    bool isConflict() const
    {
        return kind == Kind::ReplaceLocalFile || kind == Kind::ReplaceNewerLocal || kind == Kind::ReplaceChangedLocal;
    }
};

struct UserAnswer {
    enum class Choice { Yes, No, KeepBoth };
    Choice choice = Choice::No;
    bool toAll = false;

    static UserAnswer yes(bool toAll = false) { return {Choice::Yes, toAll}; }
    static UserAnswer no(bool toAll = false) { return {Choice::No, toAll}; }
    static UserAnswer keepBoth(bool toAll = false) { return {Choice::KeepBoth, toAll}; }
    bool isYes() const { return choice == Choice::Yes; }
};

class UserQuestions {
public:
    virtual ~UserQuestions() = default;
    // answered runs once, later or at once, on any thread. A question that cannot be put (the
    // window has gone) is answered "no".
    virtual void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) = 0;
};

// For a job on a worker: puts the question and waits for the answer. Once stopped() turns true
// the wait ends with "no" (a late answer is dropped).
UserAnswer AskAndWait(UserQuestions &questions, const UserQuestion &question, const std::function<bool()> &stopped);

// The same answer to everything, for runs whose options answer in advance.
class FixedAnswers : public UserQuestions {
public:
    explicit FixedAnswers(UserAnswer answer) : m_answer(answer) {}
    explicit FixedAnswers(bool yes) : m_answer(yes ? UserAnswer::yes() : UserAnswer::no()) {}
    void Ask(const UserQuestion &, std::function<void(UserAnswer)> answered) override { answered(m_answer); }

private:
    UserAnswer m_answer;
};

// What to do with a local file in the way, chosen in advance (ovc's --on-conflict).
enum class ConflictPolicy { Ask, Replace, KeepBoth, Skip };
// "ask", "replace", "keep-both", "skip"; nothing for anything else.
std::optional<ConflictPolicy> ParseConflictPolicy(const QString &text);

// The questions of one run: an answer given "to all" is given again to every later question of
// the same kind without asking.
class RunQuestions : public UserQuestions {
public:
    explicit RunQuestions(UserQuestions &asker);
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override;

private:
    struct State;
    UserQuestions &m_asker;
    std::shared_ptr<State> m_state;
};

// Where "keep both" writes: the first "name (N).ext" that is not taken, N from 2, as the client's
// kept copies are named. Empty when none is free.
QString KeepBothName(const QString &fileName, const std::function<bool(const QString &name)> &taken);
// The same beside path, in its folder (a dangling link counts as taken).
QString KeepBothPath(const QString &path);

} // namespace ov
