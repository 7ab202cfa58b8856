/*
 * Fills a Store from command-line seed requests or with a fixed demo organisation, and lists its
 * whole content back as text. Every created or listed object is reported through the SeedOutput
 * callback as one line that starts with a kind word and carries ids. SeedDemo and ApplySeeds each
 * run inside one Transaction that is committed only after their last step. The path helpers reuse
 * existing groups and folders, so a path already present produces no output line. Malformed
 * requests raise StoreError naming the request.
 */
#include "server/Seeder.h"

#include "foundation/DateTime.h"
#include "server/Assets.h"
#include "server/Security.h"
#include "server/Store.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace ov {

namespace {

// Empty segments are dropped before trimming, so "/A//B /" gives ["A", "B"] but "A/ /B" gives
// ["A", "", "B"], whose empty name reaches the callers as it is.
QStringList splitPath(const QString &path)
{
    QStringList out;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out.append(part.trimmed());
    return out;
}

// findOwner reports 0 for no match and a negative value when several groups share the name; only a
// positive id gets through.
qint64 ownerOrThrow(Store &store, const QString &name, const QString &request)
{
    const qint64 id = store.findOwner(name);
    if (id == 0)
        throw StoreError(QStringLiteral("%1: no user or group named %2").arg(request, name));
    if (id < 0)
        throw StoreError(QStringLiteral("%1: more than one group is named %2").arg(request, name));
    return id;
}

// The line is emitted after createUser so that it carries the new id.
qint64 addUser(Store &store, const QString &login, const QString &password, const QString &displayName,
               const QString &email, const QString &coreId, const SeedOutput &out)
{
    const qint64 id = store.createUser(login, password, displayName, email, coreId);
    out(QStringLiteral("user %1 %2").arg(id).arg(login));
    return id;
}

qint64 addFile(Store &store, qint64 ownerId, qint64 folderId, const QString &name, const QByteArray &bytes,
               double ageDays, qint64 userId, const SeedOutput &out)
{
    // The creation time is set ageDays back from now; 10 gives a file ten days old, so the demo
    // listing shows varied ages.
    const qint64 key = store.addFileFromBytes(ownerId, folderId, name, bytes, DateTime::now().days - ageDays, userId);
    out(QStringLiteral("file %1 %2 %3 %4").arg(key).arg(ownerId).arg(folderId).arg(name));
    return key;
}

} // namespace

// Walks the path from the top, looking each name up under the group found or made for the previous
// one, starting at parent 0 for the top level.
qint64 EnsureGroupPath(Store &store, const QString &path, const SeedOutput &out)
{
    const QStringList names = splitPath(path);
    if (names.isEmpty())
        throw StoreError(QStringLiteral("empty group path"));
    qint64 parent = 0;
    QStringList done;
    for (const QString &name : names) {
        // Names are checked one at a time, so groups earlier in the path may already exist when a
        // later name fails.
        if (!IsValidItemName(name))
            throw StoreError(QStringLiteral("invalid group name: %1").arg(name));
        done.append(name);
        // An existing group is reused without an output line; "Engineering/Design" after
        // "Engineering" exists reports only "group <id> Engineering/Design".
        if (auto g = store.groupByName(name, parent)) {
            parent = g->id;
            continue;
        }
        parent = store.createGroup(name, parent);
        out(QStringLiteral("group %1 %2").arg(parent).arg(done.join(QLatin1Char('/'))));
    }
    return parent;
}

// Unlike EnsureGroupPath, an empty path is no error here: the loop does not run and 0 is returned,
// so callers that need a folder test the path first.
qint64 EnsureFolderPath(Store &store, qint64 ownerId, const QString &path, const SeedOutput &out)
{
    const QStringList names = splitPath(path);
    qint64 parent = 0;
    QStringList done;
    for (const QString &name : names) {
        done.append(name);
        // Checked before ensureFolder, which both finds and creates, so that only folders that
        // were missing get a line.
        const bool existed = store.folderNamed(ownerId, parent, name) != 0;
        int code = 0;
        parent = store.ensureFolder(ownerId, parent, name, &code);
        // A zero id means ensureFolder refused; its result code goes into the message.
        if (!parent)
            throw StoreError(
                QStringLiteral("cannot create the folder %1 (result %2)").arg(done.join(QLatin1Char('/'))).arg(code));
        if (!existed)
            out(QStringLiteral("folder %1 %2 %3").arg(parent).arg(ownerId).arg(done.join(QLatin1Char('/'))));
    }
    return parent;
}

void SeedDemo(Store &store, const QString &demoPassword, const SeedOutput &out)
{
    // Every demo object is written in this one transaction, committed on the last line.
    Transaction t(store.db());
    store.setSetting(QStringLiteral("org_name"), QStringLiteral("Demo Company"));
    const qint64 hq = EnsureGroupPath(store, QStringLiteral("Headquarters"), out);
    const qint64 engineering = EnsureGroupPath(store, QStringLiteral("Engineering"), out);
    // "Engineering" was ensured just above, so only "Design" is created under it.
    const qint64 design = EnsureGroupPath(store, QStringLiteral("Engineering/Design"), out);
    const qint64 sales = EnsureGroupPath(store, QStringLiteral("Sales"), out);

    // Only "demo" has a known password; the others are members to look at until someone sets
    // their password with --add-user.
    const qint64 demo = addUser(store, QStringLiteral("demo"), demoPassword, QStringLiteral("Demo User"),
                                QStringLiteral("demo@example.com"), QStringLiteral("E001"), out);
    // RandomHex(12) gives 24 hex digits, a password that is printed nowhere.
    const qint64 alice = addUser(store, QStringLiteral("alice"), security::RandomHex(12), QStringLiteral("Alice Chen"),
                                 QStringLiteral("alice@example.com"), QStringLiteral("E002"), out);
    const qint64 bob = addUser(store, QStringLiteral("bob"), security::RandomHex(12), QStringLiteral("Bob Li"),
                               QStringLiteral("bob@example.com"), QStringLiteral("S001"), out);
    const qint64 carol = addUser(store, QStringLiteral("carol"), security::RandomHex(12), QStringLiteral("Carol Wang"),
                                 QStringLiteral("carol@example.com"), QStringLiteral("S002"), out);
    // carol stays a member of Headquarters and Sales below while disabled, so listings show a
    // disabled member.
    store.setDisabled(carol, true);
    out(QStringLiteral("disabled %1 carol").arg(carol));
    for (qint64 u : {demo, alice, bob, carol})
        store.addMember(hq, u);
    store.addMember(engineering, demo);
    store.addMember(engineering, alice);
    store.addMember(design, alice);
    store.addMember(sales, bob);
    store.addMember(sales, carol);

    // Parents come first in this list, though EnsureFolderPath would also make a missing
    // "Documents" for "Documents/Reports".
    const qint64 documents = EnsureFolderPath(store, demo, QStringLiteral("Documents"), out);
    const qint64 reports = EnsureFolderPath(store, demo, QStringLiteral("Documents/Reports"), out);
    EnsureFolderPath(store, demo, QStringLiteral("Documents/Drafts"), out);
    const qint64 pictures = EnsureFolderPath(store, demo, QStringLiteral("Pictures"), out);
    // Group ids serve as owners here, so engineering, hq and sales get folder trees of their own
    // just as the user demo does.
    const qint64 specs = EnsureFolderPath(store, engineering, QStringLiteral("Specs"), out);
    EnsureFolderPath(store, engineering, QStringLiteral("Specs/Archive"), out);
    const qint64 shared = EnsureFolderPath(store, hq, QStringLiteral("Shared"), out);
    const qint64 offers = EnsureFolderPath(store, sales, QStringLiteral("Offers"), out);

    // The texts use CRLF line ends and are stored as the given bytes.
    addFile(store, demo, documents, QStringLiteral("readme.txt"),
            "Welcome to the demo server.\r\nThe folders on the left belong to you and to your groups.\r\n", 10, demo,
            out);
    addFile(store, demo, reports, QStringLiteral("summary.txt"),
            "Quarterly summary\r\n=================\r\nRevenue grew in every region.\r\n", 5, demo, out);
    addFile(store, demo, reports, QStringLiteral("figures.csv"),
            "region,quarter,revenue\r\nnorth,1,120\r\nsouth,1,95\r\neast,1,143\r\nwest,1,88\r\n", 5, demo, out);
    addFile(store, demo, pictures, QStringLiteral("logo.png"), assets::LogoPng(true), 30, demo, out);
    // Owned by the group engineering, while alice is passed as the user.
    addFile(store, engineering, specs, QStringLiteral("design-notes.txt"),
            "Design notes\r\n- keep requests small\r\n- one connection per exchange\r\n", 3, alice, out);
    addFile(store, hq, shared, QStringLiteral("handbook.txt"), "Staff handbook\r\nOffice hours are 9 to 17.\r\n", 60,
            demo, out);
    addFile(store, sales, offers, QStringLiteral("offer.txt"),
            "Offer\r\nItem: document server licence\r\nPrice: on request\r\n", 2, bob, out);

    store.addMessage(demo, QStringLiteral("Welcome to the demo server."));
    out(QStringLiteral("message %1").arg(demo));
    t.commit();
}

// Sections run in a fixed order (settings, groups, users, disabled users, folders, files, audit
// marks, messages), so a request may rely on objects made by an earlier section, such as an audit
// mark on a file added in the same run. The first bad request throws before the commit below.
void ApplySeeds(Store &store, const SeedRequests &requests, const SeedOutput &out)
{
    Transaction t(store.db());
    for (const QString &s : requests.settings) {
        // For "org_name=Acme" eq is 8, the key "org_name" and the value "Acme"; the key is
        // trimmed, the value kept as written.
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        const QString key = s.left(eq).trimmed();
        // eq <= 0 rejects both a missing "=" (-1) and an empty key ("=x", 0).
        if (eq <= 0 || !Store::settingKeys().contains(key))
            throw StoreError(QStringLiteral("--set %1: unknown setting (known: %2)")
                                 .arg(s, Store::settingKeys().join(QStringLiteral(", "))));
        store.setSetting(key, s.mid(eq + 1));
        out(QStringLiteral("setting %1=%2").arg(key, s.mid(eq + 1)));
    }
    for (const QString &g : requests.groups)
        EnsureGroupPath(store, g, out);
    for (const QString &u : requests.users) {
        // The login ends at the first colon and a group starts after the last one, so
        // "ann:se:cret:Sales/East" gives login "ann", password "se:cret" and group "Sales/East",
        // while "ann:pw" gives password "pw" and no group.
        const qsizetype first = u.indexOf(QLatin1Char(':'));
        if (first <= 0)
            throw StoreError(QStringLiteral("--add-user %1: expected NAME:PASSWORD[:GROUP]").arg(u));
        const QString login = u.left(first);
        QString password = u.mid(first + 1);
        QString groupPath;
        const qsizetype last = password.lastIndexOf(QLatin1Char(':'));
        if (last >= 0) {
            groupPath = password.mid(last + 1);
            password = password.left(last);
        }
        if (!IsValidItemName(login))
            throw StoreError(QStringLiteral("--add-user %1: invalid name").arg(u));
        qint64 id;
        // An existing login keeps its display name and other fields; only its password is
        // replaced.
        if (auto existing = store.userByLogin(login)) {
            id = existing->id;
            store.setPassword(id, password);
            out(QStringLiteral("user %1 %2").arg(id).arg(existing->login));
        } else {
            // A new user gets the login as display name and no email or other identifier.
            id = addUser(store, login, password, login, QString(), QString(), out);
        }
        // An empty group part, as in "ann:pw:", adds no membership.
        if (!groupPath.isEmpty())
            store.addMember(EnsureGroupPath(store, groupPath, out), id);
    }
    for (const QString &name : requests.disabledUsers) {
        auto user = store.userByLogin(name);
        if (!user)
            throw StoreError(QStringLiteral("--disable-user %1: no such user").arg(name));
        store.setDisabled(user->id, true);
        out(QStringLiteral("disabled %1 %2").arg(user->id).arg(user->login));
    }
    for (const QString &f : requests.folders) {
        // The owner ends at the first colon and may be a user or a group; everything after it is
        // the folder path.
        const qsizetype colon = f.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            throw StoreError(QStringLiteral("--add-folder %1: expected OWNER:PATH").arg(f));
        const qint64 owner = ownerOrThrow(store, f.left(colon), QStringLiteral("--add-folder ") + f);
        // Tested here because EnsureFolderPath accepts an empty path and would return 0.
        if (splitPath(f.mid(colon + 1)).isEmpty())
            throw StoreError(QStringLiteral("--add-folder %1: empty path").arg(f));
        EnsureFolderPath(store, owner, f.mid(colon + 1), out);
    }
    for (const QString &f : requests.files) {
        const qsizetype first = f.indexOf(QLatin1Char(':'));
        // The local path is everything after the second colon, so it may itself contain colons;
        // the folder path may not.
        const qsizetype second = first < 0 ? -1 : f.indexOf(QLatin1Char(':'), first + 1);
        if (first <= 0 || second < 0)
            throw StoreError(QStringLiteral("--add-file %1: expected OWNER:FOLDERPATH:LOCALFILE").arg(f));
        const qint64 owner = ownerOrThrow(store, f.left(first), QStringLiteral("--add-file ") + f);
        const QString folderPath = f.mid(first + 1, second - first - 1);
        const QString local = f.mid(second + 1);
        const QFileInfo info(local);
        // The local path must name an existing regular file before any folder is made for this
        // request.
        if (!info.isFile())
            throw StoreError(QStringLiteral("--add-file %1: no such file %2").arg(f, local));
        if (splitPath(folderPath).isEmpty())
            throw StoreError(QStringLiteral("--add-file %1: files live in a folder").arg(f));
        const qint64 folder = EnsureFolderPath(store, owner, folderPath, out);
        // Stored under the local file's base name: "/tmp/a/report.pdf" becomes "report.pdf".
        const qint64 key = store.addFileFromLocal(owner, folder, info.fileName(), local, 0);
        out(QStringLiteral("file %1 %2 %3 %4").arg(key).arg(owner).arg(folder).arg(info.fileName()));
    }
    for (const QString &a : requests.auditFiles) {
        qint64 key = 0;
        bool numeric = false;
        // A whole number is taken as a file key; anything else, such as
        // "demo:Documents:readme.txt", is tried as a path.
        key = a.toLongLong(&numeric);
        if (!numeric) {
            // OWNER:FOLDERPATH:NAME names a stored file.
            const QStringList parts = a.split(QLatin1Char(':'));
            if (parts.size() == 3) {
                const qint64 owner = ownerOrThrow(store, parts[0], QStringLiteral("--audit-file ") + a);
                qint64 folder = 0;
                // Folders are only looked up here, never created; a missing one leaves folder 0
                // and so key 0.
                for (const QString &name : splitPath(parts[1])) {
                    folder = store.findChildFolder(owner, folder, name);
                    if (!folder)
                        break;
                }
                // An empty folder path also leaves folder 0, so a three-part name always has to
                // name a folder.
                auto f = folder ? store.fileByName(folder, parts[2]) : std::nullopt;
                key = f ? f->id : 0;
            }
        }
        // A non-positive key, an unknown key and a deleted file all end in the same error.
        auto f = key > 0 ? store.file(key) : std::nullopt;
        if (!f || f->deleted)
            throw StoreError(
                QStringLiteral("--audit-file %1: expected the KEY or OWNER:FOLDERPATH:NAME of a file").arg(a));
        store.setWriteAudit(f->id, true);
        out(QStringLiteral("audit %1").arg(f->id));
    }
    for (const QString &m : requests.messages) {
        const qsizetype colon = m.indexOf(QLatin1Char(':'));
        // The text is everything after the first colon and may contain further colons.
        auto user = colon > 0 ? store.userByLogin(m.left(colon)) : std::nullopt;
        if (!user)
            throw StoreError(QStringLiteral("--add-message %1: expected an existing NAME:TEXT").arg(m));
        store.addMessage(user->id, m.mid(colon + 1));
        out(QStringLiteral("message %1").arg(user->id));
    }
    t.commit();
}

// Lines come in a fixed order (settings, groups, users, folders with their files, items, uploads,
// total received) and use the same forms as the seeding functions.
void DumpStore(Store &store, const SeedOutput &out)
{
    for (const QString &key : Store::settingKeys())
        out(QStringLiteral("setting %1=%2").arg(key, store.setting(key)));
    // Indexed by id so each group's path can be rebuilt from its chain of parents.
    QHash<qint64, GroupRecord> groups;
    for (const GroupRecord &g : store.groups())
        groups.insert(g.id, g);
    for (const GroupRecord &g : store.groups()) {
        QStringList path{g.name};
        qint64 parent = g.parentId;
        // For Design under Engineering the loop runs once, giving "Engineering/Design". The walk
        // stops at a parent missing from the groups, and the 64-step bound ends it even if parent
        // ids form a loop.
        for (int depth = 0; parent && groups.contains(parent) && depth < 64; ++depth) {
            path.prepend(groups.value(parent).name);
            parent = groups.value(parent).parentId;
        }
        out(QStringLiteral("group %1 %2").arg(g.id).arg(path.join(QLatin1Char('/'))));
    }
    for (const UserRecord &u : store.users()) {
        out(QStringLiteral("user %1 %2").arg(u.id).arg(u.login));
        // A disabled user gets its user line followed by a disabled line, the same order seeding
        // prints them.
        if (u.disabled)
            out(QStringLiteral("disabled %1 %2").arg(u.id).arg(u.login));
    }
    // Groups and users both own folders; their ids are merged and sorted so folders come out
    // ordered by owner id.
    QList<qint64> owners;
    for (const GroupRecord &g : groups)
        owners.append(g.id);
    for (const UserRecord &u : store.users())
        owners.append(u.id);
    std::sort(owners.begin(), owners.end());
    for (qint64 owner : owners) {
        for (const FolderRecord &f : store.ownerFolders(owner)) {
            out(QStringLiteral("folder %1 %2 %3").arg(f.id).arg(owner).arg(store.folderPath(f.id, QLatin1Char('/'))));
            for (const FileRecord &file : store.folderFiles(f.id)) {
                out(QStringLiteral("file %1 %2 %3 %4").arg(file.id).arg(owner).arg(f.id).arg(file.name));
                if (file.writeAudit)
                    out(QStringLiteral("audit %1").arg(file.id));
            }
        }
    }
    for (const ItemRecord &i : store.items())
        out(QStringLiteral("item %1 %2 %3").arg(i.fileId).arg(i.ext).arg(i.size));
    // Uploads are listed with their names here; withName false serves other callers.
    for (const UploadRecord &u : store.uploads())
        out(UploadLine(u, true));
    out(QStringLiteral("received %1").arg(store.receivedTotal()));
}

QString UploadLine(const UploadRecord &u, bool withName)
{
    // With withName false the last argument is empty, leaving a trailing space that trimmed()
    // removes, so "upload 4 1 2 100 100 1 3 9 " becomes "upload 4 1 2 100 100 1 3 9".
    QString line = QStringLiteral("upload %1 %2 %3 %4 %5 %6 %7 %8 %9")
                       .arg(u.id)
                       .arg(u.kind)
                       .arg(u.userId)
                       .arg(u.size)
                       .arg(u.received)
                       .arg(u.attempts)
                       .arg(u.state)
                       .arg(u.fileId)
                       .arg(withName ? u.name : QString());
    return withName ? line : line.trimmed();
}

} // namespace ov
