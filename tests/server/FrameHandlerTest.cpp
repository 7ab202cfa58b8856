/*
 * Drives the server's frame handler through the fixture's ask() and checks the frame type and text
 * of each answer. It covers login and its refusals, token checks on every request type that
 * carries one, which owners a user may reach through groups, limits taken from settings, and
 * folder and file listings read back with the client's parsers. It also covers check-out,
 * deletion, paths, download lists, folder creation, upload notices and file metadata. Request
 * bodies are built from bracketed tags with t(), and the identity item comes from id() applied to
 * a login token. Names such as ann, ben, amy, eng, docs, reports, specs, reportKey and notesKey
 * come from ServerFixture, and each test relies on those starting records.
 */
#include "ServerFixture.h"

#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "protocol/OrgStructure.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"
#include "server/Security.h"

#include <QRegularExpression>
#include <functional>

namespace ov::test {
namespace {

using FrameHandlerTest = ServerFixture;

// Wraps a value in an opening and a closing tag, so t("Name", "ANN") gives "[Name]ANN[/Name]"; the
// value goes in as is, with no escaping of brackets.
QString t(const QString &tag, const QString &value)
{
    return QStringLiteral("[%1]%2[/%1]").arg(tag, value);
}

// Numeric overload so ids and keys can be passed directly; t("OwnerId", 7) gives
// "[OwnerId]7[/OwnerId]".
QString t(const QString &tag, qint64 value)
{
    return t(tag, QString::number(value));
}

TEST_F(FrameHandlerTest, LoginIssuesAnUnguessableTokenAndRefusesAlike)
{
    // The name is sent in capitals while the answer carries the stored display name "Ann", so the
    // name lookup must not depend on letter case.
    const FrameAnswer ok = ask(84, t("Name", "ANN") + t("PassWord", "pw-ann") + t("Mac", "M") +
                                       t("BindingIp", "10.0.0.1") + t("BindingPort", "8088"));
    ASSERT_EQ(ok.type, 86);
    EXPECT_EQ(GetTagValue(ok.text, QStringLiteral("UserName")), QStringLiteral("Ann"));
    // UserId2 carries the numeric user id, while UserId carries the session token.
    EXPECT_EQ(GetTagValue(ok.text, QStringLiteral("UserId2")), QString::number(ann));
    const QString token = GetTagValue(ok.text, QStringLiteral("UserId"));
    // The token must be exactly 64 upper-case hex digits, which is 32 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{64}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_GT(store->user(ann)->lastLogin, 0);
    EXPECT_EQ(store->user(ann)->bindingIp, QStringLiteral("10.0.0.1"));
    EXPECT_NE(token, login(QStringLiteral("ann"))); // every login gets a session of its own
    // The token that was handed out must map back to its user in the session cache.
    EXPECT_EQ(state->sessions.userOf(token), ann);

    // A wrong password, an unknown name and a disabled user with a wrong password must all get
    // refusal type 82.
    const FrameAnswer wrong = ask(84, t("Name", "ann") + t("PassWord", "pw-ben"));
    const FrameAnswer unknown = ask(84, t("Name", "nobody") + t("PassWord", "pw-ann"));
    const FrameAnswer disabledWrong = ask(84, t("Name", "dis") + t("PassWord", "nope"));
    EXPECT_EQ(wrong.type, 82);
    EXPECT_FALSE(wrong.text.isEmpty());
    EXPECT_EQ(unknown.type, 82);
    EXPECT_EQ(unknown.text, wrong.text); // no hint whether the name exists
    EXPECT_EQ(disabledWrong.type, 82);
    // Only the right password makes a disabled account answer differently, with type 88 and result
    // text 5, so a wrong guess cannot tell that the account is disabled.
    const FrameAnswer disabled = ask(84, t("Name", "dis") + t("PassWord", "pw-dis"));
    EXPECT_EQ(disabled.type, 88);
    EXPECT_EQ(disabled.text, GetResultText(5, HSL_ENG));
    // A request with no text at all is refused like a bad password.
    EXPECT_EQ(ask(84, QString()).type, 82);
}

// Every token-bearing request type is sent four bad identity items and must refuse each one, then
// one good item that it must accept, so each refusal is shown to come from the token.
TEST_F(FrameHandlerTest, EveryRequestWithATokenRefusesAnUnknownOne)
{
    // Names the shape a refusal takes, checked in isRefusal below; the shape differs because the
    // request types answer in different formats.
    enum Refusal { List, Code, NotNumber, NoPower, ErrorTxt, Empty };
    int code = 0;
    // A spare folder and a spare file let the delete requests 142 and 144 remove something of
    // their own in the good-token pass, leaving docs and reportKey untouched for the other cases.
    const qint64 spare = store->createFolder(ann, docs, QStringLiteral("Spare"), &code);
    const qint64 spareKey = store->addFileFromBytes(ann, docs, QStringLiteral("spare.txt"), "s", 45000, ann);
    // type is the frame type, body builds the request text around the identity item, refusal is
    // the expected shape, and first is passed to ask as its first integer.
    struct Case {
        std::uint8_t type;
        std::function<QString(const QString &id)> body;
        Refusal refusal;
        std::int32_t first = 0;
    };
    // with(rest) builds a body that puts the identity item first and appends rest.
    auto with = [](const QString &rest) { return [rest](const QString &id) { return id + rest; }; };
    const QList<Case> cases = {
        {90, [](const QString &id) { return id + t("language", "1"); }, List},
        {64, with(QString()), List, std::int32_t(ann)},
        {69, with(QString()), List, std::int32_t(ann)},
        {92, with(QString()), List},
        {48, with(QString()), List},
        {108, with(t("url", "h") + t("language", "1")), List},
        {65, with(t("FolderId", docs) + t("OwnerId", ann)), List},
        {35, with(t("OwnerId", ann) + t("FolderId", docs)), List},
        {47, with(t("OwnerId", ann) + t("FolderId", docs)), List},
        {42, with(t("OwnerId", ann)), List},
        {45, with(t("Key", reportKey)), List},
        {72, with(t("Key", reportKey)), List},
        {37, with(t("Key", reportKey)), List},
        {36, with(QString()), List},
        {79, with(t("Ownerid", ann) + t("FatherFolderId", docs) + t("FolderName", "New")), List},
        {74, with(t("OwnerId", ann) + t("Key", "")), List},
        {49, with(t("filekey", reportKey)), List},
        {50, with(t("filekey", reportKey) + t("desc", "d")), List},
        {78, with(t("FileKey", reportKey) + t("IsFolder", "False")), List},
        {52, with(t("fileKey", reportKey) + t("locDT", "2020-01-01 00:00:00") + t("locSize", "1")), List},
        {76, with(t("FileKey", notesKey)), Code},
        {75, with(t("FileKey", notesKey) + t("IsCancel", "True")), Code},
        {51, with(t("fileKey", reportKey) + t("language", "1")), Code},
        {46, with(t("Key", reportKey)), Code},
        {41, with(t("OwnerId", ann) + t("FolderId", docs) + t("Folder", "x\r\n")), Code},
        {53, with(t("Filekey", reportKey) + t("Opr", "62")), Code},
        {54, with(t("Key", EncryptText(QString::number(reportKey), 3)) + t("ExtInfo", "[Opr]Remark[/Opr]")), Code},
        {142, with(t("OwnerId", ann) + t("FolderId", spare)), Code},
        {144, with(t("OwnerId", ann) + t("FileKey", spareKey)), Code},
        {77, with(t("FileKey", reportKey)), NotNumber},
        {40,
         [&](const QString &id) {
             // The FolderId tag is closed as "[/FolderID]", in a different letter case from the
             // opening tag, and the good-token pass must still be answered normally.
             return id + t("OwnerId", ann) + "[FolderId]" + QString::number(docs) + "[/FolderID]";
         },
         NoPower},
        {66, [&](const QString &id) { return t("SourceOwnerId", ann) + t("SourceFolderId", docs) + id; }, ErrorTxt},
        {63,
         [&](const QString &id) {
             return id + t("OwnerId", ann) + "[FolderId]" + QString::number(docs) + "[/FolderID]" +
                    t("IsIncludeSub", "True");
         },
         Empty},
    };
    // A List refusal must also carry the NotLegalUser type, while an Empty one must carry that
    // type with empty text; the others are recognised by their text alone.
    auto isRefusal = [](Refusal r, const FrameAnswer &a) {
        bool number = false;
        // The parse result is used only by NotNumber, which matches any non-empty text that does
        // not parse as a 64-bit integer.
        a.text.toLongLong(&number);
        switch (r) {
        case List:
            return a.type == rc::NotLegalUser && a.text == GetResultText(rc::NotLegalUser, HSL_ENG);
        case Code:
            return a.text == QLatin1String("7");
        case NotNumber:
            return !a.text.isEmpty() && !number;
        case NoPower:
            return a.text == QLatin1String("no power");
        case ErrorTxt:
            return GetTagValue(a.text, QStringLiteral("F")).isEmpty() &&
                   GetTagValue(a.text, QStringLiteral("ErrorTxt")) == GetResultText(rc::NotLegalUser, HSL_ENG);
        case Empty:
            return a.type == rc::NotLegalUser && a.text.isEmpty();
        }
        // Reached only for a value outside the enum.
        return false;
    };
    const QString good = login(QStringLiteral("ann"));
    for (const Case &c : cases) {
        // The bad items are no token, a word that is not hex, a well-formed token that was never
        // issued, and the good token in lower case, which must not match, so tokens are compared
        // exactly.
        for (const QString &bad : {QString(), QStringLiteral("bogus"), security::NewToken(), good.toLower()}) {
            // Type 90 expects the identity item inside a userinfo tag, and every other type takes
            // it bare.
            const QString item = c.type == 90 ? t("userinfo", id(bad)) : id(bad);
            EXPECT_TRUE(isRefusal(c.refusal, ask(c.type, c.body(item), c.first, std::int32_t(docs))))
                << int(c.type) << " accepted " << bad.toStdString();
        }
        const QString item = c.type == 90 ? t("userinfo", id(good)) : id(good);
        // The good token must give neither the refusal shape nor the NotLegalUser type.
        const FrameAnswer a = ask(c.type, c.body(item), c.first, 0);
        EXPECT_FALSE(isRefusal(c.refusal, a)) << int(c.type) << " refused a good token: " << a.text.toStdString();
        EXPECT_NE(a.type, rc::NotLegalUser) << int(c.type);
    }
}

TEST_F(FrameHandlerTest, OwnersOutsideTheUsersGroupsAreRefused)
{
    // Each request that names an owner ben may not reach is refused in that request's own format:
    // NoPrivilege for 64 and 65, "no power" for 40, and text code 13 for the others.
    const QString benId = id(login(QStringLiteral("ben")));
    EXPECT_EQ(ask(64, benId, std::int32_t(ann)).type, rc::NoPrivilege);
    EXPECT_EQ(ask(65, benId + t("FolderId", specs) + t("OwnerId", eng)).type, rc::NoPrivilege);
    EXPECT_EQ(ask(40, benId + t("OwnerId", ann) + t("FolderId", docs)).text, QStringLiteral("no power"));
    EXPECT_EQ(ask(76, benId + t("FileKey", reportKey)).text, QStringLiteral("13"));
    EXPECT_EQ(ask(51, benId + t("fileKey", specKey)).text, QStringLiteral("13"));
    EXPECT_EQ(ask(144, benId + t("OwnerId", ann) + t("FileKey", reportKey)).text, QStringLiteral("13"));
    // The refused delete 144 must leave the file in place.
    EXPECT_FALSE(store->file(reportKey)->deleted);
    // A member of a sub-group reaches the group above it.
    const QString amyId = id(login(QStringLiteral("amy")));
    // amy gets 10 instead of ben's 13 for the same specKey request, through her sub-group.
    EXPECT_EQ(ask(51, amyId + t("fileKey", specKey)).text, QStringLiteral("10"));
}

TEST_F(FrameHandlerTest, UploadLimitsComeFromTheSettings)
{
    // With the fixture's default settings, 68 answers with freeInt 200 and one allowed type, code
    // 42.
    FrameAnswer a = ask(68, QString());
    EXPECT_EQ(a.type, 80);
    EXPECT_EQ(a.freeInt, 200);
    EXPECT_EQ(a.text, QStringLiteral("[Count]1[/Count][Type0]42[/Type0]"));

    store->setSetting(QStringLiteral("upload_limit_mb"), QStringLiteral("5"));
    // The list is split on commas and each entry is trimmed with any leading "*." removed, so
    // "docx, *.pdf" yields the codes of docx and pdf in that order.
    store->setSetting(QStringLiteral("allowed_types"), QStringLiteral("docx, *.pdf"));
    store->setSetting(QStringLiteral("upload_limit_b"), QStringLiteral("3"));
    store->setSetting(QStringLiteral("upload_limit_t"), QStringLiteral("9"));
    store->setSetting(QStringLiteral("msg_interval"), QStringLiteral("120"));
    a = ask(68, QString());
    // freeInt follows upload_limit_mb.
    EXPECT_EQ(a.freeInt, 5);
    EXPECT_EQ(GetTagValue(a.text, QStringLiteral("Count")), QStringLiteral("2"));
    EXPECT_EQ(GetTagValue(a.text, QStringLiteral("Type0")), QString::number(FileTypeCode(QStringLiteral("docx"))));
    EXPECT_EQ(GetTagValue(a.text, QStringLiteral("Type1")), QString::number(FileTypeCode(QStringLiteral("pdf"))));
    // 39 reports upload_limit_b and upload_limit_t, and 109 reports msg_interval in a Space tag.
    EXPECT_EQ(ask(39, QString()).text, QStringLiteral("[UploadLimitB]3[/UploadLimitB][UploadLimitT]9[/UploadLimitT]"));
    EXPECT_EQ(ask(109, QString()).text, QStringLiteral("[Space]120[/Space]"));
    EXPECT_EQ(ask(22, QString()).type, 80);
    EXPECT_EQ(ask(0, QString()).type, 0); // a connection test gets an empty answer
}

TEST_F(FrameHandlerTest, DocumentsReadBackWithTheClientsParsers)
{
    const QString annId = id(login(QStringLiteral("ann")));
    const qint64 loner = store->createUser(QStringLiteral("loner"), QStringLiteral("x"), QStringLiteral("Loner"));

    // The identity item travels inside "userinfo"; a bare token there is read as well.
    EXPECT_EQ(ask(90, t("userinfo", GetTagValue(annId, QStringLiteral("EncryptCode")))).type, 80);
    // Type 90 returns the organisation structure, which the client's TOrgStructure parser must
    // read.
    FrameAnswer a = ask(90, t("userinfo", annId) + t("language", "1"));
    ASSERT_EQ(a.type, 80);
    TOrgStructure org;
    org.ParseOrgStructure(a.text);
    const THS_Org &root = org.RootOrg();
    // The root has Id 0 and holds the top groups as well as the users who belong to no group.
    EXPECT_EQ(root.Id, 0);
    ASSERT_EQ(root.Childs.size(), 2u);
    EXPECT_EQ(root.Childs[0]->Name, QStringLiteral("Eng"));
    ASSERT_EQ(root.Childs[0]->Childs.size(), 1u);
    EXPECT_EQ(root.Childs[0]->Childs[0]->Id, design);
    ASSERT_EQ(root.Childs[0]->Members.size(), 1u);
    EXPECT_EQ(root.Childs[0]->Members[0]->Id, ann);
    ASSERT_EQ(root.Members.size(), 1u); // users outside every group hang under the root
    EXPECT_EQ(root.Members[0]->Id, loner);
    EXPECT_TRUE(org.GetUsrInfo(int(ann)).OnLine); // logged in just now
    EXPECT_FALSE(org.GetUsrInfo(int(ben)).OnLine);

    // 64 takes the owner id as its first integer and returns the owner's whole folder tree.
    a = ask(64, annId, std::int32_t(ann));
    ASSERT_EQ(a.type, 80);
    const QList<FolderInfo> tree = ParseOwnerFolders(a.text);
    ASSERT_EQ(tree.size(), 1);
    EXPECT_EQ(tree[0].id, docs);
    ASSERT_EQ(tree[0].children.size(), 1);
    EXPECT_EQ(tree[0].children[0].name, QStringLiteral("Reports"));

    // 69 returns only the direct sub-folders of the folder given as the second integer, with 0
    // meaning the owner's top level; childNum counts each folder's own children, here Reports
    // under Docs.
    a = ask(69, annId, std::int32_t(ann), 0);
    const QList<FolderInfo> top = ParseSubFolders(a.text);
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0].childNum, 1);
    EXPECT_TRUE(ParseSubFolders(ask(69, annId, std::int32_t(ann), std::int32_t(reports)).text).isEmpty());
    // specs is not one of ann's folders, so asking for it under ann gives FolderMissing.
    EXPECT_EQ(ask(69, annId, std::int32_t(ann), std::int32_t(specs)).type, rc::FolderMissing);

    a = ask(65, annId + t("FolderId", reports) + t("OwnerId", ann));
    const QList<FolderFileInfo> files = ParseFolderFiles(a.text);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].id, reportKey);
    EXPECT_EQ(files[0].name, QStringLiteral("report.docx"));
    EXPECT_EQ(files[0].size, 3000);
    EXPECT_EQ(files[0].kind, FileTypeCode(QStringLiteral("docx")));
    // The modified time must match the fixture's day number 45000.5 once both are rendered through
    // DateTimeToText.
    EXPECT_EQ(DateTimeToText(files[0].modified), DateTimeToText(DateTime::fromDays(45000.5)));

    // notes.txt is checked out first so that the listing below names who holds it.
    ASSERT_EQ(ask(76, annId + t("FileKey", notesKey)).text, QStringLiteral("1"));
    // With IsIncludeSize the lines carry sizes as well; the folder Reports is listed before the
    // file notes.txt, and details[3] holds the id for both.
    a = ask(40, annId + t("OwnerId", ann) + "[FolderId]" + QString::number(docs) + "[/FolderID]" +
                    t("IsIncludeSize", "True"));
    const QList<FileListItem> items = ParseFileListLines(a.text);
    ASSERT_EQ(items.size(), 2) << a.text.toStdString();
    EXPECT_TRUE(items[0].isFolder());
    EXPECT_EQ(items[0].caption, QStringLiteral("Reports"));
    EXPECT_EQ(items[0].details[3], QString::number(reports));
    EXPECT_FALSE(items[1].isFolder());
    EXPECT_EQ(items[1].caption, QStringLiteral("notes.txt"));
    EXPECT_EQ(items[1].details[0], QStringLiteral("Ann")); // who has it checked out
    EXPECT_EQ(items[1].details[3], QString::number(notesKey));
    // Without sizes, five fields per line.
    a = ask(40, annId + t("OwnerId", ann) + t("FolderId", docs));
    // Counts the '*'-separated fields of the last line.
    EXPECT_EQ(a.text.split(QStringLiteral("\r\n")).last().split(QLatin1Char('*')).size(), 5);
}

TEST_F(FrameHandlerTest, CheckOutAndReleaseThroughRequests)
{
    const QString annId = id(login(QStringLiteral("ann")));
    const QString amyId = id(login(QStringLiteral("amy")));
    // After amy checks out specKey, ann's check-out gets 14, her cancel of amy's check-out gets 17
    // and her delete gets 14.
    EXPECT_EQ(ask(76, amyId + t("FileKey", specKey)).text, QStringLiteral("1"));
    EXPECT_EQ(ask(76, annId + t("FileKey", specKey)).text, QStringLiteral("14"));
    EXPECT_EQ(ask(75, annId + t("FileKey", specKey) + t("IsCancel", "True")).text, QStringLiteral("17"));
    EXPECT_EQ(ask(144, annId + t("OwnerId", eng) + t("FileKey", specKey)).text, QStringLiteral("14"));
    // Once amy's 75 with IsCancel False returns 1, ann's check-out succeeds.
    EXPECT_EQ(ask(75, amyId + t("FileKey", specKey) + t("IsCancel", "False")).text, QStringLiteral("1"));
    EXPECT_EQ(ask(76, annId + t("FileKey", specKey)).text, QStringLiteral("1"));
    // A key that matches no file gets 8.
    EXPECT_EQ(ask(76, annId + t("FileKey", 99999)).text, QStringLiteral("8"));
}

TEST_F(FrameHandlerTest, DeletedFilesAndFoldersAreGone)
{
    const QString annId = id(login(QStringLiteral("ann")));
    // After notes.txt is deleted, 72 gives FileMissing and both 51 and a repeated delete give 25.
    EXPECT_EQ(ask(144, annId + t("OwnerId", ann) + t("FileKey", notesKey)).text, QStringLiteral("1"));
    EXPECT_EQ(ask(72, annId + t("Key", notesKey)).type, rc::FileMissing);
    EXPECT_EQ(ask(51, annId + t("fileKey", notesKey)).text, QStringLiteral("25"));
    EXPECT_EQ(ask(144, annId + t("OwnerId", ann) + t("FileKey", notesKey)).text, QStringLiteral("25"));
    // Deleting the Reports folder leaves Docs with no sub-folders and also marks reportKey, which
    // it contained, as deleted; deleting it again gives 18.
    EXPECT_EQ(ask(142, annId + t("OwnerId", ann) + t("FolderId", reports)).text, QStringLiteral("1"));
    EXPECT_TRUE(ParseSubFolders(ask(69, annId, std::int32_t(ann), std::int32_t(docs)).text).isEmpty());
    EXPECT_EQ(ask(142, annId + t("OwnerId", ann) + t("FolderId", reports)).text, QStringLiteral("18"));
    EXPECT_TRUE(store->file(reportKey)->deleted);
}

TEST_F(FrameHandlerTest, ServerPathsAndNewVersionLines)
{
    const QString annId = id(login(QStringLiteral("ann")));
    // 78 gives a path twice, as names in PathStr and as folder ids in PathIdStr, each ending with
    // '/'.
    const QString folderPath = ask(78, annId + t("FileKey", reports) + t("IsFolder", "True")).text;
    EXPECT_EQ(GetTagValue(folderPath, QStringLiteral("PathStr")), QStringLiteral("Ann/Docs/Reports/"));
    EXPECT_EQ(GetTagValue(folderPath, QStringLiteral("PathIdStr")), QStringLiteral("%1/%2/").arg(docs).arg(reports));
    // Asked for a file key, 78 answers with its folder's path, so it matches the answer for the
    // Reports folder.
    EXPECT_EQ(ask(78, annId + t("FileKey", reportKey) + t("IsFolder", "False")).text, folderPath);
    EXPECT_EQ(ask(78, annId + t("FileKey", 424242) + t("IsFolder", "True")).type, rc::FolderMissing);

    const QString request = annId + t("OwnerId", ann) + "[FolderId]" + QString::number(docs) + "[/FolderID]";
    // 63 with IsIncludeSub lists the files under docs, one per CRLF line, as
    // key*folder*ticks*name*folder path.
    const QStringList all = ask(63, request + t("IsIncludeSub", "True")).text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], QStringLiteral("%1*%2*%3*notes.txt*Docs/")
                          .arg(notesKey)
                          .arg(docs)
                          .arg(DateTimeToTicks(DateTime::fromDays(45001.25))));
    // section(..., 3) drops the key, folder and time fields, leaving the name and the path.
    EXPECT_EQ(all[1].section(QLatin1Char('*'), 3), QStringLiteral("report.docx*Docs/Reports/"));
    // Without sub-folders only notes.txt, which lies directly in docs, remains.
    EXPECT_EQ(ask(63, request + t("IsIncludeSub", "False")).text.split(QStringLiteral("\r\n")).size(), 1);
    // 77 answers with the file's modified time as ticks.
    EXPECT_EQ(ask(77, annId + t("FileKey", notesKey)).text,
              QString::number(DateTimeToTicks(DateTime::fromDays(45001.25))));
    // Without locDT or locSize, 52 still returns the server's Dt and Size.
    const QString fresh = ask(52, annId + t("fileKey", reportKey)).text;
    EXPECT_EQ(GetTagValue(fresh, QStringLiteral("Dt")), DateTimeToText(DateTime::fromDays(45000.5)));
    EXPECT_EQ(GetTagValue(fresh, QStringLiteral("Size")), QStringLiteral("3000"));
}

TEST_F(FrameHandlerTest, DownloadListFollowsTheTask)
{
    const QString token = login(QStringLiteral("ann"));
    // An old file is added and deleted so that the list also shows an entry deleted on the server.
    const qint64 oldKey = store->addFileFromBytes(ann, reports, QStringLiteral("old.txt"), "old", 44000, ann);
    ASSERT_EQ(store->deleteFile(oldKey, ann), 1);
    // Builds a 66 request with the identity item last; every P path below starts with the SFN text
    // "Docs\\".
    auto task = [&](const QString &extra) {
        return t("Id", "3") + t("TranStyle", "2") + t("FF", "2") + t("SourceOwnerId", ann) + t("SourceFolderId", docs) +
               t("SFN", "Docs\\") + extra + id(token);
    };
    // SubFolder -1 takes every sub-folder level, while 0 at 326 keeps only the files directly in
    // docs.
    QString a = ask(66, task(t("SubFolder", "-1"))).text;
    EXPECT_TRUE(GetTagValue(a, QStringLiteral("ErrorTxt")).isEmpty());
    QStringList lines = GetTagValue(a, QStringLiteral("F")).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3) << a.toStdString();
    // The lines come in the order notes.txt, old.txt, report.docx.
    EXPECT_EQ(lines[0], QStringLiteral("[K]%1[/K][Fd]%2[/Fd][Dt]%3[/Dt][Sz]5[/Sz][P]Docs\\notes.txt[/P][D]False[/D]")
                            .arg(notesKey)
                            .arg(docs)
                            .arg(DateTimeToText(DateTime::fromDays(45001.25))));
    EXPECT_EQ(GetTagValue(lines[1], QStringLiteral("P")), QStringLiteral("Docs\\Reports\\old.txt"));
    EXPECT_EQ(GetTagValue(lines[1], QStringLiteral("D")), QStringLiteral("True")); // deleted on the server
    EXPECT_EQ(GetTagValue(lines[2], QStringLiteral("K")), QString::number(reportKey));
    EXPECT_EQ(GetTagValue(a, QStringLiteral("FolderInfo")), QStringLiteral("Docs\\\r\nDocs\\Reports\\"));
    // 3005 is report.docx's 3000 bytes plus notes.txt's 5; the deleted old.txt's 3 bytes are not
    // counted.
    EXPECT_EQ(GetTagValue(GetTagValue(a, QStringLiteral("Summary")), QStringLiteral("Size")), QStringLiteral("3005"));

    a = ask(66, task(t("SubFolder", "0"))).text;
    EXPECT_EQ(GetTagValue(a, QStringLiteral("F")).count(QStringLiteral("[K]")), 1);
    // A Dc_Types list with the single docx code keeps only report.docx.
    a = ask(66, task(t("SubFolder", "-1") + "[Dc_Types][Count]1[/Count][Ty0]" +
                     QString::number(FileTypeCode(QStringLiteral("docx"))) + "[/Ty0][/Dc_Types]"))
            .text;
    EXPECT_EQ(GetTagValue(GetTagValue(a, QStringLiteral("F")), QStringLiteral("K")), QString::number(reportKey));
    // MinSize 10 drops notes.txt at 5 bytes and old.txt at 3, leaving only report.docx.
    a = ask(66, task(t("SubFolder", "-1") + t("MinSize", "10") + t("MaxSize", "100000"))).text;
    EXPECT_EQ(GetTagValue(a, QStringLiteral("F")).count(QStringLiteral("[K]")), 1);

    // With bulk_download set to 0, the answer carries only the ErrorTxt text and no file list.
    store->setSetting(QStringLiteral("bulk_download"), QStringLiteral("0"));
    a = ask(66, task(QString())).text;
    EXPECT_EQ(GetTagValue(a, QStringLiteral("ErrorTxt")), QStringLiteral("System prohibits bulk download"));
    EXPECT_TRUE(GetTagValue(a, QStringLiteral("F")).isEmpty());
}

TEST_F(FrameHandlerTest, FoldersFromCreateAndFromAnUploadedTree)
{
    const QString annId = id(login(QStringLiteral("ann")));
    const FrameAnswer made = ask(79, annId + t("Ownerid", ann) + t("FatherFolderId", docs) + t("FolderName", "New"));
    ASSERT_EQ(made.type, 80);
    EXPECT_EQ(store->folder(made.text.toLongLong())->parentId, docs);
    // Folder names compare without letter case, so "new" beside "New" is a duplicate.
    EXPECT_EQ(ask(79, annId + t("Ownerid", ann) + t("FatherFolderId", docs) + t("FolderName", "new")).type,
              rc::DuplicateFolder);
    // ann may not create a top-level folder for the owner sales.
    EXPECT_EQ(ask(79, annId + t("Ownerid", sales) + t("FatherFolderId", 0) + t("FolderName", "X")).type,
              rc::NoCreateFolderPrivilege);

    // 41 takes CRLF-separated backslash paths relative to reports and creates each missing level
    // once, so 2024 is made once for both Q1 and Q2, and "flat" works without a trailing
    // backslash.
    EXPECT_EQ(ask(41, annId + t("OwnerId", ann) + t("FolderId", reports) +
                          t("Folder", "2024\\Q1\\\r\n2024\\Q2\\\r\nflat\r\n"))
                  .text,
              QStringLiteral("1"));
    QStringList names;
    for (const FolderRecord &f : store->ownerFolders(ann))
        names.append(store->folderPath(f.id, QLatin1Char('/')));
    names.sort();
    EXPECT_EQ(names, (QStringList{"Docs", "Docs/New", "Docs/Reports", "Docs/Reports/2024", "Docs/Reports/2024/Q1",
                                  "Docs/Reports/2024/Q2", "Docs/Reports/flat"}));
}

TEST_F(FrameHandlerTest, UploadNoticesReachTheOtherMembersOnce)
{
    const qint64 eve = store->createUser(QStringLiteral("eve"), QStringLiteral("pw-eve"), QStringLiteral("Eve"));
    store->addMember(eng, eve);
    const QString annId = id(login(QStringLiteral("ann")));
    const QString eveId = id(login(QStringLiteral("eve")));
    // 74 with an empty Key for owner eng leaves a notice for eng's members.
    EXPECT_EQ(ask(74, annId + t("OwnerId", eng) + t("Key", "")).type, 80);
    // The uploader gets no notice, eve gets it on her first poll, and a second poll gets
    // NoMessage.
    EXPECT_EQ(ask(108, annId + t("url", "h") + t("language", "1")).type, answer::NoMessage);
    const FrameAnswer first = ask(108, eveId + t("url", "h") + t("language", "1"));
    EXPECT_EQ(first.type, 80);
    EXPECT_TRUE(first.text.contains(QLatin1String("Ann uploaded new files to Eng."))) << first.text.toStdString();
    EXPECT_EQ(ask(108, eveId + t("url", "h") + t("language", "1")).type, answer::NoMessage);
}

TEST_F(FrameHandlerTest, DescriptionsRemarksAndAuditFlags)
{
    const QString annId = id(login(QStringLiteral("ann")));
    // A description stored with 50 is read back by 49, which answers type Found.
    EXPECT_EQ(ask(50, annId + t("filekey", reportKey) + t("desc", "Final figures")).type, 80);
    const FrameAnswer desc = ask(49, annId + t("filekey", reportKey));
    EXPECT_EQ(desc.type, answer::Found);
    EXPECT_EQ(desc.text, QStringLiteral("Final figures"));
    const FrameAnswer name = ask(72, annId + t("Key", reportKey));
    EXPECT_EQ(name.type, answer::Found);
    EXPECT_EQ(name.text, QStringLiteral("report.docx"));

    // 54 takes the file key encrypted with EncryptText(..., 3); the same request with the plain
    // key at 394 gets 8.
    EXPECT_EQ(ask(54, annId + t("Key", EncryptText(QString::number(reportKey), 3)) +
                          t("ExtInfo", "[Opr]Remark[/Opr][Remark]checked by QA[/Remark]"))
                  .text,
              QStringLiteral("1"));
    // The remark is stored on version 1 of the file.
    EXPECT_EQ(store->version(reportKey, 1)->remark, QStringLiteral("checked by QA"));
    EXPECT_EQ(ask(54, annId + t("Key", QString::number(reportKey)) + t("ExtInfo", "x")).text, QStringLiteral("8"));

    // 46 reports the write-audit flag as "0" or "1".
    EXPECT_EQ(ask(46, annId + t("Key", reportKey)).text, QStringLiteral("0"));
    store->setWriteAudit(reportKey, true);
    EXPECT_EQ(ask(46, annId + t("Key", reportKey)).text, QStringLiteral("1"));

    // After 53 with Opr 62, the first line returned by 36 must contain "*Ann*print*".
    EXPECT_EQ(ask(53, annId + t("Filekey", reportKey) + t("Opr", "62")).text, QStringLiteral("1"));
    const QString logs = ask(36, annId + t("Key", reportKey)).text;
    EXPECT_TRUE(logs.split(QStringLiteral("\r\n")).first().contains(QLatin1String("*Ann*print*")))
        << logs.toStdString();
}

} // namespace
} // namespace ov::test
