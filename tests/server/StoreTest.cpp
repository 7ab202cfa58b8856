/*
 * Tests the server's Store on the fixture's users, groups, folders and files. They cover access
 * through nested groups, folder name rules and lookups without letter case, deleting folder trees,
 * check-outs, hashed passwords and session tokens, versions and their blobs, uploads kept in the
 * database or moved in from partial files, upload records, and reopening data folders made with
 * older tables. Each test uses the fixture's store, state and dir; some open a second Store on the
 * same path to see what another worker or a reopen sees. A return of 1 means success, and the rc
 * constants name each refusal.
 */
#include "ServerFixture.h"

#include "foundation/Codes.h"
#include "server/Security.h"
#include "server/Sessions.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ov::test {
namespace {

using StoreTest = ServerFixture;

TEST_F(StoreTest, AccessReachesOwnGroupsAndTheGroupsAboveThem)
{
    // A user always reaches its own id, as if it were a group of one.
    EXPECT_TRUE(store->canAccess(amy, amy));
    EXPECT_TRUE(store->canAccess(amy, design));
    EXPECT_TRUE(store->canAccess(amy, eng));     // Design lies inside Eng
    EXPECT_FALSE(store->canAccess(ann, design)); // but not the other way round
    EXPECT_FALSE(store->canAccess(amy, sales));
    EXPECT_FALSE(store->canAccess(amy, ann));
    // User id 0 reaches nothing, not even a group that others reach.
    EXPECT_FALSE(store->canAccess(0, eng));
    // The readable set is exactly the user plus every group reached, with Eng coming in through
    // Design.
    EXPECT_EQ(store->readableOwners(amy), (QSet<qint64>{amy, design, eng}));

    // Access sets are cached per store (one per worker); a membership change through any store
    // of the process reaches all of them.
    Store other(dir.path());
    // Asking first fills other's cached access set, so the later check shows that the change made
    // through store reaches a cache that was already filled.
    EXPECT_FALSE(other.canAccess(amy, sales));
    store->addMember(sales, amy);
    EXPECT_TRUE(other.canAccess(amy, sales));
    EXPECT_TRUE(store->canAccess(amy, sales));
}

TEST_F(StoreTest, FolderNamesAreCheckedAndUniqueAmongSiblings)
{
    struct Case {
        qint64 parent;
        QString name;
        int code;
    };
    // Each case gives the code createFolder must set; only code 1 goes with a new positive id.
    // Drafts, made by the first case, is a sibling that later renames collide with.
    const QList<Case> cases = {
        {docs, QStringLiteral("Drafts"), 1},
        {docs, QStringLiteral("reports"), rc::DuplicateFolder}, // names compare without case
        {0, QStringLiteral("Reports"), 1},                      // another parent is fine
        {docs, QStringLiteral("a/b"), rc::InvalidData},
        {docs, QStringLiteral("a\\b"), rc::InvalidData},
        {docs, QStringLiteral(""), rc::InvalidData},
        {docs, QStringLiteral(".."), rc::InvalidData},
        {docs, QStringLiteral(" lead"), rc::InvalidData},
        {docs, QStringLiteral("x*y"), rc::InvalidData},
        {docs, QStringLiteral("tab\there"), rc::InvalidData},
        {specs, QStringLiteral("Elsewhere"), rc::DuplicateFolder}, // parent of another owner
        {999999, QStringLiteral("Orphan"), rc::DuplicateFolder},
    };
    for (const Case &c : cases) {
        int code = 0;
        // The code comes back through the pointer, and the id is 0 or less when the folder is
        // refused.
        const qint64 id = store->createFolder(ann, c.parent, c.name, &code);
        EXPECT_EQ(code, c.code) << c.name.toStdString();
        EXPECT_EQ(id > 0, c.code == 1) << c.name.toStdString();
    }
    // DRAFTS matches the Drafts made above, so a rename keeps the same sibling rule as
    // createFolder.
    EXPECT_EQ(store->renameFolder(reports, QStringLiteral("DRAFTS")), rc::DuplicateFolder);
    EXPECT_EQ(store->renameFolder(reports, QStringLiteral("Final")), 1);
    // The path joins names from the top folder down with the given separator, and shows the new
    // name.
    EXPECT_EQ(store->folderPath(reports, QLatin1Char('/')), QStringLiteral("Docs/Final"));
}

TEST_F(StoreTest, EnsureFolderFindsANameAmongManySiblingsWithoutLetterCase)
{
    int code = 0;
    {
        // The 3000 siblings are written in one transaction, so the lookups below must find a name
        // among many rows.
        Transaction t(store->db());
        for (int i = 0; i < 3000; ++i)
            ASSERT_GT(store->createFolder(ann, docs, QStringLiteral("sib%1").arg(i), &code), 0);
        t.commit();
    }
    const qint64 alpha = store->createFolder(ann, docs, QStringLiteral("Alpha"), &code);
    const qint64 umlautUpper = store->createFolder(ann, docs, QStringLiteral("Ärger"), &code);
    // Only ASCII letters count as one name when folders are made, so both spellings can exist;
    // a lookup without letter case then takes the first by name.
    const qint64 umlautLower = store->createFolder(ann, docs, QStringLiteral("ärger"), &code);
    // Ärger and ärger differ outside ASCII, so the second is allowed as a sibling.
    ASSERT_GT(umlautLower, 0);
    const qint64 gone = store->createFolder(ann, docs, QStringLiteral("Gone"), &code);
    ASSERT_EQ(store->deleteFolder(gone, ann), 1);
    struct Case {
        QString name;
        // -2 marks a case checked by the stored name, because the id of sib2999 is not kept.
        qint64 id; // -1: a new folder
        int code;
    };
    const QList<Case> cases = {
        {QStringLiteral("ALPHA"), alpha, 1},
        {QStringLiteral("alpha"), alpha, 1},
        {QStringLiteral("ÄRGER"), umlautUpper, 1},
        {QStringLiteral("ärger"), umlautUpper, 1},
        {QStringLiteral("SIB2999"), -2, 1},
        {QStringLiteral("Alpha "), 0, rc::InvalidData}, // a trailing space is no name, not another spelling
        {QStringLiteral("gone"), -1, 1},                // deleted folders are not found again
        {QStringLiteral("Fresh"), -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        code = 0;
        // ensureFolder returns the id of a matching sibling, or makes the folder and returns its
        // new id.
        const qint64 id = store->ensureFolder(ann, docs, c.name, &code);
        EXPECT_EQ(code, c.code);
        if (c.id == -1) {
            // A larger id than gone shows a new row was made, not the deleted folder brought back.
            EXPECT_GT(id, gone);
            EXPECT_EQ(store->folder(id)->name, c.name);
            EXPECT_EQ(store->ensureFolder(ann, docs, c.name.toUpper(), &code), id); // and found from now on
        } else if (c.id == -2) {
            // The lookup matches SIB2999 without case, but the stored name keeps its own spelling.
            EXPECT_EQ(store->folder(id)->name, QStringLiteral("sib2999"));
        } else {
            EXPECT_EQ(id, c.id);
        }
    }
    // A rename is found by its new name only.
    ASSERT_EQ(store->renameFolder(alpha, QStringLiteral("Omega")), 1);
    // After the rename, the lookup without case finds the folder by its new name, and the old name
    // finds nothing.
    EXPECT_EQ(store->folderNamed(ann, docs, QStringLiteral("omega")), alpha);
    EXPECT_EQ(store->folderNamed(ann, docs, QStringLiteral("alpha")), 0);
    EXPECT_EQ(store->findChildFolder(ann, docs, QStringLiteral("OMEGA")), alpha);
    // The exact finder folds ASCII letters only.
    EXPECT_EQ(store->findChildFolder(ann, docs, QStringLiteral("ÄRGER")), umlautUpper);
    EXPECT_EQ(store->findChildFolder(ann, docs, QStringLiteral("äRGER")), umlautLower);
    // folderNamed also folds Ä and ä, so äRGER matches both spellings and gets the first by name,
    // umlautUpper.
    EXPECT_EQ(store->folderNamed(ann, docs, QStringLiteral("äRGER")), umlautUpper);
}

TEST_F(StoreTest, DeletingAFolderTakesItsTreeUnlessSomeoneElseHoldsAFileInIt)
{
    // Report sits in Reports under Docs, so ben's check-out is inside the tree ann deletes.
    ASSERT_EQ(store->lockFile(reportKey, ben), 1);
    // The refusal leaves the whole tree as it was: subfolders stay and other files are not marked
    // deleted.
    EXPECT_EQ(store->deleteFolder(docs, ann), rc::HasLockedFile);
    EXPECT_TRUE(store->folder(reports).has_value());
    EXPECT_FALSE(store->file(notesKey)->deleted);

    ASSERT_EQ(store->unlockFile(reportKey, ben), 1);
    ASSERT_EQ(store->lockFile(reportKey, ann), 1); // the deleting user's own check-out is no obstacle
    // A successful delete removes the folder and its subfolders, marks their files deleted and
    // clears their check-outs.
    EXPECT_EQ(store->deleteFolder(docs, ann), 1);
    EXPECT_FALSE(store->folder(docs).has_value());
    EXPECT_FALSE(store->folder(reports).has_value());
    EXPECT_TRUE(store->file(reportKey)->deleted);
    EXPECT_EQ(store->file(reportKey)->lockUser, 0);
    EXPECT_TRUE(store->childFolders(ann, 0).isEmpty());
    // A folder that is already deleted counts as missing.
    EXPECT_EQ(store->deleteFolder(docs, ann), rc::FolderMissing);
}

TEST_F(StoreTest, ACheckOutBelongsToOneUser)
{
    // Checking out again by the same holder succeeds and changes nothing.
    EXPECT_EQ(store->lockFile(reportKey, ann), 1);
    EXPECT_EQ(store->lockFile(reportKey, ann), 1);
    EXPECT_EQ(store->lockFile(reportKey, amy), rc::Locked);
    // Only the holder can end a check-out; for anyone else it counts as not checked out.
    EXPECT_EQ(store->unlockFile(reportKey, amy), rc::NotCheckedOut);
    EXPECT_EQ(store->deleteFile(reportKey, amy), rc::Locked);
    EXPECT_EQ(store->unlockFile(reportKey, ann), 1);
    EXPECT_EQ(store->unlockFile(reportKey, ann), rc::NotCheckedOut);
    // Once the check-out is ended, another user may delete the file, and a deleted file can no
    // longer be checked out.
    EXPECT_EQ(store->deleteFile(reportKey, amy), 1);
    EXPECT_EQ(store->lockFile(reportKey, ann), rc::Deleted);
    // A key that was never stored is missing, not deleted.
    EXPECT_EQ(store->lockFile(424242, ann), rc::FileMissing);
}

TEST_F(StoreTest, PasswordsAndTokensAreKeptOnlyAsHashes)
{
    auto user = store->user(ann);
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->passwordHash.contains(QLatin1String("pw-ann")));
    EXPECT_TRUE(security::VerifyPassword(QStringLiteral("pw-ann"), user->passwordHash));
    EXPECT_FALSE(security::VerifyPassword(QStringLiteral("pw-Ann"), user->passwordHash));
    // The plain password is not an accepted stored value, so a match needs a real hash.
    EXPECT_FALSE(security::VerifyPassword(QStringLiteral("pw-ann"), QStringLiteral("pw-ann")));
    // Two hashes of the same password differ, so equal passwords do not give equal stored values.
    EXPECT_NE(security::HashPassword(QStringLiteral("x")), security::HashPassword(QStringLiteral("x")));

    const QString token = state->sessions.create(*store, ann, QStringLiteral("mac"), QStringLiteral("ip"));
    const QString disToken = state->sessions.create(*store, dis, QString(), QString());
    // Each create makes a new 64-character token, even for the same user.
    EXPECT_EQ(token.size(), 64);
    EXPECT_NE(token, state->sessions.create(*store, ann, QString(), QString()));
    EXPECT_EQ(state->sessions.userOf(token), ann);
    // A token with its letter case changed is no match, and an empty token maps to no user.
    EXPECT_EQ(state->sessions.userOf(token.toLower()), 0);
    EXPECT_EQ(state->sessions.userOf(QString()), 0);
    // Neither the database nor its write-ahead log holds the token or the password.
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("ovserver.db*")}, QDir::Files)) {
        const QByteArray bytes = ReadFileBytes(dir.filePath(name));
        EXPECT_FALSE(bytes.contains(token.toUtf8())) << name.toStdString();
        EXPECT_FALSE(bytes.contains("pw-ann")) << name.toStdString();
    }

    // A new process knows the same sessions, except those of disabled users.
    SessionCache reloaded;
    // load rebuilds the cache from what the store keeps, which is how the process sees sessions
    // again after a restart.
    reloaded.load(*store);
    EXPECT_EQ(reloaded.userOf(token), ann);
    EXPECT_EQ(reloaded.userOf(disToken), 0);
}

TEST_F(StoreTest, EachVersionHasItsOwnBlob)
{
    auto file = store->file(reportKey);
    ASSERT_TRUE(file);
    // Size, kind and version are those the fixture gave Report when it added it.
    EXPECT_EQ(file->size, 3000);
    EXPECT_EQ(file->kind, FileTypeCode(QStringLiteral("docx")));
    EXPECT_EQ(file->version, 1);
    auto version = store->version(reportKey, 1);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->size, 3000);
    // The blob of version 1 is a file on disk holding the 3000 bytes of 'r'.
    EXPECT_EQ(ReadFileBytes(store->blobPath(version->blob)), QByteArray(3000, 'r'));

    const QString local = dir.filePath(QStringLiteral("local.bin"));
    WriteFileBytes(local, "local bytes");
    // The local file's bytes are copied into a new blob; the blob name differs from Report's, so
    // no two files share one.
    const qint64 key = store->addFileFromLocal(ann, docs, QStringLiteral("local.bin"), local, ann);
    EXPECT_EQ(ReadFileBytes(store->blobPath(store->version(key, 1)->blob)), QByteArray("local bytes"));
    EXPECT_NE(store->version(key, 1)->blob, version->blob);
    // A name that fails the folder-name rules throws StoreError instead of returning a code.
    EXPECT_THROW(store->addFileFromBytes(ann, docs, QStringLiteral("bad/name"), "x", 0, ann), StoreError);
}

TEST_F(StoreTest, UploadedDataMovesInAsFilesVersionsAndItems)
{
    // Each call writes the bytes to the same partial file and returns its path, as an upload
    // leaves its data.
    auto data = [&](const QByteArray &bytes) {
        const QString path = store->partialDir() + QStringLiteral("/upload.part");
        WriteFileBytes(path, bytes);
        return path;
    };
    NewFile f;
    f.ownerId = ann;
    f.folderId = docs;
    f.name = QStringLiteral("plan.txt");
    f.size = 2;
    f.modified = 45100.5;
    f.userId = ann;
    f.description = QStringLiteral("summary");
    f.sc = 2;
    f.nameHash = -12345;
    const qint64 key = store->addFileFromUpload(f, data("v1"));
    // Storing the upload moves the partial file away, so the same path can be written again for
    // the next upload.
    EXPECT_FALSE(QFile::exists(store->partialDir() + QStringLiteral("/upload.part")));
    // fileByName matches PLAN.TXT to plan.txt without letter case.
    auto stored = store->fileByName(docs, QStringLiteral("PLAN.TXT"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, key);
    EXPECT_EQ(stored->description, QStringLiteral("summary"));
    EXPECT_EQ(stored->sc, 2);
    EXPECT_EQ(stored->nameHash, -12345);

    // A version under audit waits beside the current one; the next one counts past it.
    EXPECT_EQ(store->addVersionFromUpload(key, 3, 45101.0, ann, QStringLiteral("held"), true, data("v2!")), 2);
    // A pending version leaves the file's current version and modified time as they were.
    EXPECT_EQ(store->file(key)->version, 1);
    EXPECT_EQ(store->file(key)->modified, 45100.5);
    EXPECT_TRUE(store->version(key, 2)->pending);
    // The next version counts past the pending one, to 3, and it becomes current with its own
    // size.
    EXPECT_EQ(store->addVersionFromUpload(key, 4, 45102.0, ann, QString(), false, data("v3!!")), 3);
    EXPECT_EQ(store->file(key)->version, 3);
    EXPECT_EQ(store->file(key)->size, 4);
    EXPECT_EQ(ReadFileBytes(store->blobPath(store->version(key, 3)->blob)), QByteArray("v3!!"));

    store->setItem(key, QStringLiteral("png"), 3, ann, data("old"));
    // A second item of the same file and kind takes the place of the first, so only one item is
    // left and its blob holds the new bytes.
    store->setItem(key, QStringLiteral("png"), 3, ann, data("new"));
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(ReadFileBytes(store->blobPath(store->item(key, QStringLiteral("png"))->blob)), QByteArray("new"));
}

TEST_F(StoreTest, SmallUploadsAreHeldInTheDatabase)
{
    // The fields follow NewFile's order: owner, folder, name, size, modified, user, description,
    // remark, sc and nameHash.
    NewFile f{ann, docs, QStringLiteral("note.txt"), 5, 45100.5, ann, {}, {}, 0, 0};
    // Data given as bytes is kept in the database: heldBlob and readBlob both return it, and no
    // file exists at the blob's path.
    const qint64 key = store->addFileFromUpload(f, QByteArray("hello"));
    const QString blob = store->version(key, 1)->blob;
    EXPECT_EQ(store->heldBlob(blob), QByteArray("hello"));
    EXPECT_EQ(store->readBlob(blob), QByteArray("hello"));
    EXPECT_FALSE(QFile::exists(store->blobPath(blob)));
    // An empty file is held as empty bytes, not taken for a blob of the folder.
    EXPECT_EQ(store->addVersionFromUpload(key, 0, 45102.0, ann, QString(), false, QByteArray()), 2);
    // heldBlob returns no value for a blob it does not hold, so an empty value here means empty
    // bytes kept in the database.
    const std::optional<QByteArray> empty = store->heldBlob(store->version(key, 2)->blob);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(store->file(key)->version, 2);
    // An upload rolled back takes its bytes along.
    QString gone;
    {
        // The transaction ends without commit, so the upload's row and its held bytes roll back
        // together.
        Transaction t(store->db());
        f.name = QStringLiteral("gone.txt");
        gone = store->version(store->addFileFromUpload(f, QByteArray("gone!")), 1)->blob;
    }
    EXPECT_FALSE(store->heldBlob(gone));
    // Blobs of the folder read as before.
    EXPECT_FALSE(store->heldBlob(store->version(reportKey, 1)->blob));
    EXPECT_EQ(store->readBlob(store->version(reportKey, 1)->blob), QByteArray(3000, 'r'));
    // A blob name that is neither held nor on disk throws StoreError.
    EXPECT_THROW(store->readBlob(QStringLiteral("none.v1")), StoreError);
}

TEST_F(StoreTest, UploadAttemptsAddUpUnderTheirKey)
{
    // Records with the same key, k1 here, are added up: received 60 plus 40 gives 100 over two
    // attempts, and state and file come from the last record.
    store->recordUpload(UploadRecord{0, QStringLiteral("k1"), ann, 1, QStringLiteral("a.bin"), 100, 60, 0,
                                     QStringLiteral("partial"), 0, 0});
    store->recordUpload(UploadRecord{0, QStringLiteral("k2"), ben, 5, QStringLiteral("b [png]"), 10, 10, 0,
                                     QStringLiteral("done"), reportKey, 0});
    store->recordUpload(UploadRecord{0, QStringLiteral("k1"), ann, 1, QStringLiteral("a.bin"), 100, 40, 0,
                                     QStringLiteral("done"), notesKey, 0});
    const auto uploads = store->uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[0].received, 100);
    EXPECT_EQ(uploads[0].attempts, 2);
    EXPECT_EQ(uploads[0].state, QStringLiteral("done"));
    EXPECT_EQ(uploads[0].fileId, notesKey);
    // The total adds the received bytes of each key once merged: 100 for k1 plus 10 for k2.
    EXPECT_EQ(store->receivedTotal(), 110);
}

TEST_F(StoreTest, AnOlderDataFolderFindsItsFoldersByName)
{
    QTemporaryDir old;
    {
        // The database is made by hand with only a folders table in the older layout, holding one
        // row whose name has a non-ASCII letter.
        Database db;
        db.open(old.filePath(QStringLiteral("ovserver.db")));
        db.exec("CREATE TABLE folders(id INTEGER PRIMARY KEY AUTOINCREMENT, owner_id INTEGER NOT NULL, "
                "parent_id INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL, created REAL NOT NULL, "
                "deleted INTEGER NOT NULL DEFAULT 0);"
                "INSERT INTO folders VALUES(101, 5, 0, 'Berichte Über', 45000, 0);");
    }
    Store reopened(old.path());
    int code = 0;
    // On an older folder, a lookup without case still finds the row when ü and Ü differ.
    EXPECT_EQ(reopened.ensureFolder(5, 0, QStringLiteral("berichte über"), &code), 101);
    // BERICHTE Über differs from Berichte Über only in ASCII letters, so the name is a duplicate
    // and 0 comes back.
    EXPECT_EQ(reopened.createFolder(5, 0, QStringLiteral("BERICHTE Über"), &code), 0);
    EXPECT_EQ(code, rc::DuplicateFolder);
}

TEST_F(StoreTest, AnOlderDataFolderGainsPendingVersions)
{
    QTemporaryDir old;
    {
        Database db;
        db.open(old.filePath(QStringLiteral("ovserver.db")));
        // The older versions table has no pending column; opening the Store must still read its
        // rows.
        db.exec(
            "CREATE TABLE versions(file_id INTEGER NOT NULL, version INTEGER NOT NULL, size INTEGER NOT NULL, "
            "modified REAL NOT NULL, blob TEXT NOT NULL, user_id INTEGER NOT NULL DEFAULT 0, created REAL NOT NULL, "
            "remark TEXT NOT NULL DEFAULT '', PRIMARY KEY(file_id, version));"
            "INSERT INTO versions VALUES(7, 1, 5, 45000, '7.v1', 1, 45000, 'first');");
    }
    Store reopened(old.path());
    auto v = reopened.version(7, 1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->remark, QStringLiteral("first"));
    // A version from the older table reads as not pending, and keeps its remark.
    EXPECT_FALSE(v->pending);
}

} // namespace
} // namespace ov::test
