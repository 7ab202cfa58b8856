#pragma once
// Folder and session requests to the server's web application.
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
// is accepted again. Empty when the server ended it (or nobody is logged in); otherwise why not,
// in the configuration's language. Never raises.
QString EndServerSession(const TClientConfigX &config);

} // namespace ov
