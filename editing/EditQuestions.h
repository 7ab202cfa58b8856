#pragma once
// The questions the editing runs put on the way (check-out, newer versions, the comparison's
// transfers), worded once for the windows and ovc alike.
#include "foundation/Helper.h"
#include "foundation/Questions.h"

#include <QString>
#include <functional>

namespace ov {

// Check-out, newer versions, the comparison's download: the local copy is newer than the
// server's. Yes replaces it; keep both writes the server's copy beside it.
UserQuestion NewerLocalQuestion(const QString &localPath, THS_Language language, bool offersAll);
// Check-out: the local copy is older than the server's but is not the copy fetched from it.
UserQuestion ChangedLocalQuestion(const QString &localPath, THS_Language language);
// Upload from the comparison: nobody has the server's file checked out.
UserQuestion NotCheckedOutQuestion(const QString &localPath, THS_Language language);
// Upload from the comparison: the server's file is newer.
UserQuestion NewerServerQuestion(const QString &localPath, THS_Language language);

// The answer of questions (none: "no"), waited for on the run's thread; a stopped run takes "no".
UserAnswer AskEditing(UserQuestions *questions, const UserQuestion &question, const std::function<bool()> &stopped);

} // namespace ov
