#pragma once
// Filling the store: the demo organisation of an empty data folder, the seeds given on the
// command line, and the listing of everything with its ids.
#include <QString>
#include <QStringList>
#include <functional>

namespace ov {

class Store;
struct UploadRecord;

// Receives one line per created or listed object (see server/README.md for the forms).
using SeedOutput = std::function<void(const QString &line)>;

struct SeedRequests {
    QStringList settings; // KEY=VALUE
    QStringList groups;   // PATH ("Top/Sub")
    QStringList users;    // NAME:PASSWORD[:GROUPPATH]
    QStringList disabledUsers;
    QStringList folders;    // OWNER:PATH
    QStringList files;      // OWNER:FOLDERPATH:LOCALFILE
    QStringList auditFiles; // KEY or OWNER:FOLDERPATH:NAME
    QStringList messages;   // NAME:TEXT
};

// The demo organisation; the user "demo" gets demoPassword, the other demo users random ones.
void SeedDemo(Store &store, const QString &demoPassword, const SeedOutput &out);
// Applies the requests in the order of the struct's fields; raises StoreError with a message
// naming the bad request.
void ApplySeeds(Store &store, const SeedRequests &requests, const SeedOutput &out);
// Every setting, group, user, folder and file with its id, the files under modification
// audit, the item streams, and what the file channel received per upload and in total.
void DumpStore(Store &store, const SeedOutput &out);

// "upload ID KIND USERID SIZE RECEIVED ATTEMPTS STATE FILEKEY[ NAME]".
QString UploadLine(const UploadRecord &upload, bool withName);

// Groups by a "/"-separated path, created when missing; returns the last group's id.
qint64 EnsureGroupPath(Store &store, const QString &path, const SeedOutput &out);
// Folders by a "/"-separated path under an owner, created when missing; returns the last id.
qint64 EnsureFolderPath(Store &store, qint64 ownerId, const QString &path, const SeedOutput &out);

} // namespace ov
