#pragma once
// The server's state: organisation, folders, files with versions and blobs, sessions, messages,
// settings and the audit log, in one SQLite file plus a blob folder beside it. One Store per
// thread; every Store of a process opens the same data folder.
#include "protocol/ProtocolCodes.h"
#include "server/Database.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace ov {

enum class OwnerKind { None = 0, User = 1, Group = 2 };

struct UserRecord {
    qint64 id = 0;
    QString login;
    QString displayName;
    QString email;
    QString coreId;
    QString passwordHash;
    QString bindingIp;
    int bindingPort = 0;
    double lastLogin = 0; // day count, local time; 0 = never
    bool disabled = false;
};

struct GroupRecord {
    qint64 id = 0;
    qint64 parentId = 0; // 0 = a top group
    QString name;
};

struct FolderRecord {
    qint64 id = 0;
    qint64 ownerId = 0;
    qint64 parentId = 0; // 0 = a top folder of the owner
    QString name;
    double created = 0;
};

struct FileRecord {
    qint64 id = 0; // the file key
    qint64 ownerId = 0;
    qint64 folderId = 0;
    QString name;
    qint64 size = 0;
    double modified = 0; // day count, local time
    quint32 kind = 0;    // file-type code of the extension
    int version = 0;     // current version number, 1 = first upload
    qint64 lockUser = 0; // user holding the check-out, 0 = none
    double lockTime = 0;
    bool writeAudit = false;
    QString description;
    QString properties;
    QString extInfo;
    int sc = 0;
    qint64 nameHash = 0;
    bool deleted = false;
};

struct VersionRecord {
    qint64 fileId = 0;
    int version = 0;
    qint64 size = 0;
    double modified = 0;
    QString blob; // file name inside the blob folder
    qint64 userId = 0;
    double created = 0;
    QString remark;
    bool pending = false; // an upload that waits for its modification audit
};

// A data stream stored for a file under an extension (the file channel's item uploads).
struct ItemRecord {
    qint64 fileId = 0;
    QString ext;
    qint64 size = 0;
    QString blob;
    qint64 userId = 0;
    double created = 0;
};

// What the file channel received for one upload, over all its attempts.
struct UploadRecord {
    qint64 id = 0;
    QString key; // the upload's resume key (a hash)
    qint64 userId = 0;
    int kind = 0;
    QString name;
    qint64 size = 0;
    qint64 received = 0;
    int attempts = 0;
    QString state; // "partial", "done", "refused"
    qint64 fileId = 0;
    double updated = 0;
};

// The description of a file that an upload creates.
struct NewFile {
    qint64 ownerId = 0;
    qint64 folderId = 0;
    QString name;
    qint64 size = 0;
    double modified = 0;
    qint64 userId = 0;
    QString description;
    QString properties;
    int sc = 0;
    qint64 nameHash = 0;
};

struct AuditRecord {
    qint64 id = 0;
    double at = 0;
    qint64 userId = 0;
    QString action;
    qint64 fileId = 0;
    QString text;
};

struct MessageRecord {
    qint64 id = 0;
    double created = 0;
    QString text;
};

// A name of a folder or file: not empty, no path separators, no characters that a Windows
// client cannot hold in a name, no control characters, not "." or "..".
bool IsValidItemName(const QString &name);

class Store {
public:
    // Opens data/ovserver.db (creating the schema) and the blob folder data/blobs.
    explicit Store(const QString &dataDir);

    Database &db() { return m_db; }
    QString dataDir() const { return m_dataDir; }
    QString databasePath() const;
    QString blobDir() const;
    QString blobPath(const QString &blobName) const;
    // Uploads in progress (kept for resumption) and data still on its way to a blob.
    QString partialDir() const;
    bool isEmpty();

    // Owners (users and groups share one id space).
    OwnerKind ownerKind(qint64 id);
    QString ownerName(qint64 id);
    // A user by login name or a group by name; 0 when none, -1 when ambiguous.
    qint64 findOwner(const QString &name);

    // Users.
    std::optional<UserRecord> user(qint64 id);
    std::optional<UserRecord> userByLogin(const QString &login);
    QList<UserRecord> users();
    qint64 createUser(const QString &login, const QString &password, const QString &displayName,
                      const QString &email = {}, const QString &coreId = {});
    void setPassword(qint64 userId, const QString &password);
    void setDisabled(qint64 userId, bool disabled);
    void recordLogin(qint64 userId, double when, const QString &ip, int port);

    // Groups.
    std::optional<GroupRecord> group(qint64 id);
    // A group by name under a parent (0 = top).
    std::optional<GroupRecord> groupByName(const QString &name, qint64 parentId);
    QList<GroupRecord> groups();
    qint64 createGroup(const QString &name, qint64 parentId);
    void addMember(qint64 groupId, qint64 userId);
    QList<qint64> groupMembers(qint64 groupId);
    QList<qint64> userGroups(qint64 userId);
    // Owners whose spaces the user may read and change: the user, the groups the user belongs
    // to and the groups above those.
    QSet<qint64> readableOwners(qint64 userId);
    bool canAccess(qint64 userId, qint64 ownerId);

    // Folders (deleted folders are invisible to all of these).
    std::optional<FolderRecord> folder(qint64 id);
    QList<FolderRecord> childFolders(qint64 ownerId, qint64 parentId);
    int childFolderCount(qint64 folderId);
    QList<FolderRecord> ownerFolders(qint64 ownerId);
    // The live child folder of that name (any ASCII letter case), 0 when there is none.
    qint64 findChildFolder(qint64 ownerId, qint64 parentId, const QString &name);
    // The live child folder of that name under Unicode case folding (the first by name, then
    // id, when several match), 0 when there is none.
    qint64 folderNamed(qint64 ownerId, qint64 parentId, const QString &name);
    // The folders from the owner's top down to this one; empty when it does not exist.
    QList<FolderRecord> folderChain(qint64 folderId);
    // The chain's names joined by sep (no leading or trailing separator).
    QString folderPath(qint64 folderId, QChar sep);
    // Creates a folder; returns its id, or 0 with *code set (20 duplicate or no parent,
    // 21 invalid name, 18 parent missing).
    qint64 createFolder(qint64 ownerId, qint64 parentId, const QString &name, int *code);
    // The folder of that name under parent, created when missing.
    qint64 ensureFolder(qint64 ownerId, qint64 parentId, const QString &name, int *code);
    // Returns 1 or a result code (18, 20, 21).
    int renameFolder(qint64 folderId, const QString &name);
    // Marks the folder, its sub-folders and their files deleted; 1 or a result code
    // (18 missing, 19 a file inside is checked out by someone else).
    int deleteFolder(qint64 folderId, qint64 byUser);
    // The folder and every folder below it.
    QList<qint64> folderTree(qint64 folderId);

    // Files. file() also finds deleted files.
    std::optional<FileRecord> file(qint64 key);
    QList<FileRecord> folderFiles(qint64 folderId, bool includeDeleted = false);
    int ownerFileCount(qint64 ownerId);
    // A new file whose first version is a copy of a local file; returns its key.
    qint64 addFileFromLocal(qint64 ownerId, qint64 folderId, const QString &name, const QString &localPath,
                            qint64 userId);
    // A new file whose first version holds these bytes; returns its key.
    qint64 addFileFromBytes(qint64 ownerId, qint64 folderId, const QString &name, const QByteArray &bytes,
                            double modified, qint64 userId);
    // A new file whose first version is the data file, moved into the blob folder.
    qint64 addFileFromUpload(const NewFile &file, const QString &dataFile);
    // A new file whose first version is held in the database (a small upload received whole).
    qint64 addFileFromUpload(const NewFile &file, const QByteArray &data);

    // Small uploads keep their data in the database beside their rows, so that one synced
    // commit stores both: a file of its own would cost a create, a sync and a rename each.
    static constexpr qint64 kHeldBlobLimit = 32 * 1024;
    // The bytes of a blob held in the database; none when the blob is a file of the blob folder.
    std::optional<QByteArray> heldBlob(const QString &blobName);
    // A blob's bytes wherever it is kept; raises StoreError when it cannot be read.
    QByteArray readBlob(const QString &blobName);

    // Data files moved into the blob folder while a group is open leave their names to
    // syncGroup(), which puts the folders on disk together, before the transaction that refers
    // to them commits. Without a group each move syncs the folder at once. Either way the data
    // file was synced by whoever wrote it.
    struct MoveGroup {
        std::vector<std::pair<QString, QString>> moves; // from, to
    };
    void openGroup(MoveGroup *group) { m_group = group; }
    // Puts the moved files back where they came from, from the index-th move on.
    void undoMoves(size_t from);
    // Syncs the folders the moved files left and entered; raises StoreError.
    void syncGroup();
    // A live file of that name (any letter case) in the folder.
    std::optional<FileRecord> fileByName(qint64 folderId, const QString &name);
    // The data file (moved into the blob folder) becomes the next version of the file: its
    // current version, or a pending one that waits for its modification audit. Returns the
    // version number.
    int addVersionFromUpload(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark,
                             bool pending, const QString &dataFile);
    // The same with the data held in the database.
    int addVersionFromUpload(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark,
                             bool pending, const QByteArray &data);
    std::optional<VersionRecord> version(qint64 fileId, int version);
    QList<VersionRecord> versions(qint64 fileId);
    // 1 granted (also when the user already holds it), else 14 / 8 / 25.
    int lockFile(qint64 key, qint64 userId);
    // 1 released, else 17 (not held by this user) / 8.
    int unlockFile(qint64 key, qint64 userId);
    // 1 deleted, else 8 / 14 / 25.
    int deleteFile(qint64 key, qint64 userId);
    void setDescription(qint64 key, const QString &text);
    void setExtInfo(qint64 key, const QString &text);
    void setVersionRemark(qint64 key, int version, const QString &remark);
    void setWriteAudit(qint64 key, bool on);

    // Item streams: the data file is moved into the blob folder, replacing an older stream.
    void setItem(qint64 fileId, const QString &ext, qint64 size, qint64 userId, const QString &dataFile);
    std::optional<ItemRecord> item(qint64 fileId, const QString &ext);
    QList<ItemRecord> items();

    // Upload limits of the settings: bytes (upload_limit_mb) and the allowed file-type codes
    // (empty = every type).
    qint64 uploadLimitBytes();
    QList<quint32> allowedTypeCodes();
    bool isTypeAllowed(const QString &fileName);

    // Adds one attempt of an upload to its record (created on the first attempt).
    void recordUpload(const UploadRecord &attempt);
    QList<UploadRecord> uploads();
    qint64 receivedTotal();

    // Sessions: only the token's hash is kept, with the last use (wall clock, ms since the
    // epoch; 0 = not recorded).
    void addSession(const QByteArray &tokenHash, qint64 userId, const QString &mac, const QString &ip,
                    qint64 lastUsedMs);
    struct SessionRecord {
        QByteArray tokenHash;
        qint64 userId = 0;
        qint64 lastUsedMs = 0;
    };
    // Sessions of users that are not disabled.
    QList<SessionRecord> activeSessions();
    void deleteSessions(const QList<QByteArray> &tokenHashes);
    void setSessionUses(const QList<QPair<QByteArray, qint64>> &lastUses);

    // Messages for users.
    void addMessage(qint64 userId, const QString &text);
    // Undelivered messages, marked delivered.
    QList<MessageRecord> takeMessages(qint64 userId);

    // Settings with their defaults.
    QString setting(const QString &key);
    void setSetting(const QString &key, const QString &value);
    static QStringList settingKeys();
    static QString settingDefault(const QString &key);

    void audit(qint64 userId, const QString &action, qint64 fileId = 0, const QString &text = {});
    // Newest first; fileId 0 = all files, userId 0 = all users.
    QList<AuditRecord> auditLines(qint64 fileId, qint64 userId, int limit);

    void linkArchive(qint64 fileId, qint64 archiveId, qint64 userId);
    bool hasArchiveLink(qint64 fileId, qint64 archiveId);

private:
    QString m_dataDir;
    Database m_db;
    // Settings and access sets are read on almost every request; both change only through a
    // Store of this process, which clears the caches (access sets by a process-wide generation).
    QHash<QString, QString> m_settings;
    QHash<qint64, QSet<qint64>> m_access;
    quint64 m_accessGeneration = 0;
    MoveGroup *m_group = nullptr;

    void createSchema();
    qint64 newOwner(OwnerKind kind, const QString &name);
    FileRecord readFile(const Query &q);
    enum class Source { Copy, Move, Bytes, Held };
    qint64 insertFile(const NewFile &file, Source source, const QString &sourcePath, const QByteArray *bytes);
    int addVersion(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark, bool pending,
                   const QString *dataFile, const QByteArray *data);
    void moveIn(const QString &dataFile, const QString &target);
    void holdBlob(const QString &blobName, const QByteArray &data);
};

} // namespace ov
