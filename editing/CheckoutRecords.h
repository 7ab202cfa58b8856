#pragma once
// The two record files of the editing subsystem, in the client's data folder:
// "checkout_record.ini" says per file key where the working copy lies (key "CheckoutPath"),
// "workpath_record.ini" per server folder id which local folder the user bound to it (key
// "WorkPath"). Both survive restarts; they are the only link between a server file and its
// working copy once the window that made it has gone.
#include "editing/ProfileFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ov {

// The client's data folder (the configuration folder), ending with a separator.
QString EditingDataFolder();

struct CheckoutEntry {
    std::int64_t key = 0;
    QString path;
};

class TCheckoutRecords {
public:
    // dataFolder: where both files lie; empty means EditingDataFolder().
    explicit TCheckoutRecords(const QString &dataFolder = {});

    QString DataFolder() const { return FDataFolder; }
    QString CheckoutFileName() const;
    QString WorkPathFileName() const;

    bool RecordCheckout(const QString &path, std::int64_t key);
    bool EraseCheckoutRecord(std::int64_t key);
    // Erases the record only while it names this working copy: a flow never erases the record
    // another flow made for another copy of the same file. True when there is no such record.
    bool EraseCheckoutRecord(std::int64_t key, const QString &path);
    // Empty when the file has no record.
    QString CheckoutPath(std::int64_t key) const;
    // Every record whose section is a file key, in file order.
    QList<CheckoutEntry> AllCheckouts() const;

    QString WorkPath(std::int64_t folderId) const;
    bool SetWorkPath(std::int64_t folderId, const QString &path);

private:
    QString FDataFolder;
};

// A working copy is a plain file at its own name: never a symbolic link, whatever it points at,
// nor a folder or a device. Nothing is read, changed or uploaded through anything else.
bool IsPlainWorkingCopy(const QString &path);
// Something other than a plain file lies at path: a link (a dangling one too), a folder, a device.
bool IsLinkOrNonFile(const QString &path);

// The local folder of a server folder through the work-path bindings, from the server's path
// record (items "PathStr": owner and folder names, "PathIdStr": the folder ids, both "/" or
// "\"-separated). The nearest bound folder at or above the folder wins; the names below it are
// appended, each followed by a separator. Empty when the record lacks either item, when no
// folder is bound, or when a name to append could lead outside the bound folder.
QString ResolveLocalPath(const QString &pathRecord, const TCheckoutRecords &records);

// The local folder of a server folder from its path record: the folder the user bound it (or
// its nearest bound ancestor) to, else its own folder under the work root
// (ServerFolderLocalPath). Empty when the record names no usable folder.
QString LocalFolderOf(const QString &pathRecord, const TCheckoutRecords &records, const QString &workRoot);

// The names of a server path text ("/" or "\" separated), trimmed, empty ones dropped.
QStringList ServerPathNames(const QString &pathStr);

// folder + the names joined with separators, each followed by one; empty when a name is not
// usable as a local folder name (".", "..", separators, control characters).
QString AppendServerFolders(const QString &folder, const QStringList &names);

} // namespace ov
