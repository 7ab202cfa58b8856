#pragma once
// Bringing a local folder up to the newest versions of a server folder (and, as chosen, its
// sub-folders): every server file newer than its local copy, or without one, is downloaded; a
// local copy newer than the server's is replaced only when the user says so.
#include "editing/CheckoutRecords.h"
#include "editing/EditQuestions.h"
#include "editing/ServerAccess.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "platform/CancelToken.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

// One file of the server's newer-versions list.
struct TFileInFo {
    std::int64_t Key = 0;
    std::int64_t FolderId = 0;
    QString Name;
    QString Path; // the file's folder on the server, "\"-separated
    DateTime Date;
};

// Lines "key*folderId*ticks*name*path"; the path is the rest of the line (at most 1024
// characters). Lines without a numeric key are left out.
QList<TFileInFo> ParseNewVerList(const QString &answer);

// The local folder of a server path: target + the path after its first pathStep "\"-separated
// parts, ending with a separator. Empty when the path does not have that many parts or a part
// is not usable as a local folder name.
QString NewVerLocalFolder(const QString &target, const QString &path, int pathStep);

// What the run does with one file.
enum class NewerAction {
    Skip,     // the same time (within 0.9 seconds)
    Download, // no local copy, or the server's is newer
    Ask,      // the local copy is newer: only with the user's consent
};
NewerAction NewerVersionRule(bool localExists, DateTime localTime, DateTime serverTime);

struct NewVerResult {
    enum Status { Got, Kept, Same, Failed, GotBeside };
    std::int64_t key = 0;
    QString path; // the local target (the server name when no target could be made)
    Status status = Failed;
    QString text;
};

class TGetNewVersions {
public:
    TGetNewVersions(THS_Language language, TCheckoutRecords records = TCheckoutRecords());

    EditClientFactory MakeClient = ConfigClientFactory();
    QString FileRoot; // configuration WorkRoot
    // Asked before a newer local copy is replaced (replace, keep both, keep; "to all" for the
    // rest of the run); none: it is kept.
    UserQuestions *Questions = nullptr;
    std::shared_ptr<CancelToken> Cancel; // stops after the current file
    std::function<void(const QString &subject, const QString &text)> OnProgress;

    // Asks the folder's server path: the default target is its local folder (LocalFolderOf,
    // else the work root); the path step is the depth of the folder.
    void Init(int ownerId, std::int64_t folderId);
    QString DefaultTarget() const { return FDefaultTarget; }
    int PathStep() const { return FPathStep; }

    // Downloads into target (created with its parents when missing): the folder's files into it,
    // those of sub-folders below it. Into the work root itself, each file goes to its own
    // folder's place under the work root. False with ErrorText when the run could not start (no
    // folder chosen, the target not made).
    bool Run(const QString &target, bool includeSubFolders, QList<NewVerResult> &results);
    QString ErrorText() const { return FErrorText; }

private:
    THS_Language FLanguage;
    TCheckoutRecords FRecords;
    int FOwnerId = 0;
    std::int64_t FFolderId = 0;
    QString FDefaultTarget;
    QString FOwnerName;
    int FPathStep = 0;
    QString FErrorText;
};

} // namespace ov
