#pragma once
// Folder and session requests to the server's web application.
#include "foundation/Texts.h"

#include <QString>
#include <cstdint>

namespace ov {

class TClientConfigX;

struct NewFolderAnswer {
    std::int64_t id = 0; // the new folder, when the server made one
    QString answer;      // otherwise what the server said, as it is
    bool ok() const { return id > 0; }
};

// Creates the folder NAME below PARENT of an owner (a group or a person) as the logged-in user.
// Raises NetworkError when the request fails.
NewFolderAnswer CreateServerFolder(TClientConfigX &config, std::int64_t ownerId, std::int64_t parentId,
                                   const QString &name);

// Ends the logged-in session on the server, so that neither it nor an access token made from it
// is accepted again. Never raises.
struct SessionEnd {
    enum Kind {
        Ended,      // the server ended it (or nobody was logged in)
        NotOffered, // the server has no such request: its session ends when it times out
        Failed,     // the server could not be asked, or refused
    };
    Kind kind = Ended;
    QString text; // for NotOffered and Failed, in the configuration's language
};
SessionEnd EndServerSession(const TClientConfigX &config);
// The same with the values taken beforehand (for a worker).
SessionEnd EndServerSession(const QString &serverUrl, bool ssl, const QString &encryptUserId, THS_Language language);

} // namespace ov
