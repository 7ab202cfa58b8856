/*
 * Checks the parsers for folder trees, folder contents and file-list lines, the icon table and the
 * window texts. It then drives TShowFolder and TShowFiles against a ScriptedPeer that replays
 * canned answer frames, one per request, in the order listed. The ServerDocuments fixture points
 * the global ClientConfig at the peer before the object under test is built. parseRequest decodes
 * what the peer received, so each test can check the request type, both integers and the body
 * text. Broken documents raise ConversionError in the parsers but come back as error text from
 * TShowFolder.
 */
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"

#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "protocol/WiTcpClient.h"
#include "tests/protocol/ScriptedPeer.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace ov;
using test::AnswerFrame;
using test::ScriptedPeer;

namespace {

// Encodes text into an answer body with the same wire routine whose counterpart, BodyToText,
// parseRequest uses to read requests back.
QByteArray utf16(const QString &s)
{
    return wire::TextToBody(s);
}

// Type, first and second integer and body text of a request as the peer received it.
struct SeenRequest {
    int type = -1;
    std::int32_t first = 0;
    std::int32_t second = 0;
    QString body;
};

// Drops everything up to and including the first CRLF, the line the client sends ahead of its
// frame, then parses the rest. An incomplete frame leaves type at -1, so a later check on the type
// fails instead of matching a default.
SeenRequest parseRequest(const QByteArray &bytes)
{
    SeenRequest r;
    const qsizetype eol = bytes.indexOf("\r\n");
    const wire::ParsedFrame f = wire::ParseFrame(bytes.mid(eol + 2));
    if (!f.complete)
        return r;
    r.type = f.head.TranType;
    r.first = f.head.FreeInt;
    r.second = f.head.FreeInt2;
    r.body = wire::BodyToText(f.body);
    return r;
}

// Points the global configuration at a peer.
class ServerDocuments : public ::testing::Test {
protected:
    // The tests that talk to a peer call this before creating TShowFolder or TShowFiles. The id
    // set here comes back as ID1 inside the EncryptCode tag of the request bodies.
    void aim(const ScriptedPeer &peer)
    {
        TClientConfigX &c = ClientConfig();
        c.SetServerHost(QStringLiteral("127.0.0.1"));
        c.SetServerPort(peer.port());
        c.SetIsSSL(false);
        c.SetEncryptUserID(QStringLiteral("ID1"));
    }
};

// Runs fn and returns the text of the ConversionError it raises. When nothing is raised, it
// records a failure and returns an empty string, so a following startsWith or contains check fails
// too. Other exception types pass through.
template <typename F> QString conversionError(F fn)
{
    try {
        fn();
    } catch (const ConversionError &e) {
        return e.text();
    }
    ADD_FAILURE() << "no ConversionError";
    return {};
}

// Two top-level folders: Projects, with an id beyond 32 bits and a two-level chain 2024 then Q1,
// and Archive. The whitespace between elements must not become a node.
const QString kOwnerFolders =
    QStringLiteral("<R><Item><Childs>"
                   "<F Id=\"5000000000\"><Path>Projects</Path><Childs>"
                   "  <F Id=\"7\"><Path>2024</Path><Childs><F Id=\"8\"><Path>Q1</Path></F></Childs></F>"
                   "</Childs></F>"
                   "<F Id=\"9\"><Path>Archive</Path></F>"
                   "</Childs></Item></R>");

} // namespace

TEST(FolderDocuments, OwnerFoldersTree)
{
    const QList<FolderInfo> tree = ParseOwnerFolders(kOwnerFolders);
    ASSERT_EQ(tree.size(), 2);
    EXPECT_EQ(tree[0].id, 5000000000LL);
    EXPECT_EQ(tree[0].name, QStringLiteral("Projects"));
    ASSERT_EQ(tree[0].children.size(), 1);
    ASSERT_EQ(tree[0].children[0].children.size(), 1);
    EXPECT_EQ(tree[0].children[0].children[0].name, QStringLiteral("Q1"));
    EXPECT_EQ(tree[1].id, 9);
    // Empty input gives an empty list, not a ConversionError.
    EXPECT_TRUE(ParseOwnerFolders(QString()).isEmpty());
}

TEST(FolderDocuments, SubFolders)
{
    // A ChildNum that is not a number reads as 0, unlike a bad Id, which raises in
    // MalformedDocumentsRaise.
    const QList<FolderInfo> level = ParseSubFolders(QStringLiteral(
        "<R><F Id=\"11\" ChildNum=\"3\"><Path>a</Path></F><F Id=\"12\" ChildNum=\"many\"><Path>b</Path></F>"
        "<F Id=\"13\"><Path>c</Path></F></R>"));
    ASSERT_EQ(level.size(), 3);
    EXPECT_EQ(level[0].childNum, 3);
    EXPECT_EQ(level[1].childNum, 0);
    EXPECT_EQ(level[2].name, QStringLiteral("c"));
}

TEST(FolderDocuments, MalformedDocumentsRaise)
{
    EXPECT_TRUE(conversionError([] {
                    ParseOwnerFolders(QStringLiteral("<R><Item>"));
                }).startsWith(QStringLiteral("Invalid XML document")));
    EXPECT_TRUE(conversionError([] {
                    ParseSubFolders(QStringLiteral("<R><F Id=\"1\"></R>"));
                }).startsWith(QStringLiteral("Invalid XML document")));
    EXPECT_TRUE(conversionError([] {
                    ParseSubFolders(QStringLiteral("<R><F Id=\"x\"/></R>"));
                }).contains(QStringLiteral("\"x\"")));
    EXPECT_TRUE(conversionError([] {
                    ParseFolderFiles(QStringLiteral("<R><F>a</G></R>"));
                }).startsWith(QStringLiteral("Invalid XML document")));
    // For 300 unclosed elements, the raised text mentions the nesting depth.
    QString deep;
    for (int i = 0; i < 300; ++i)
        deep += QStringLiteral("<a>");
    EXPECT_TRUE(conversionError([&] { ParseSubFolders(deep); }).contains(QStringLiteral("nested deeper")));
}

TEST(FolderDocuments, FolderContents)
{
    // The element text is split at its last separator, slash or backslash. subFolder keeps the
    // leading backslash and everything before the slash, and a path with only a leading backslash
    // gives an empty subFolder.
    const QList<FolderFileInfo> files = ParseFolderFiles(
        QStringLiteral(
            "<R><File Id=\"42\" Size=\"2048\" DT=\"2024-03-05 10:11:12\" Kind=\"%1\">\\sub\\deeper/report.docx</File>"
            "<File Id=\"43\">\\plain.txt</File></R>")
            .arg(FileTypeCode(QStringLiteral("docx"))));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].id, 42);
    EXPECT_EQ(files[0].size, 2048);
    EXPECT_EQ(DateTimeToText(files[0].modified), QStringLiteral("2024-03-05 10:11:12"));
    EXPECT_EQ(files[0].kind, FileTypeCode(QStringLiteral("docx")));
    EXPECT_EQ(files[0].subFolder, QStringLiteral("\\sub\\deeper"));
    EXPECT_EQ(files[0].name, QStringLiteral("report.docx"));
    // Absent attributes: size and kind 0, time now.
    EXPECT_EQ(files[1].size, 0);
    EXPECT_EQ(files[1].kind, 0u);
    // The missing DT is compared with now in days, so 0.001 allows about 86 seconds between the
    // parse and this line.
    EXPECT_NEAR(files[1].modified.days, DateTime::now().days, 0.001);
    EXPECT_EQ(files[1].subFolder, QString());
    EXPECT_EQ(files[1].name, QStringLiteral("plain.txt"));
}

TEST(FolderDocuments, FileListLines)
{
    const std::int64_t ticks = DateTimeToTicks(StrToDateTimeStrict(QStringLiteral("2024-01-02 03:04:05")));
    // Fields are separated by stars: id, modified time in ticks, name, owner, folder flag and
    // size. Fields are trimmed, and the flag is read without regard to case. Lines may end in
    // CRLF, CR or LF, and a blank line is skipped.
    const QString answer = QStringLiteral("101*%1*a.docx*bob*False*5\r\n"
                                          "\n"
                                          "201*0*Folder A*x*True\r"
                                          "102 * %1 * b.XLSX *  * false * 3000 *\n"
                                          "202*0*Folder B**TRUE*\n"
                                          "103*%1*c.txt\n"
                                          "no star here\n"
                                          "104*%1*ignored.txt*x*False*1\n")
                               .arg(ticks);
    const QList<FileListItem> items = ParseFileListLines(answer);
    struct Expect {
        int image;
        const char *caption;
        QStringList details;
    };
    const QString when = QStringLiteral("2024-01-02 03:04:05");
    // Folders come before files, here Folder B ahead of Folder A. Details hold owner, size, time,
    // id and a folder flag; folders leave the first three empty, even with an owner given. Size is
    // bytes / 1024 + 1: 5 gives 1, 3000 gives 2 + 1 = 3, and c.txt with no size field also shows
    // 1. The line after "no star here" is absent from the result.
    const Expect expected[] = {
        {kFolderItemImage, "Folder B", {{}, {}, {}, QStringLiteral("202"), QStringLiteral("1")}},
        {kFolderItemImage, "Folder A", {{}, {}, {}, QStringLiteral("201"), QStringLiteral("1")}},
        {4, "a.docx", {QStringLiteral("bob"), QStringLiteral("1"), when, QStringLiteral("101"), QStringLiteral("0")}},
        {5, "b.XLSX", {QString(), QStringLiteral("3"), when, QStringLiteral("102"), QStringLiteral("0")}},
        {1, "c.txt", {QString(), QStringLiteral("1"), when, QStringLiteral("103"), QStringLiteral("0")}},
    };
    ASSERT_EQ(items.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].imageIndex, expected[i].image);
        EXPECT_EQ(items[i].caption, QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(items[i].details, expected[i].details);
    }
    EXPECT_TRUE(items[0].isFolder());
    EXPECT_FALSE(items[2].isFolder());
    EXPECT_TRUE(ParseFileListLines(QString()).isEmpty());
}

TEST(FolderDocuments, FileIconIndex)
{
    // Matching is on the last extension, ignoring case and trailing blanks. No extension, a bare
    // dot or an unknown extension all give 0.
    const struct {
        const char *name;
        int image;
    } cases[] = {
        {"a.docx", 4}, {"a.DOCX ", 4}, {"page.shtml", 2}, {"x.tar.7z", 13}, {"t.TIFF", 31}, {"song.wma", 58},
        {"m.eml", 60}, {"noext", 0},   {"a.", 0},         {"a.unknown", 0}, {"c.c", 18},    {"h.h", 17},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetFileIconIndex(QString::fromUtf8(c.name)), c.image) << c.name;
}

TEST(FolderDocuments, WindowTexts)
{
    EXPECT_EQ(ShowFolderTextsFor(HSL_CN).WLS_Hint, QStringLiteral("提示"));
    EXPECT_EQ(ShowFolderTextsFor(HSL_CN).WLS_SelectFolser2, QStringLiteral("选择文件夹："));
    EXPECT_EQ(ShowFolderTextsFor(HSL_ENG).WLS_Hint, QStringLiteral("Hint"));
    EXPECT_EQ(ShowFolderTextsFor(HSL_ENG).WLS_SelectFolser, QStringLiteral("Select directory"));
}

// The empty answer to the sub-folder request (type 69) makes GetSubFolders ask for the owner's
// whole tree (type 64) and return that tree, every node with image 7. Parent 1 goes out as 0 in
// the second integer, while parent 31 in the next test goes out unchanged.
TEST_F(ServerDocuments, TopLevelFallsBackToTheWholeFolderTree)
{
    ScriptedPeer peer({{AnswerFrame(80, {})}, {AnswerFrame(80, utf16(kOwnerFolders))}});
    aim(peer);
    TShowFolder folders;
    const SubFoldersResult r = folders.GetSubFolders(std::int64_t(1), 77);
    EXPECT_FALSE(r.failed()) << r.errorText.toStdString();
    ASSERT_EQ(r.nodes.size(), 2);
    EXPECT_EQ(r.nodes[0].text, QStringLiteral("Projects"));
    EXPECT_EQ(r.nodes[0].data, 5000000000LL);
    EXPECT_EQ(r.nodes[0].imageIndex, 7);
    EXPECT_EQ(r.nodes[0].selectedIndex, 0);
    ASSERT_EQ(r.nodes[0].children.size(), 1);
    ASSERT_EQ(r.nodes[0].children[0].children.size(), 1);
    EXPECT_EQ(r.nodes[0].children[0].children[0].text, QStringLiteral("Q1"));
    EXPECT_EQ(r.nodes[0].children[0].children[0].imageIndex, 7);
    EXPECT_EQ(folders.OwnerId(), 77);

    const QList<QByteArray> got = peer.received();
    ASSERT_EQ(got.size(), 2);
    const SeenRequest sub = parseRequest(got[0]), whole = parseRequest(got[1]);
    EXPECT_EQ(sub.type, 69);
    EXPECT_EQ(sub.first, 77);
    EXPECT_EQ(sub.second, 0);
    EXPECT_EQ(sub.body, QStringLiteral("[EncryptCode]ID1[/EncryptCode]"));
    EXPECT_EQ(whole.type, 64);
    EXPECT_EQ(whole.first, 77);
}

TEST_F(ServerDocuments, SubFolderLevelAndErrors)
{
    const QString level = QStringLiteral("<R><F Id=\"21\" ChildNum=\"0\"><Path>leaf</Path></F>"
                                         "<F Id=\"22\" ChildNum=\"4\"><Path>parent</Path></F></R>");
    // Three answers for three calls: a level, an 82 answer whose body becomes the error text, and
    // a truncated document.
    ScriptedPeer peer({{AnswerFrame(80, utf16(level))},
                       {AnswerFrame(82, utf16(QStringLiteral("no access")))},
                       {AnswerFrame(80, utf16(QStringLiteral("<R><F Id=\"1\">")))}});
    aim(peer);
    TShowFolder folders;
    const QString hint = folders.Texts().WLS_Hint;

    SubFoldersResult r = folders.GetSubFolders(std::int64_t(31), 3);
    ASSERT_FALSE(r.failed());
    ASSERT_EQ(r.nodes.size(), 2);
    // ChildNum 0 gives image 1; ChildNum 4 gives image 6.
    EXPECT_EQ(r.nodes[0].imageIndex, 1);
    EXPECT_EQ(r.nodes[1].imageIndex, 6);
    EXPECT_EQ(r.nodes[1].data, 22);
    EXPECT_EQ(r.nodes[1].selectedIndex, 0);

    r = folders.GetSubFolders(std::int64_t(5), 3);
    EXPECT_EQ(r.errorText, QStringLiteral("no access"));
    EXPECT_EQ(r.errorTitle, hint);
    EXPECT_TRUE(r.nodes.isEmpty());

    // A broken document comes back as errorText instead of a raised ConversionError.
    r = folders.GetSubFolders(std::int64_t(5), 3);
    EXPECT_TRUE(r.errorText.startsWith(QStringLiteral("Invalid XML document"))) << r.errorText.toStdString();

    const QList<QByteArray> got = peer.received();
    ASSERT_EQ(got.size(), 3);
    const SeenRequest first = parseRequest(got[0]);
    EXPECT_EQ(first.type, 69);
    EXPECT_EQ(first.first, 3);
    EXPECT_EQ(first.second, 31);
}

// No peer: the closed port makes the exchange fail, and the result carries the same hint title as
// a server-side refusal.
TEST_F(ServerDocuments, UnreachableServerIsAnErrorText)
{
    TClientConfigX &c = ClientConfig();
    c.SetServerHost(QStringLiteral("127.0.0.1"));
    c.SetServerPort(test::ClosedPort());
    TShowFolder folders;
    const SubFoldersResult r = folders.GetSubFolders(std::nullopt, 3);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.errorTitle, folders.Texts().WLS_Hint);
}

TEST_F(ServerDocuments, FileListRequest)
{
    // One file and one folder. The folder is listed first, and the 2048-byte a.pdf shows 2048 /
    // 1024 + 1 = 3 in its size column.
    ScriptedPeer peer({{AnswerFrame(80, utf16(QStringLiteral("1*0*a.pdf*x*False*2048\r\n2*0*Sub*x*True*0\r\n")))}});
    aim(peer);
    TShowFiles files;
    files.Init(12, 6000000000LL);
    const QList<FileListItem> items = files.GetFileList();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].caption, QStringLiteral("Sub"));
    EXPECT_EQ(items[1].imageIndex, 10);
    EXPECT_EQ(items[1].details[1], QStringLiteral("3"));

    const SeenRequest r = parseRequest(peer.received().value(0));
    EXPECT_EQ(r.type, 40);
    // The folder id keeps all 64 bits in the body, and the closing FolderID tag differs in case
    // from the opening one; the test pins that exact text.
    EXPECT_EQ(r.body,
              QStringLiteral("[EncryptCode]ID1[/EncryptCode][OwnerId]12[/OwnerId][FolderId]6000000000[/FolderID]"
                             "[IsIncludeSize]True[/IsIncludeSize]"));
}
