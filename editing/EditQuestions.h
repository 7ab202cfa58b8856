#pragma once
// What the editing runs ask the user on the way. A window asks with a box; the command line
// answers from its options. Calls come from the thread the run works on.
#include <QString>

namespace ov {

class EditingQuestions {
public:
    virtual ~EditingQuestions() = default;

    // Check-out: the local copy is newer than the server's. Overwrite it with the server's?
    virtual bool OverwriteNewerLocal(const QString &localPath) = 0;
    // Check-out: the local copy is older than the server's but is not the copy of it that was
    // fetched (its time differs), so it may hold changes. Overwrite it with the server's?
    virtual bool OverwriteChangedLocal(const QString &localPath) { return OverwriteNewerLocal(localPath); }

    // Newer versions: the local copy is newer than the server's. Replace it; replace it and
    // every further one of this run without asking; or keep it.
    enum class ReplaceAnswer { Ok, All, Cancel };
    virtual ReplaceAnswer ReplaceNewerLocal(const QString &localPath) = 0;

    // Upload from the comparison: nobody has the server's file checked out. Upload anyway?
    virtual bool UploadNotCheckedOut(const QString &localPath) = 0;
    // Upload from the comparison: the server's file is newer. Replace it with the local one?
    virtual bool ReplaceNewerServer(const QString &localPath) = 0;
};

// Fixed answers, for runs without anyone to ask.
class FixedEditingAnswers : public EditingQuestions {
public:
    explicit FixedEditingAnswers(bool overwrite) : m_overwrite(overwrite) {}
    bool OverwriteNewerLocal(const QString &) override { return m_overwrite; }
    ReplaceAnswer ReplaceNewerLocal(const QString &) override
    {
        return m_overwrite ? ReplaceAnswer::All : ReplaceAnswer::Cancel;
    }
    bool UploadNotCheckedOut(const QString &) override { return m_overwrite; }
    bool ReplaceNewerServer(const QString &) override { return m_overwrite; }

private:
    bool m_overwrite;
};

} // namespace ov
