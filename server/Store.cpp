#include "server/Store.h"

#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "server/Security.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ov {

namespace {

// Every statement uses IF NOT EXISTS, so the schema runs on each open. A group or user row takes
// the id of its owners row. Columns added to a table that already exists are not picked up here,
// because CREATE TABLE leaves an existing table as it is; createSchema adds them separately.
const char *const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS owners(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS org_groups(
  id INTEGER PRIMARY KEY REFERENCES owners(id),
  parent_id INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY REFERENCES owners(id),
  login TEXT NOT NULL UNIQUE COLLATE NOCASE,
  pw_hash TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  core_id TEXT NOT NULL DEFAULT '',
  last_login REAL NOT NULL DEFAULT 0,
  binding_ip TEXT NOT NULL DEFAULT '',
  binding_port INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(
  group_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY(group_id, user_id));
CREATE INDEX IF NOT EXISTS members_user ON members(user_id);
CREATE TABLE IF NOT EXISTS folders(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  created REAL NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  name_key TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS folders_parent ON folders(owner_id, parent_id);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL,
  folder_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  modified REAL NOT NULL,
  kind INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 0,
  lock_user INTEGER NOT NULL DEFAULT 0,
  lock_time REAL NOT NULL DEFAULT 0,
  write_audit INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  properties TEXT NOT NULL DEFAULT '',
  ext_info TEXT NOT NULL DEFAULT '',
  sc INTEGER NOT NULL DEFAULT 0,
  name_hash INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL);
CREATE INDEX IF NOT EXISTS files_name ON files(folder_id, name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS versions(
  file_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  size INTEGER NOT NULL,
  modified REAL NOT NULL,
  blob TEXT NOT NULL,
  user_id INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  pending INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(file_id, version));
CREATE TABLE IF NOT EXISTS items(
  file_id INTEGER NOT NULL,
  ext TEXT NOT NULL,
  size INTEGER NOT NULL,
  blob TEXT NOT NULL,
  user_id INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL,
  PRIMARY KEY(file_id, ext));
CREATE TABLE IF NOT EXISTS held_blobs(
  name TEXT PRIMARY KEY,
  data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS uploads(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  upload_key TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  received INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT '',
  file_id INTEGER NOT NULL DEFAULT 0,
  updated REAL NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created REAL NOT NULL,
  mac TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  last_used_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  text TEXT NOT NULL,
  created REAL NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id, delivered);
CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at REAL NOT NULL,
  user_id INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL,
  file_id INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS audit_file ON audit(file_id);
CREATE TABLE IF NOT EXISTS archive_links(
  file_id INTEGER NOT NULL,
  archive_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  at REAL NOT NULL,
  PRIMARY KEY(file_id, archive_id));
)SQL";

// One built-in setting: its key and the value returned when the settings table has none, both
// UTF-8.
struct SettingDefault {
    const char *key;
    const char *value;
};

// Keys are documented in server/README.md.
const SettingDefault kSettings[] = {
    {"upload_limit_mb", "200"},
    {"allowed_types", "*"},
    {"upload_limit_b", "0"},
    {"upload_limit_t", "0"},
    {"msg_interval", "60"},
    {"qr_mode", "0"},
    {"sc_levels", "1,公开,Public;2,内部,Internal;3,秘密,Secret"},
    {"client_config", "[VersionRemark]1[/VersionRemark]"},
    {"bulk_download", "1"},
    {"org_name", "Organization"},
    {"language", "1"},
    {"file_properties", "1,Author;2,Project"},
    {"download_padding", "0"},
};

// Times in the tables are REAL days from DateTime; only sessions.last_used_ms counts milliseconds.
double now()
{
    return DateTime::now().days;
}

// Bumped by every change of groups, memberships or users, so that every Store of the process
// drops its cached access sets.
std::atomic<quint64> g_orgGeneration{1};

// Every Store compares this counter in readableOwners and discards its whole access cache when it
// has moved.
void orgChanged()
{
    ++g_orgGeneration;
}

// Folder names compare without letter case (Unicode case folding, as QString::compare does); the
// folded name is kept beside the name so that a folder is found through an index.
QString folderKey(const QString &name)
{
    return name.toCaseFolded();
}

// File 1001, version 2 gives "1001.v2".
QString blobName(qint64 fileId, int version)
{
    return QStringLiteral("%1.v%2").arg(fileId).arg(version);
}

} // namespace

bool IsValidItemName(const QString &name)
{
    if (name.isEmpty() || name.size() > 255 || name != name.trimmed())
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
        if (QStringView(u"\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

// The path is made absolute first, so a later change of working directory does not move the store.
// Failing to create any of the three folders throws before the database is opened.
Store::Store(const QString &dataDir) : m_dataDir(QDir(dataDir).absolutePath())
{
    if (!QDir().mkpath(m_dataDir) || !QDir().mkpath(blobDir()) || !QDir().mkpath(partialDir()))
        throw StoreError(QStringLiteral("cannot create the data folder %1").arg(m_dataDir));
    m_db.open(databasePath());
    createSchema();
}

// Runs the schema and every migration inside one transaction, committed at the end.
void Store::createSchema()
{
    Transaction t(m_db);
    m_db.exec(kSchema);
    // Data folders from before pending versions existed.
    bool hasPending = false;
    {
        auto q = m_db.query("SELECT 1 FROM pragma_table_info('versions') WHERE name = 'pending'");
        hasPending = q.next();
    }
    if (!hasPending)
        m_db.exec("ALTER TABLE versions ADD COLUMN pending INTEGER NOT NULL DEFAULT 0");
    // ... and before sessions ended after an idle time.
    bool hasLastUse = false;
    {
        auto q = m_db.query("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'last_used_ms'");
        hasLastUse = q.next();
    }
    if (!hasLastUse)
        m_db.exec("ALTER TABLE sessions ADD COLUMN last_used_ms INTEGER NOT NULL DEFAULT 0");
    // ... and before folders were found by their case-folded name.
    bool hasNameKey = false;
    {
        auto q = m_db.query("SELECT 1 FROM pragma_table_info('folders') WHERE name = 'name_key'");
        hasNameKey = q.next();
    }
    if (!hasNameKey) {
        m_db.exec("ALTER TABLE folders ADD COLUMN name_key TEXT NOT NULL DEFAULT ''");
        // Ids and names are collected and the query closed before the updates run. Each existing
        // folder then gets its folded name as key.
        QList<QPair<qint64, QString>> names;
        {
            auto q = m_db.query("SELECT id, name FROM folders");
            while (q.next())
                names.append({q.int64(0), q.text(1)});
        }
        for (const auto &n : std::as_const(names))
            m_db.query("UPDATE folders SET name_key = ? WHERE id = ?")
                .bind(0, folderKey(n.second))
                .bind(1, n.first)
                .run();
    }
    // Kept outside kSchema because a folders table from before the migration has no name_key
    // column until the ALTER above.
    m_db.exec("CREATE INDEX IF NOT EXISTS folders_name ON folders(owner_id, parent_id, name_key)");
    // Files are found by folder and name; the index by folder alone only cost its writes.
    m_db.exec("DROP INDEX IF EXISTS files_folder");
    // Folder ids start above 1: the client's folder tree uses the node data 0 and 1 for "no
    // folder" and "the owner itself". File keys get a range of their own for readable logs.
    m_db.exec("INSERT INTO sqlite_sequence(name, seq) SELECT 'folders', 100 "
              "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'folders');"
              "INSERT INTO sqlite_sequence(name, seq) SELECT 'files', 1000 "
              "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'files');");
    // The sequence seeds commit with the rest: the first folder gets id 101 and the first file key
    // 1001. Existing sequence rows are left alone.
    t.commit();
}

QString Store::databasePath() const
{
    return m_dataDir + QStringLiteral("/ovserver.db");
}

QString Store::blobDir() const
{
    return m_dataDir + QStringLiteral("/blobs");
}

QString Store::blobPath(const QString &name) const
{
    return blobDir() + QLatin1Char('/') + name;
}

QString Store::partialDir() const
{
    return m_dataDir + QStringLiteral("/partial");
}

// An empty owners table means a fresh store; a query that returns no row is treated the same.
bool Store::isEmpty()
{
    auto q = m_db.query("SELECT COUNT(*) FROM owners");
    return !q.next() || q.int64(0) == 0;
}

// Inserts only the owners row. Callers add the users or org_groups row with the returned id inside
// their own transaction.
qint64 Store::newOwner(OwnerKind kind, const QString &name)
{
    m_db.query("INSERT INTO owners(kind, name) VALUES(?, ?)").bind(0, int(kind)).bind(1, name).run();
    return m_db.lastInsertId();
}

OwnerKind Store::ownerKind(qint64 id)
{
    auto q = m_db.query("SELECT kind FROM owners WHERE id = ?");
    q.bind(0, id);
    // An id without an owners row comes back as OwnerKind::None.
    return q.next() ? OwnerKind(q.int64(0)) : OwnerKind::None;
}

QString Store::ownerName(qint64 id)
{
    auto q = m_db.query("SELECT name FROM owners WHERE id = ?");
    q.bind(0, id);
    return q.next() ? q.text(0) : QString();
}

// A user login wins over a group name. Groups anywhere in the tree are matched by name without
// ASCII case: 0 when none matches, -1 when two or more do, else the one id.
qint64 Store::findOwner(const QString &name)
{
    if (auto u = userByLogin(name))
        return u->id;
    auto q = m_db.query("SELECT o.id FROM owners o JOIN org_groups g ON g.id = o.id WHERE o.name = ? COLLATE NOCASE");
    q.bind(0, name);
    qint64 found = 0;
    while (q.next()) {
        if (found)
            return -1;
        found = q.int64(0);
    }
    return found;
}

namespace {

// The column order is what readUser reads by index. The trailing space lets a WHERE or ORDER BY be
// appended directly.
const char *const kUserColumns =
    "SELECT u.id, u.login, o.name, u.email, u.core_id, u.pw_hash, u.binding_ip, u.binding_port, u.last_login, "
    "u.disabled FROM users u JOIN owners o ON o.id = u.id ";

UserRecord readUser(const Query &q)
{
    UserRecord u;
    u.id = q.int64(0);
    u.login = q.text(1);
    u.displayName = q.text(2);
    u.email = q.text(3);
    u.coreId = q.text(4);
    u.passwordHash = q.text(5);
    u.bindingIp = q.text(6);
    u.bindingPort = int(q.int64(7));
    u.lastLogin = q.real(8);
    u.disabled = q.int64(9) != 0;
    return u;
}

} // namespace

std::optional<UserRecord> Store::user(qint64 id)
{
    // Built once, on the first call, and reused for the rest of the process.
    static const QByteArray sql = QByteArray(kUserColumns) + "WHERE u.id = ?";
    auto q = m_db.query(sql.constData());
    q.bind(0, id);
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

std::optional<UserRecord> Store::userByLogin(const QString &login)
{
    static const QByteArray sql = QByteArray(kUserColumns) + "WHERE u.login = ? COLLATE NOCASE";
    auto q = m_db.query(sql.constData());
    q.bind(0, login);
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

QList<UserRecord> Store::users()
{
    static const QByteArray sql = QByteArray(kUserColumns) + "ORDER BY u.id";
    auto q = m_db.query(sql.constData());
    QList<UserRecord> out;
    while (q.next())
        out.append(readUser(q));
    return out;
}

qint64 Store::createUser(const QString &login, const QString &password, const QString &displayName,
                         const QString &email, const QString &coreId)
{
    const QString hash = security::HashPassword(password);
    Transaction t(m_db);
    // An empty display name falls back to the login as the owner's name.
    const qint64 id = newOwner(OwnerKind::User, displayName.isEmpty() ? login : displayName);
    m_db.query("INSERT INTO users(id, login, pw_hash, email, core_id) VALUES(?, ?, ?, ?, ?)")
        .bind(0, id)
        .bind(1, login)
        .bind(2, hash)
        .bind(3, email)
        .bind(4, coreId)
        .run();
    t.commit();
    // Bumped after the commit, so other Stores that rebuild their access sets already see the new
    // user.
    orgChanged();
    return id;
}

void Store::setPassword(qint64 userId, const QString &password)
{
    // Only the hash changes, so access caches stay as they are.
    m_db.query("UPDATE users SET pw_hash = ? WHERE id = ?")
        .bind(0, security::HashPassword(password))
        .bind(1, userId)
        .run();
}

void Store::setDisabled(qint64 userId, bool disabled)
{
    // The generation moves even though no membership changed, so every access cache is rebuilt.
    m_db.query("UPDATE users SET disabled = ? WHERE id = ?").bind(0, int(disabled)).bind(1, userId).run();
    orgChanged();
}

void Store::recordLogin(qint64 userId, double when, const QString &ip, int port)
{
    m_db.query("UPDATE users SET last_login = ?, binding_ip = ?, binding_port = ? WHERE id = ?")
        .bind(0, when)
        .bind(1, ip)
        .bind(2, port)
        .bind(3, userId)
        .run();
}

std::optional<GroupRecord> Store::group(qint64 id)
{
    auto q = m_db.query("SELECT g.id, g.parent_id, o.name FROM org_groups g JOIN owners o ON o.id = g.id "
                        "WHERE g.id = ?");
    q.bind(0, id);
    if (!q.next())
        return std::nullopt;
    return GroupRecord{q.int64(0), q.int64(1), q.text(2)};
}

std::optional<GroupRecord> Store::groupByName(const QString &name, qint64 parentId)
{
    auto q = m_db.query("SELECT g.id, g.parent_id, o.name FROM org_groups g JOIN owners o ON o.id = g.id "
                        "WHERE g.parent_id = ? AND o.name = ? COLLATE NOCASE");
    q.bind(0, parentId).bind(1, name);
    if (!q.next())
        return std::nullopt;
    return GroupRecord{q.int64(0), q.int64(1), q.text(2)};
}

QList<GroupRecord> Store::groups()
{
    auto q = m_db.query("SELECT g.id, g.parent_id, o.name FROM org_groups g JOIN owners o ON o.id = g.id "
                        "ORDER BY g.sort, g.id");
    QList<GroupRecord> out;
    while (q.next())
        out.append(GroupRecord{q.int64(0), q.int64(1), q.text(2)});
    return out;
}

qint64 Store::createGroup(const QString &name, qint64 parentId)
{
    Transaction t(m_db);
    const qint64 id = newOwner(OwnerKind::Group, name);
    // sort starts equal to the group's own id, so groups() lists groups in creation order.
    m_db.query("INSERT INTO org_groups(id, parent_id, sort) VALUES(?, ?, ?)")
        .bind(0, id)
        .bind(1, parentId)
        .bind(2, id)
        .run();
    t.commit();
    orgChanged();
    return id;
}

void Store::addMember(qint64 groupId, qint64 userId)
{
    // A membership that already exists is kept as it is, but the generation still moves.
    m_db.query("INSERT OR IGNORE INTO members(group_id, user_id) VALUES(?, ?)").bind(0, groupId).bind(1, userId).run();
    orgChanged();
}

QList<qint64> Store::groupMembers(qint64 groupId)
{
    auto q = m_db.query("SELECT user_id FROM members WHERE group_id = ? ORDER BY user_id");
    q.bind(0, groupId);
    QList<qint64> out;
    while (q.next())
        out.append(q.int64(0));
    return out;
}

QList<qint64> Store::userGroups(qint64 userId)
{
    auto q = m_db.query("SELECT group_id FROM members WHERE user_id = ? ORDER BY group_id");
    q.bind(0, userId);
    QList<qint64> out;
    while (q.next())
        out.append(q.int64(0));
    return out;
}

// Returns the user's own id, every group the user belongs to directly, and each ancestor of those
// groups. The result is cached per user until the generation changes. The recursive query climbs
// parent_id until 0, and UNION drops repeats, so a cycle in group parents ends. User 5 in group 3,
// whose parent is 2 with parent 0, gets {5, 3, 2}.
QSet<qint64> Store::readableOwners(qint64 userId)
{
    const quint64 generation = g_orgGeneration.load();
    if (generation != m_accessGeneration) {
        m_access.clear();
        m_accessGeneration = generation;
    }
    auto cached = m_access.constFind(userId);
    if (cached != m_access.constEnd())
        return *cached;
    auto q = m_db.query("WITH RECURSIVE g(id) AS ("
                        "  SELECT group_id FROM members WHERE user_id = ?1"
                        "  UNION SELECT og.parent_id FROM org_groups og JOIN g ON og.id = g.id WHERE og.parent_id <> 0)"
                        "SELECT id FROM g");
    q.bind(0, userId);
    QSet<qint64> out{userId};
    while (q.next())
        out.insert(q.int64(0));
    m_access.insert(userId, out);
    return out;
}

bool Store::canAccess(qint64 userId, qint64 ownerId)
{
    // Ids of 0 or below never grant access. A user reaches their own owner id without a query.
    if (userId <= 0 || ownerId <= 0)
        return false;
    return userId == ownerId || readableOwners(userId).contains(ownerId);
}

std::optional<FolderRecord> Store::folder(qint64 id)
{
    // Deleted folders read as missing here, so callers built on folder() treat them as gone.
    auto q = m_db.query("SELECT id, owner_id, parent_id, name, created FROM folders WHERE id = ? AND deleted = 0");
    q.bind(0, id);
    if (!q.next())
        return std::nullopt;
    return FolderRecord{q.int64(0), q.int64(1), q.int64(2), q.text(3), q.real(4)};
}

// Sorted by name without ASCII case, then by id, so equal names keep creation order.
QList<FolderRecord> Store::childFolders(qint64 ownerId, qint64 parentId)
{
    auto q = m_db.query("SELECT id, owner_id, parent_id, name, created FROM folders "
                        "WHERE owner_id = ? AND parent_id = ? AND deleted = 0 ORDER BY name COLLATE NOCASE, id");
    q.bind(0, ownerId).bind(1, parentId);
    QList<FolderRecord> out;
    while (q.next())
        out.append(FolderRecord{q.int64(0), q.int64(1), q.int64(2), q.text(3), q.real(4)});
    return out;
}

int Store::childFolderCount(qint64 folderId)
{
    auto q = m_db.query("SELECT COUNT(*) FROM folders WHERE parent_id = ? AND deleted = 0");
    q.bind(0, folderId);
    return q.next() ? int(q.int64(0)) : 0;
}

// All undeleted folders of the owner as a flat list, not in tree order.
QList<FolderRecord> Store::ownerFolders(qint64 ownerId)
{
    auto q = m_db.query("SELECT id, owner_id, parent_id, name, created FROM folders "
                        "WHERE owner_id = ? AND deleted = 0 ORDER BY name COLLATE NOCASE, id");
    q.bind(0, ownerId);
    QList<FolderRecord> out;
    while (q.next())
        out.append(FolderRecord{q.int64(0), q.int64(1), q.int64(2), q.text(3), q.real(4)});
    return out;
}

// Returns the lowest matching id, or 0. Both the folded key and an ASCII-case-insensitive name
// must match, so "Ärger" and "ärger" share a key but are not found as one folder here.
qint64 Store::findChildFolder(qint64 ownerId, qint64 parentId, const QString &name)
{
    // A name equal without ASCII case has the same folded name, so the index narrows the search.
    auto q = m_db.query("SELECT id FROM folders WHERE owner_id = ? AND parent_id = ? AND name_key = ? AND deleted = 0 "
                        "AND name = ? COLLATE NOCASE ORDER BY id");
    q.bind(0, ownerId).bind(1, parentId).bind(2, folderKey(name)).bind(3, name);
    return q.next() ? q.int64(0) : 0;
}

qint64 Store::folderNamed(qint64 ownerId, qint64 parentId, const QString &name)
{
    // Unlike findChildFolder, only the folded key has to match, so "ÄPFEL" finds "äpfel" here
    // although NOCASE alone would not. The first match in name order, then the lowest id, wins.
    auto q = m_db.query("SELECT id FROM folders WHERE owner_id = ? AND parent_id = ? AND name_key = ? AND deleted = 0 "
                        "ORDER BY name COLLATE NOCASE, id LIMIT 1");
    q.bind(0, ownerId).bind(1, parentId).bind(2, folderKey(name));
    return q.next() ? q.int64(0) : 0;
}

QList<FolderRecord> Store::folderChain(qint64 folderId)
{
    QList<FolderRecord> chain;
    qint64 id = folderId;
    // The depth bound guards against a cycle in damaged data.
    for (int depth = 0; id > 0 && depth < 256; ++depth) {
        auto f = folder(id);
        // A missing or deleted link anywhere gives an empty chain, not a partial one.
        if (!f)
            return {};
        // Prepending puts the top-level folder first and folderId last.
        chain.prepend(*f);
        id = f->parentId;
    }
    // A chain deeper than 256 returns its lowest 256 folders, without the top.
    return chain;
}

// A chain a, b, c with '/' gives "a/b/c"; a broken chain gives an empty string.
QString Store::folderPath(qint64 folderId, QChar sep)
{
    QStringList names;
    for (const FolderRecord &f : folderChain(folderId))
        names.append(f.name);
    return names.join(sep);
}

qint64 Store::createFolder(qint64 ownerId, qint64 parentId, const QString &name, int *code)
{
    int dummy = 0;
    // A null code is redirected to a local, so the result can be written on every path.
    int &result = code ? *code : dummy;
    if (!IsValidItemName(name)) {
        result = rc::InvalidData;
        return 0;
    }
    Transaction t(m_db);
    // Parent 0 stands for the owner's top level and is not looked up.
    if (parentId > 0) {
        auto parent = folder(parentId);
        // A missing or deleted parent, or one that belongs to another owner, is also reported as
        // DuplicateFolder.
        if (!parent || parent->ownerId != ownerId) {
            result = rc::DuplicateFolder;
            return 0;
        }
    }
    // The duplicate test is findChildFolder's, so a name that differs from an existing one only in
    // non-ASCII case is still created.
    if (findChildFolder(ownerId, parentId, name)) {
        result = rc::DuplicateFolder;
        return 0;
    }
    m_db.query("INSERT INTO folders(owner_id, parent_id, name, created, name_key) VALUES(?, ?, ?, ?, ?)")
        .bind(0, ownerId)
        .bind(1, parentId)
        .bind(2, name)
        .bind(3, now())
        .bind(4, folderKey(name))
        .run();
    const qint64 id = m_db.lastInsertId();
    t.commit();
    result = rc::Done;
    return id;
}

qint64 Store::ensureFolder(qint64 ownerId, qint64 parentId, const QString &name, int *code)
{
    // The broader folded-key lookup runs first, so a folder that differs only in non-ASCII case is
    // reused. createFolder is reached only when nothing matches.
    if (const qint64 id = folderNamed(ownerId, parentId, name)) {
        if (code)
            *code = rc::Done;
        return id;
    }
    return createFolder(ownerId, parentId, name, code);
}

int Store::renameFolder(qint64 folderId, const QString &name)
{
    if (!IsValidItemName(name))
        return rc::InvalidData;
    Transaction t(m_db);
    auto f = folder(folderId);
    if (!f)
        return rc::FolderMissing;
    // The folder itself is excluded, so changing only the case of its own name passes.
    auto q = m_db.query("SELECT 1 FROM folders WHERE owner_id = ? AND parent_id = ? AND name_key = ? AND deleted = 0 "
                        "AND name = ? COLLATE NOCASE AND id <> ?");
    q.bind(0, f->ownerId).bind(1, f->parentId).bind(2, folderKey(name)).bind(3, name).bind(4, folderId);
    if (q.next())
        return rc::DuplicateFolder;
    m_db.query("UPDATE folders SET name = ?, name_key = ? WHERE id = ?")
        .bind(0, name)
        .bind(1, folderKey(name))
        .bind(2, folderId)
        .run();
    t.commit();
    return rc::Done;
}

QList<qint64> Store::folderTree(qint64 folderId)
{
    // The seed row is folderId itself, which is always in the result. Only undeleted folders are
    // added below it, and UNION stops at repeats.
    auto q =
        m_db.query("WITH RECURSIVE t(id) AS (SELECT ?1 UNION SELECT f.id FROM folders f JOIN t ON f.parent_id = t.id "
                   "WHERE f.deleted = 0) SELECT id FROM t");
    q.bind(0, folderId);
    QList<qint64> out;
    while (q.next())
        out.append(q.int64(0));
    return out;
}

int Store::deleteFolder(qint64 folderId, qint64 byUser)
{
    Transaction t(m_db);
    if (!folder(folderId))
        return rc::FolderMissing;
    // All locks are checked before anything changes, so a tree with one file locked by another
    // user is left untouched. Locks held by byUser do not block.
    const QList<qint64> tree = folderTree(folderId);
    for (qint64 id : tree) {
        auto q = m_db.query("SELECT 1 FROM files WHERE folder_id = ? AND deleted = 0 AND lock_user <> 0 "
                            "AND lock_user <> ?");
        q.bind(0, id).bind(1, byUser);
        if (q.next())
            return rc::HasLockedFile;
    }
    for (qint64 id : tree) {
        // Files are marked deleted and unlocked; their rows and blobs stay.
        m_db.query("UPDATE files SET deleted = 1, lock_user = 0 WHERE folder_id = ? AND deleted = 0").bind(0, id).run();
        m_db.query("UPDATE folders SET deleted = 1 WHERE id = ?").bind(0, id).run();
    }
    t.commit();
    return rc::Done;
}

namespace {

// The column order matches readFile's indexes.
const char *const kFileColumns =
    "SELECT id, owner_id, folder_id, name, size, modified, kind, version, lock_user, lock_time, write_audit, "
    "description, properties, ext_info, sc, name_hash, deleted FROM files ";

} // namespace

// Fields follow kFileColumns by index; kind is read as an unsigned 32-bit type code.
FileRecord Store::readFile(const Query &q)
{
    FileRecord f;
    f.id = q.int64(0);
    f.ownerId = q.int64(1);
    f.folderId = q.int64(2);
    f.name = q.text(3);
    f.size = q.int64(4);
    f.modified = q.real(5);
    f.kind = quint32(q.int64(6));
    f.version = int(q.int64(7));
    f.lockUser = q.int64(8);
    f.lockTime = q.real(9);
    f.writeAudit = q.int64(10) != 0;
    f.description = q.text(11);
    f.properties = q.text(12);
    f.extInfo = q.text(13);
    f.sc = int(q.int64(14));
    f.nameHash = q.int64(15);
    f.deleted = q.int64(16) != 0;
    return f;
}

std::optional<FileRecord> Store::file(qint64 key)
{
    static const QByteArray sql = QByteArray(kFileColumns) + "WHERE id = ?";
    auto q = m_db.query(sql.constData());
    q.bind(0, key);
    if (!q.next())
        return std::nullopt;
    return readFile(q);
}

QList<FileRecord> Store::folderFiles(qint64 folderId, bool includeDeleted)
{
    static const QByteArray sql =
        QByteArray(kFileColumns) + "WHERE folder_id = ?1 AND (deleted = 0 OR ?2) ORDER BY name COLLATE NOCASE, id";
    auto q = m_db.query(sql.constData());
    q.bind(0, folderId).bind(1, int(includeDeleted));
    QList<FileRecord> out;
    while (q.next())
        out.append(readFile(q));
    return out;
}

int Store::ownerFileCount(qint64 ownerId)
{
    auto q = m_db.query("SELECT COUNT(*) FROM files WHERE owner_id = ? AND deleted = 0");
    q.bind(0, ownerId);
    return q.next() ? int(q.int64(0)) : 0;
}

qint64 Store::insertFile(const NewFile &file, Source source, const QString &sourcePath, const QByteArray *bytes)
{
    // An invalid name throws before any row is written.
    if (!IsValidItemName(file.name))
        throw StoreError(QStringLiteral("invalid file name: %1").arg(file.name));
    Transaction t(m_db);
    const double created = now();
    // kind is the type code of the name's extension, and every new file starts at version 1.
    m_db.query("INSERT INTO files(owner_id, folder_id, name, size, modified, kind, version, description, properties, "
               "sc, name_hash, created) VALUES(?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?)")
        .bind(0, file.ownerId)
        .bind(1, file.folderId)
        .bind(2, file.name)
        .bind(3, file.size)
        .bind(4, file.modified)
        .bind(5, qint64(FileTypeCode(ExtractFileExtNoDot(file.name))))
        .bind(6, file.description)
        .bind(7, file.properties)
        .bind(8, file.sc)
        .bind(9, file.nameHash)
        .bind(10, created)
        .run();
    // The new key names the first version's blob, so the blob and the row agree before the
    // transaction ends.
    const qint64 key = m_db.lastInsertId();
    const QString blob = blobName(key, 1);
    const QString target = blobPath(blob);
    switch (source) {
    case Source::Bytes: {
        // QSaveFile writes to a temporary file and renames it only on commit(), so a failed write
        // leaves no partial blob under the target name.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.commit())
            throw StoreError(QStringLiteral("cannot write %1").arg(target));
        break;
    }
    case Source::Copy:
        // A key can come back after a rolled-back insert: an old blob of that name is stale.
        QFile::remove(target);
        // QFile::copy does not overwrite an existing file, which is why the stale one is removed
        // first.
        if (!QFile::copy(sourcePath, target))
            throw StoreError(QStringLiteral("cannot copy %1 to %2").arg(sourcePath, target));
        break;
    case Source::Move:
        // The upload's data file is renamed into place, and its folder is synced now or recorded
        // for the group.
        moveIn(sourcePath, target);
        break;
    case Source::Held:
        // The bytes go into held_blobs under the same name, so readBlob finds them without any
        // file on disk.
        holdBlob(blob, *bytes);
        break;
    }
    // The versions row repeats the file's size and time for version 1.
    m_db.query("INSERT INTO versions(file_id, version, size, modified, blob, user_id, created) "
               "VALUES(?, 1, ?, ?, ?, ?, ?)")
        .bind(0, key)
        .bind(1, file.size)
        .bind(2, file.modified)
        .bind(3, blob)
        .bind(4, file.userId)
        .bind(5, created)
        .run();
    t.commit();
    return key;
}

void Store::moveIn(const QString &dataFile, const QString &target)
{
    // rename() replaces a stale file of the target name atomically; the folder is synced so
    // that the new name survives a crash once the transaction that refers to it commits.
    const QByteArray from = QFile::encodeName(dataFile);
    const QByteArray to = QFile::encodeName(target);
    // rename() does not cross file systems, so the data file must be on the same one as the blobs
    // folder. A failure throws with the system's reason.
    if (::rename(from.constData(), to.constData()) != 0)
        throw StoreError(
            QStringLiteral("cannot move %1 to %2: %3").arg(dataFile, target, QString::fromLocal8Bit(strerror(errno))));
    // Inside a group, the folder sync is left to syncGroup, and the move is kept so undoMoves can
    // reverse it.
    if (m_group) {
        m_group->moves.emplace_back(dataFile, target);
        return;
    }
    const int dir =
        ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Moves back every move recorded at index from or later, newest first, then forgets them. With
// five moves and from 3, the entries at positions 4 and 3 are reversed and three remain. A failed
// move back is only logged.
void Store::undoMoves(size_t from)
{
    if (!m_group)
        return;
    auto &moves = m_group->moves;
    for (size_t i = moves.size(); i > from; --i) {
        const auto &m = moves[i - 1];
        if (::rename(QFile::encodeName(m.second).constData(), QFile::encodeName(m.first).constData()) != 0)
            qWarning("cannot move %s back: %s", qPrintable(m.second), strerror(errno));
    }
    // std::min keeps a from beyond the list from growing it.
    moves.resize(std::min(from, moves.size()));
}

void Store::syncGroup()
{
    if (!m_group || m_group->moves.empty())
        return;
    // The data files are on disk already, their new names are not. Each folder once, however
    // many files went into it. The folders they left are not synced, as a single move does not
    // either: a name left behind there by a crash is taken for a stale link when it is next
    // opened (see the file channel).
    QStringList folders;
    // Each target folder is listed once, however many files went into it.
    for (const auto &m : m_group->moves) {
        const QString folder = QFileInfo(m.second).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString &folder : std::as_const(folders)) {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = dir >= 0 && ::fsync(dir) == 0;
        const int error = errno;
        if (dir >= 0)
            ::close(dir);
        // The first folder that cannot be opened or synced throws with errno's text; later folders
        // are then not synced.
        if (!synced)
            throw StoreError(QStringLiteral("cannot sync %1: %2").arg(folder, QString::fromLocal8Bit(strerror(error))));
    }
}

qint64 Store::addFileFromLocal(qint64 ownerId, qint64 folderId, const QString &name, const QString &localPath,
                               qint64 userId)
{
    // Size and modification time come from the local file; a path that is not a regular file
    // throws.
    const QFileInfo info(localPath);
    if (!info.isFile())
        throw StoreError(QStringLiteral("no such file: %1").arg(localPath));
    NewFile file;
    file.ownerId = ownerId;
    file.folderId = folderId;
    file.name = name;
    file.size = info.size();
    file.modified = DateTime::fromQDateTime(info.lastModified()).days;
    file.userId = userId;
    // The file is copied, so the local one stays where it is.
    return insertFile(file, Source::Copy, localPath, nullptr);
}

qint64 Store::addFileFromBytes(qint64 ownerId, qint64 folderId, const QString &name, const QByteArray &bytes,
                               double modified, qint64 userId)
{
    NewFile file;
    file.ownerId = ownerId;
    file.folderId = folderId;
    file.name = name;
    file.size = bytes.size();
    file.modified = modified;
    file.userId = userId;
    return insertFile(file, Source::Bytes, QString(), &bytes);
}

qint64 Store::addFileFromUpload(const NewFile &file, const QString &dataFile)
{
    // The data file is moved, not copied, and no longer exists at its old path afterwards.
    return insertFile(file, Source::Move, dataFile, nullptr);
}

qint64 Store::addFileFromUpload(const NewFile &file, const QByteArray &data)
{
    // Keeps the bytes in the database instead of the blobs folder.
    return insertFile(file, Source::Held, QString(), &data);
}

void Store::holdBlob(const QString &blobName, const QByteArray &data)
{
    // A zero-length blob binds as NULL unless its pointer is set.
    static const char empty = 0;
    // fromRawData over a static byte gives an empty array with a non-null pointer.
    const QByteArray bytes = data.isNull() ? QByteArray::fromRawData(&empty, 0) : data;
    // A held blob of the same name is replaced.
    m_db.query("INSERT OR REPLACE INTO held_blobs(name, data) VALUES(?, ?)").bind(0, blobName).bind(1, bytes).run();
}

std::optional<QByteArray> Store::heldBlob(const QString &blobName)
{
    auto q = m_db.query("SELECT data FROM held_blobs WHERE name = ?");
    q.bind(0, blobName);
    if (!q.next())
        return std::nullopt;
    return q.blob(0);
}

// A held blob takes precedence over a file of the same name; if neither exists, the call throws.
QByteArray Store::readBlob(const QString &blobName)
{
    if (auto held = heldBlob(blobName))
        return *held;
    QFile f(blobPath(blobName));
    if (!f.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
    return f.readAll();
}

// Matched without ASCII case; when several undeleted files match, the lowest id wins.
std::optional<FileRecord> Store::fileByName(qint64 folderId, const QString &name)
{
    static const QByteArray sql =
        QByteArray(kFileColumns) + "WHERE folder_id = ? AND deleted = 0 AND name = ? COLLATE NOCASE ORDER BY id";
    auto q = m_db.query(sql.constData());
    q.bind(0, folderId).bind(1, name);
    if (!q.next())
        return std::nullopt;
    return readFile(q);
}

int Store::addVersionFromUpload(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark,
                                bool pending, const QString &dataFile)
{
    return addVersion(key, size, modified, userId, remark, pending, &dataFile, nullptr);
}

int Store::addVersionFromUpload(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark,
                                bool pending, const QByteArray &data)
{
    return addVersion(key, size, modified, userId, remark, pending, nullptr, &data);
}

int Store::addVersion(qint64 key, qint64 size, double modified, qint64 userId, const QString &remark, bool pending,
                      const QString *dataFile, const QByteArray *data)
{
    Transaction t(m_db);
    int number = 1;
    {
        // The next number is one above the highest existing one, pending versions included: with
        // versions 1 to 3 the new one is 4.
        auto q = m_db.query("SELECT MAX(version) FROM versions WHERE file_id = ?");
        q.bind(0, key);
        if (q.next())
            number = int(q.int64(0)) + 1;
    }
    const QString blob = blobName(key, number);
    // A data file is moved into the blobs folder; otherwise the bytes are held in the database.
    if (dataFile)
        moveIn(*dataFile, blobPath(blob));
    else
        holdBlob(blob, *data);
    m_db.query("INSERT INTO versions(file_id, version, size, modified, blob, user_id, created, remark, pending) "
               "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(0, key)
        .bind(1, number)
        .bind(2, size)
        .bind(3, modified)
        .bind(4, blob)
        .bind(5, userId)
        .bind(6, now())
        .bind(7, remark)
        .bind(8, int(pending))
        .run();
    // A pending version is recorded, but the file row keeps its current size, time and version
    // number.
    if (!pending) {
        m_db.query("UPDATE files SET size = ?, modified = ?, version = ? WHERE id = ?")
            .bind(0, size)
            .bind(1, modified)
            .bind(2, number)
            .bind(3, key)
            .run();
    }
    t.commit();
    return number;
}

namespace {

// Fields follow the SELECT lists of version() and versions() by index.
VersionRecord readVersion(const Query &q)
{
    return VersionRecord{q.int64(0), int(q.int64(1)), q.int64(2), q.real(3),      q.text(4),
                         q.int64(5), q.real(6),       q.text(7),  q.int64(8) != 0};
}

} // namespace

std::optional<VersionRecord> Store::version(qint64 fileId, int version)
{
    auto q =
        m_db.query("SELECT file_id, version, size, modified, blob, user_id, created, remark, pending FROM versions "
                   "WHERE file_id = ? AND version = ?");
    q.bind(0, fileId).bind(1, version);
    if (!q.next())
        return std::nullopt;
    return readVersion(q);
}

QList<VersionRecord> Store::versions(qint64 fileId)
{
    auto q =
        m_db.query("SELECT file_id, version, size, modified, blob, user_id, created, remark, pending FROM versions "
                   "WHERE file_id = ? ORDER BY version");
    q.bind(0, fileId);
    QList<VersionRecord> out;
    while (q.next())
        out.append(readVersion(q));
    return out;
}

int Store::lockFile(qint64 key, qint64 userId)
{
    Transaction t(m_db);
    auto f = file(key);
    if (!f)
        return rc::FileMissing;
    if (f->deleted)
        return rc::Deleted;
    // A lock held by another user fails the call. Locking again by the holder succeeds without
    // touching lock_time.
    if (f->lockUser != 0 && f->lockUser != userId)
        return rc::Locked;
    if (f->lockUser == 0) {
        m_db.query("UPDATE files SET lock_user = ?, lock_time = ? WHERE id = ?")
            .bind(0, userId)
            .bind(1, now())
            .bind(2, key)
            .run();
    }
    t.commit();
    return rc::Done;
}

int Store::unlockFile(qint64 key, qint64 userId)
{
    Transaction t(m_db);
    auto f = file(key);
    if (!f)
        return rc::FileMissing;
    // Only the holder can unlock. A file with no lock answers NotCheckedOut, and the holder can
    // still unlock a deleted file.
    if (f->lockUser != userId)
        return rc::NotCheckedOut;
    m_db.query("UPDATE files SET lock_user = 0, lock_time = 0 WHERE id = ?").bind(0, key).run();
    t.commit();
    return rc::Done;
}

int Store::deleteFile(qint64 key, qint64 userId)
{
    Transaction t(m_db);
    auto f = file(key);
    if (!f)
        return rc::FileMissing;
    if (f->deleted)
        return rc::Deleted;
    if (f->lockUser != 0 && f->lockUser != userId)
        return rc::Locked;
    // Deletion only sets a flag, and the lock is dropped with it.
    m_db.query("UPDATE files SET deleted = 1, lock_user = 0 WHERE id = ?").bind(0, key).run();
    t.commit();
    return rc::Done;
}

void Store::setDescription(qint64 key, const QString &text)
{
    m_db.query("UPDATE files SET description = ? WHERE id = ?").bind(0, text).bind(1, key).run();
}

void Store::setExtInfo(qint64 key, const QString &text)
{
    m_db.query("UPDATE files SET ext_info = ? WHERE id = ?").bind(0, text).bind(1, key).run();
}

void Store::setVersionRemark(qint64 key, int version, const QString &remark)
{
    m_db.query("UPDATE versions SET remark = ? WHERE file_id = ? AND version = ?")
        .bind(0, remark)
        .bind(1, key)
        .bind(2, version)
        .run();
}

void Store::setWriteAudit(qint64 key, bool on)
{
    m_db.query("UPDATE files SET write_audit = ? WHERE id = ?").bind(0, int(on)).bind(1, key).run();
}

void Store::setItem(qint64 fileId, const QString &ext, qint64 size, qint64 userId, const QString &dataFile)
{
    Transaction t(m_db);
    // One blob per file and extension, so a new item with the same extension is moved onto the old
    // name and replaces it.
    const QString blob = QStringLiteral("%1.item.%2").arg(fileId).arg(ext);
    moveIn(dataFile, blobPath(blob));
    // The upsert keeps one row per file and extension and updates all its other columns.
    m_db.query("INSERT INTO items(file_id, ext, size, blob, user_id, created) VALUES(?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(file_id, ext) DO UPDATE SET size = excluded.size, blob = excluded.blob, "
               "user_id = excluded.user_id, created = excluded.created")
        .bind(0, fileId)
        .bind(1, ext)
        .bind(2, size)
        .bind(3, blob)
        .bind(4, userId)
        .bind(5, now())
        .run();
    t.commit();
}

std::optional<ItemRecord> Store::item(qint64 fileId, const QString &ext)
{
    auto q = m_db.query("SELECT file_id, ext, size, blob, user_id, created FROM items WHERE file_id = ? AND ext = ?");
    q.bind(0, fileId).bind(1, ext);
    if (!q.next())
        return std::nullopt;
    return ItemRecord{q.int64(0), q.text(1), q.int64(2), q.text(3), q.int64(4), q.real(5)};
}

QList<ItemRecord> Store::items()
{
    auto q = m_db.query("SELECT file_id, ext, size, blob, user_id, created FROM items ORDER BY file_id, ext");
    QList<ItemRecord> out;
    while (q.next())
        out.append(ItemRecord{q.int64(0), q.text(1), q.int64(2), q.text(3), q.int64(4), q.real(5)});
    return out;
}

qint64 Store::uploadLimitBytes()
{
    // "200" gives 209715200 bytes; text that is not a number, or is negative, gives 0.
    return qMax<qint64>(0, setting(QStringLiteral("upload_limit_mb")).trimmed().toLongLong()) * 1024 * 1024;
}

QList<quint32> Store::allowedTypeCodes()
{
    // "docx,pdf", "*.docx" or "*"; the code of "*" stands for every type.
    QList<quint32> codes;
    // Empty entries between commas are skipped.
    for (const QString &t : setting(QStringLiteral("allowed_types")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString ext = t.trimmed();
        const qsizetype dot = ext.lastIndexOf(QLatin1Char('.'));
        // The part after the last dot is kept: "*.docx" gives "docx", while "*" has no dot and
        // stays "*".
        if (dot >= 0)
            ext = ext.mid(dot + 1);
        if (!ext.isEmpty())
            codes.append(FileTypeCode(ext));
    }
    return codes;
}

bool Store::isTypeAllowed(const QString &fileName)
{
    // The same test as the client's: the name's type code must be listed, unless the list is
    // empty or holds the code of "*".
    const QList<quint32> codes = allowedTypeCodes();
    return codes.isEmpty() || codes.contains(filetype::AllTypes) ||
           codes.contains(FileTypeCode(ExtractFileExtNoDot(fileName)));
}

void Store::recordUpload(const UploadRecord &a)
{
    // The first report of a key counts one attempt. Each later report adds its received bytes,
    // counts another attempt and replaces the state. It keeps the old file id unless the new one
    // is nonzero. Reports of 100 and then 50 bytes leave received at 150 and attempts at 2.
    m_db.query(
            "INSERT INTO uploads(upload_key, user_id, kind, name, size, received, attempts, state, file_id, updated) "
            "VALUES(?, ?, ?, ?, ?, ?, 1, ?, ?, ?) ON CONFLICT(upload_key) DO UPDATE SET "
            "received = received + excluded.received, attempts = attempts + 1, state = excluded.state, "
            "file_id = CASE WHEN excluded.file_id <> 0 THEN excluded.file_id ELSE file_id END, "
            "updated = excluded.updated")
        .bind(0, a.key)
        .bind(1, a.userId)
        .bind(2, a.kind)
        .bind(3, a.name)
        .bind(4, a.size)
        .bind(5, a.received)
        .bind(6, a.state)
        .bind(7, a.fileId)
        .bind(8, now())
        .run();
}

QList<UploadRecord> Store::uploads()
{
    auto q = m_db.query("SELECT id, upload_key, user_id, kind, name, size, received, attempts, state, file_id, updated "
                        "FROM uploads ORDER BY id");
    QList<UploadRecord> out;
    while (q.next())
        out.append(UploadRecord{q.int64(0), q.text(1), q.int64(2), int(q.int64(3)), q.text(4), q.int64(5), q.int64(6),
                                int(q.int64(7)), q.text(8), q.int64(9), q.real(10)});
    return out;
}

qint64 Store::receivedTotal()
{
    // COALESCE turns the NULL sum over an empty table into 0.
    auto q = m_db.query("SELECT COALESCE(SUM(received), 0) FROM uploads");
    return q.next() ? q.int64(0) : 0;
}

void Store::addSession(const QByteArray &tokenHash, qint64 userId, const QString &mac, const QString &ip,
                       qint64 lastUsedMs)
{
    m_db.query("INSERT INTO sessions(token_hash, user_id, created, mac, ip, last_used_ms) VALUES(?, ?, ?, ?, ?, ?)")
        .bind(0, tokenHash)
        .bind(1, userId)
        .bind(2, now())
        .bind(3, mac)
        .bind(4, ip)
        .bind(5, lastUsedMs)
        .run();
}

QList<Store::SessionRecord> Store::activeSessions()
{
    // The inner join leaves out sessions of disabled users and of user ids with no users row.
    auto q = m_db.query("SELECT s.token_hash, s.user_id, s.last_used_ms FROM sessions s "
                        "JOIN users u ON u.id = s.user_id WHERE u.disabled = 0");
    QList<SessionRecord> out;
    while (q.next())
        out.append({q.blob(0), q.int64(1), q.int64(2)});
    return out;
}

void Store::deleteSessions(const QList<QByteArray> &tokenHashes)
{
    // An empty list opens no transaction.
    if (tokenHashes.isEmpty())
        return;
    Transaction t(m_db);
    for (const QByteArray &hash : tokenHashes)
        m_db.query("DELETE FROM sessions WHERE token_hash = ?").bind(0, hash).run();
    t.commit();
}

void Store::setSessionUses(const QList<QPair<QByteArray, qint64>> &lastUses)
{
    if (lastUses.isEmpty())
        return;
    Transaction t(m_db);
    for (const auto &use : lastUses)
        m_db.query("UPDATE sessions SET last_used_ms = ? WHERE token_hash = ?")
            .bind(0, use.second)
            .bind(1, use.first)
            .run();
    t.commit();
}

void Store::addMessage(qint64 userId, const QString &text)
{
    m_db.query("INSERT INTO messages(user_id, text, created) VALUES(?, ?, ?)")
        .bind(0, userId)
        .bind(1, text)
        .bind(2, now())
        .run();
}

QList<MessageRecord> Store::takeMessages(qint64 userId)
{
    // Reading and marking share one transaction, and every undelivered message of the user is
    // marked. An empty result writes nothing.
    Transaction t(m_db);
    QList<MessageRecord> out;
    {
        auto q = m_db.query("SELECT id, created, text FROM messages WHERE user_id = ? AND delivered = 0 ORDER BY id");
        q.bind(0, userId);
        while (q.next())
            out.append(MessageRecord{q.int64(0), q.real(1), q.text(2)});
    }
    if (!out.isEmpty())
        m_db.query("UPDATE messages SET delivered = 1 WHERE user_id = ? AND delivered = 0").bind(0, userId).run();
    t.commit();
    return out;
}

QString Store::setting(const QString &key)
{
    // Each key is read from the database once per Store, defaults included. setSetting on this
    // Store refreshes the cached value, but a change made through another Store is not seen here.
    auto cached = m_settings.constFind(key);
    if (cached != m_settings.constEnd())
        return *cached;
    auto q = m_db.query("SELECT value FROM settings WHERE key = ?");
    q.bind(0, key);
    // An unknown key without a row yields an empty string, which is cached like any other value.
    const QString value = q.next() ? q.text(0) : settingDefault(key);
    m_settings.insert(key, value);
    return value;
}

void Store::setSetting(const QString &key, const QString &value)
{
    m_db.query("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(0, key)
        .bind(1, value)
        .run();
    m_settings.insert(key, value);
}

QStringList Store::settingKeys()
{
    QStringList out;
    // Keys come in the order of kSettings.
    for (const SettingDefault &s : kSettings)
        out.append(QString::fromUtf8(s.key));
    return out;
}

QString Store::settingDefault(const QString &key)
{
    for (const SettingDefault &s : kSettings) {
        if (key == QLatin1String(s.key))
            return QString::fromUtf8(s.value);
    }
    return {};
}

void Store::audit(qint64 userId, const QString &action, qint64 fileId, const QString &text)
{
    m_db.query("INSERT INTO audit(at, user_id, action, file_id, text) VALUES(?, ?, ?, ?, ?)")
        .bind(0, now())
        .bind(1, userId)
        .bind(2, action)
        .bind(3, fileId)
        .bind(4, text)
        .run();
}

QList<AuditRecord> Store::auditLines(qint64 fileId, qint64 userId, int limit)
{
    // A file or user id of 0 turns that filter off. Rows come newest first, at most limit of them;
    // SQLite treats a negative LIMIT as no limit.
    auto q = m_db.query("SELECT id, at, user_id, action, file_id, text FROM audit "
                        "WHERE (?1 = 0 OR file_id = ?1) AND (?2 = 0 OR user_id = ?2) ORDER BY id DESC LIMIT ?3");
    q.bind(0, fileId).bind(1, userId).bind(2, limit);
    QList<AuditRecord> out;
    while (q.next())
        out.append(AuditRecord{q.int64(0), q.real(1), q.int64(2), q.text(3), q.int64(4), q.text(5)});
    return out;
}

void Store::linkArchive(qint64 fileId, qint64 archiveId, qint64 userId)
{
    // Linking the same pair again replaces the user and time of the existing link.
    m_db.query("INSERT OR REPLACE INTO archive_links(file_id, archive_id, user_id, at) VALUES(?, ?, ?, ?)")
        .bind(0, fileId)
        .bind(1, archiveId)
        .bind(2, userId)
        .bind(3, now())
        .run();
}

bool Store::hasArchiveLink(qint64 fileId, qint64 archiveId)
{
    auto q = m_db.query("SELECT 1 FROM archive_links WHERE file_id = ? AND archive_id = ?");
    q.bind(0, fileId).bind(1, archiveId);
    return q.next();
}

} // namespace ov
