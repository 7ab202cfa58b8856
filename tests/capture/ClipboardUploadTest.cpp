// What a file manager leaves on the clipboard, taking it, and the texts of the upload window.
#include "capture/ClipboardUpload.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/TestSupport.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;

namespace {

// An in-memory ClipboardAccess whose text and copied-file list are public fields the tests set
// directly, so anything TakeClipboardFiles changes can be read straight back.
class FakeClipboard : public ClipboardAccess {
public:
    // Returns an engaged optional even when content is empty, so this fake never reports that the
    // clipboard holds no text.
    std::optional<QString> text() override { return content; }
    bool setText(const QString &t) override
    {
        content = t;
        return true;
    }
    // Returns the files field exactly as the test set it; nothing derives it from content.
    CopiedFiles copiedFiles() override { return files; }
    // Empties both the text and the file list and reports success, so a later copiedFiles() shows
    // whether the code under test cleared the clipboard.
    bool clear() override
    {
        content.clear();
        files = {};
        return true;
    }
    QString content;
    CopiedFiles files;
};

// One clipboard: its formats as MIME name and bytes, the entries expected in order as name and
// isLocal, and whether it was a cut.
struct MimeCase {
    const char *what;
    std::vector<std::pair<const char *, QByteArray>> formats;
    std::vector<std::pair<QString, bool>> expected; // name, isLocal
    bool cut;
};

} // namespace

TEST(ClipboardFormats, EntriesAndCutMarkers)
{
    // The cases cover several formats. In a uri-list, the comment line is skipped, escapes are
    // decoded and a raw space is kept. Gnome's first line, copy or cut, sets the flag, and beside
    // a uri-list it must not double the entry. KDE's marker "1" means cut and "0" means copy.
    // Other schemes stay as non-local entries with the password dropped. Plain text alone gives no
    // files.
    const std::vector<MimeCase> cases = {
        {"uri-list with escapes and spaces",
         {{"text/uri-list",
           "# a comment\r\nfile:///tmp/my%20notes.txt\r\nfile:///tmp/%E6%8A%A5%E5%91%8A.doc\r\nfile:///tmp/raw "
           "space.txt\r\n"}},
         {{QStringLiteral("/tmp/my notes.txt"), true},
          {QStringLiteral("/tmp/报告.doc"), true},
          {QStringLiteral("/tmp/raw space.txt"), true}},
         false},
        {"gnome copy",
         {{"x-special/gnome-copied-files", "copy\nfile:///home/u/a%20b.txt\nfile:///home/u/c.pdf"}},
         {{QStringLiteral("/home/u/a b.txt"), true}, {QStringLiteral("/home/u/c.pdf"), true}},
         false},
        {"gnome cut beside a uri-list",
         {{"x-special/gnome-copied-files", "cut\nfile:///home/u/x.txt\n"},
          {"text/uri-list", "file:///home/u/x.txt\r\n"}},
         {{QStringLiteral("/home/u/x.txt"), true}},
         true},
        {"KDE cut marker",
         {{"text/uri-list", "file:///data/y.xlsx\r\n"}, {"application/x-kde-cutselection", "1"}},
         {{QStringLiteral("/data/y.xlsx"), true}},
         true},
        {"KDE copy",
         {{"text/uri-list", "file:///data/y.xlsx\r\n"}, {"application/x-kde-cutselection", "0"}},
         {{QStringLiteral("/data/y.xlsx"), true}},
         false},
        {"non-local entries are kept, without the password",
         {{"text/uri-list", "sftp://bob:pw@host/home/bob/r.txt\r\nfile:///tmp/l.txt\r\nsmb://nas/share/s.doc\r\n"}},
         {{QStringLiteral("sftp://bob@host/home/bob/r.txt"), false},
          {QStringLiteral("/tmp/l.txt"), true},
          {QStringLiteral("smb://nas/share/s.doc"), false}},
         false},
        {"text only", {{"text/plain", "/tmp/not-a-copied-file.txt"}}, {}, false},
        {"empty clipboard", {}, {}, false},
    };
    for (const MimeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh QMimeData for each case, so formats from one case cannot show up in the next.
        QMimeData data;
        for (const auto &[format, bytes] : c.formats)
            data.setData(QString::fromLatin1(format), bytes);
        const CopiedFiles got = CopiedFilesFromMime(data);
        // Size is asserted first, so the indexed loop below never reads past got.files.
        ASSERT_EQ(got.files.size(), qsizetype(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(got.files[qsizetype(i)].name, c.expected[i].first);
            EXPECT_EQ(got.files[qsizetype(i)].isLocal, c.expected[i].second);
        }
        // Checked for every case, so with nothing copied the cut flag must stay false.
        EXPECT_EQ(got.cut, c.cut);
    }
}

TEST(ClipboardFormats, TakingEmptiesTheClipboardOnlyWhenFilesWereThere)
{
    FakeClipboard clipboard;
    clipboard.content = QStringLiteral("some text");
    // Text alone counts as no files, and the text must survive the take.
    EXPECT_TRUE(TakeClipboardFiles(clipboard).isEmpty());
    EXPECT_EQ(clipboard.content, QStringLiteral("some text"));

    clipboard.files.files = {{QStringLiteral("/tmp/a.txt"), true}, {QStringLiteral("smb://nas/b"), false}};
    // Both entries come back in order, the non-local one included.
    const QList<CopiedFile> taken = TakeClipboardFiles(clipboard);
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[1].name, QStringLiteral("smb://nas/b"));
    EXPECT_TRUE(clipboard.copiedFiles().files.isEmpty());
    // The first take cleared the clipboard, so a second take finds nothing.
    EXPECT_TRUE(TakeClipboardFiles(clipboard).isEmpty());
}

TEST(ClipboardTexts, CurrentFileMemoAndCounts)
{
    // The expected sizes follow bytes / 1024 + 1 in integer division: 1500 and 1024 give 2 K, and
    // 1023 gives 0 + 1 = 1 K.
    EXPECT_EQ(CurrentFileText(QStringLiteral("/d/a.txt"), 1500, HSL_ENG), QStringLiteral("Current: /d/a.txt(2 K)"));
    EXPECT_EQ(CurrentFileText(QStringLiteral("/d/a.txt"), 1024, HSL_ENG), QStringLiteral("Current: /d/a.txt(2 K)"));
    EXPECT_EQ(CurrentFileText(QStringLiteral("/d/a.txt"), 1023, HSL_CN), QStringLiteral("当前文件：/d/a.txt(1 K)"));

    EXPECT_EQ(MemoLine(QStringLiteral("/d/a.txt"), QString(), HSL_ENG), QStringLiteral("/d/a.txt"));
    // With an error, the line is the name, two spaces, "--", two spaces, then the error text; with
    // none, it is the name alone.
    EXPECT_EQ(MemoLine(QStringLiteral("/d/e.txt"), Tr(WLS_SizeIsZero, HSL_ENG), HSL_ENG),
              QStringLiteral("/d/e.txt  --  Upload failed error: The size of uploaded file cannot be 0 !"));

    // The failed count is appended to the line NumDescText builds.
    EXPECT_EQ(FailedCountText(NumDescText(3, 3, HSL_ENG), 1, HSL_ENG),
              QStringLiteral("There are 3 files, has completed 3, Upload Failed number: 1"));
    EXPECT_EQ(FailedCountText(NumDescText(12, 5, HSL_CN), 2, HSL_CN),
              QStringLiteral("共有文件12个，已经完成5个, 上传失败个数：2"));
}

TEST(ClipboardUploadOneFile, RefusedBeforeAnyExchange)
{
    // No server behind the client: these must be decided before it is asked.
    TRobotTcpClient client;
    // Port 1 with no server behind it: any case that reached the network would end with a
    // connection error instead of the exact texts expected below.
    client.Port = 1;
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    test::WriteFileBytes(empty, QByteArray());
    const QString sizeZero = Tr(WLS_SizeIsZero, HSL_ENG);
    struct Case {
        CopiedFile file;
        QString error;
    };
    // A zero-byte file and a missing file both give the size-zero text, a non-local entry gives
    // WLS_NotLocal, and the directory itself gives WLS_IsFolder.
    const std::vector<Case> cases = {
        {{empty, true}, sizeZero},
        {{dir.filePath(QStringLiteral("gone.txt")), true}, sizeZero},
        {{QStringLiteral("sftp://host/x.txt"), false}, Tr(WLS_NotLocal, HSL_ENG)},
        {{dir.path(), true}, Tr(WLS_IsFolder, HSL_ENG)},
    };
    for (const Case &c : cases) {
        const ClipboardFileResult r = UploadClipboardFile(client, c.file, 5, 9, HSL_ENG);
        EXPECT_FALSE(r.ok) << c.file.name.toStdString();
        EXPECT_EQ(r.error, c.error) << c.file.name.toStdString();
    }

    // A status the client gives itself when nothing was sent is a failure, not a file done.
    const QString real = dir.filePath(QStringLiteral("real.txt"));
    test::WriteFileBytes(real, "data");
    // 0 takes the place of the 5 the cases above pass. The result must not be ok, and its error
    // must be exactly the client's own last error and not empty, so a failure never shows a blank
    // reason.
    const ClipboardFileResult noGroup = UploadClipboardFile(client, {real, true}, 0, 9, HSL_ENG);
    EXPECT_FALSE(noGroup.ok);
    EXPECT_EQ(noGroup.error, client.GetLastError());
    EXPECT_FALSE(noGroup.error.isEmpty());
}
