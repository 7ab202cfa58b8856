// The file management rules that need neither a window nor a server: selections and their
// messages, dropped paths, the paths a list upload shows and sends, progress, download folders,
// batch download names and what is opened afterwards.
#include "files/BatchDownload.h"
#include "files/FileDownload.h"
#include "files/FileMag.h"
#include "files/FileMagLoad.h"
#include "files/FileTexts.h"
#include "files/FileUpload.h"
#include "foundation/Codes.h"
#include "protocol/ProtocolCodes.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

FileListItem item(const QString &caption, const QString &key, bool folder)
{
    FileListItem i;
    i.caption = caption;
    i.details =
        QStringList{QString(), QStringLiteral("1"), QString(), key, folder ? QStringLiteral("1") : QStringLiteral("0")};
    return i;
}

} // namespace

// Row 0 is a checked folder, row 1 is unchecked, row 2 is a checked file, and row 3 is a checked
// file whose key "x" is not a number. A row with an unreadable key never comes back, not even with
// key 0, whether or not folders are allowed.
TEST(FileSelection, CheckedItemsKeepTheirPositionsAndLeaveFoldersOutUnlessAllowed)
{
    // Each row keeps its position in this list as its Index, so the results can be traced back to
    // the rows they came from.
    const QList<FileListItem> items{item(QStringLiteral("Sub"), QStringLiteral("7"), true),
                                    item(QStringLiteral("a.txt"), QStringLiteral("11"), false),
                                    item(QStringLiteral("b.txt"), QStringLiteral("12"), false),
                                    item(QStringLiteral("broken"), QStringLiteral("x"), false)};
    const QList<bool> checked{true, false, true, true};

    // With folders left out, only b.txt survives. It keeps Index 2 rather than being renumbered to
    // 0, so callers can still reach the row it was taken from.
    const QList<TSelectedInfo> files = SelectedItems(items, checked, false);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].FileKey, 12);
    EXPECT_EQ(files[0].FileName, QStringLiteral("b.txt"));
    EXPECT_EQ(files[0].Index, 2);
    EXPECT_FALSE(files[0].IsFolder);

    // With folders allowed, the folder comes first because results follow the rows' order, and its
    // numeric key 7 is read just as a file's is.
    const QList<TSelectedInfo> all = SelectedItems(items, checked, true);
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].IsFolder);
    EXPECT_EQ(all[0].FileKey, 7);
    EXPECT_EQ(all[0].Index, 0);
}

// SelectionMessage turns a count of checked rows and a requirement into the text that stops the
// operation. An empty result means the operation may go on.
TEST(FileSelection, MessagesThatStopAnOperation)
{
    struct Case {
        int checked;
        SelectionNeed need;
        const char *expected;
    } cases[] = {
        {0, SelectionNeed::AtLeastOne, "Please select at least one file!"},
        {0, SelectionNeed::ExactlyOne, "Please select at least one file!"},
        {1, SelectionNeed::ExactlyOne, ""},
        {2, SelectionNeed::ExactlyOne, "You can only select a file!"},
        {3, SelectionNeed::AtLeastOne, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SelectionMessage(c.checked, c.need, HSL_ENG), QString::fromUtf8(c.expected)) << c.checked;
    // The language argument alone picks the text: the same count and need give the Chinese
    // sentence here.
    EXPECT_EQ(SelectionMessage(2, SelectionNeed::ExactlyOne, HSL_CN), QStringLiteral("一次只能选择一个文件"));

    // A zero first argument asks for the working group, and a zero second argument asks for the
    // working folder. Only when both are non-zero does the result come back empty.
    EXPECT_EQ(UploadTargetMessage(0, 5, HSL_ENG), QStringLiteral("Select the working group!"));
    EXPECT_EQ(UploadTargetMessage(3, 0, HSL_CN), QStringLiteral("请选择工作目录"));
    EXPECT_EQ(UploadTargetMessage(3, 5, HSL_ENG), QString());
    // A name of spaces alone counts as no name, and any real name gives an empty message.
    EXPECT_EQ(FolderNameMessage(QStringLiteral("  "), HSL_ENG), QStringLiteral("Input Folder Name"));
    EXPECT_EQ(FolderNameMessage(QStringLiteral("New"), HSL_ENG), QString());
}

// The four paths alternate between files and folders. Folders must come first, in the reverse of
// their dropped order (two before one), followed by the files in their dropped order (a.txt before
// b.txt).
TEST(FileDrop, FoldersGoFirstInReverseAndTheQuestionListsTen)
{
    // The paths are made on disk so that each dropped path really is a folder or a file when the
    // order is worked out.
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir(root).mkpath(QStringLiteral("one"));
    QDir(root).mkpath(QStringLiteral("two"));
    WriteFileBytes(root + QStringLiteral("/a.txt"), "a");
    WriteFileBytes(root + QStringLiteral("/b.txt"), "b");
    const QStringList dropped{root + QStringLiteral("/a.txt"), root + QStringLiteral("/one"),
                              root + QStringLiteral("/b.txt"), root + QStringLiteral("/two")};
    const QStringList ordered = DropUploadOrder(dropped);
    EXPECT_EQ(ordered, (QStringList{root + QStringLiteral("/two"), root + QStringLiteral("/one"),
                                    root + QStringLiteral("/a.txt"), root + QStringLiteral("/b.txt")}));

    // The question is a heading followed by one line per path. Each path line starts with "\r\n"
    // and two spaces.
    EXPECT_EQ(DropQuestionText(ordered.mid(0, 2), HSL_ENG),
              QStringLiteral("Upload the following files or folders: \r\n  ") + ordered[0] + QStringLiteral("\r\n  ") +
                  ordered[1]);
    // Eleven paths test the cap: only f0 to f9 are listed, and then a line of "......" stands for
    // the rest.
    QStringList eleven;
    for (int i = 0; i < 11; ++i)
        eleven << QStringLiteral("/d/f%1.txt").arg(i);
    const QString question = DropQuestionText(eleven, HSL_CN);
    EXPECT_TRUE(question.startsWith(QStringLiteral("是否上传以下文件或文件夹:\r\n  /d/f0.txt")));
    EXPECT_TRUE(question.contains(QStringLiteral("/d/f9.txt\r\n  ......")));
    EXPECT_FALSE(question.contains(QStringLiteral("f10.txt")));
    // Eleven separators are ten path lines plus the "......" line, so f10.txt never appears.
    EXPECT_EQ(question.count(QStringLiteral("\r\n  ")), 11);
    // Exactly ten paths fit without any ellipsis, so the cut only applies past ten.
    EXPECT_FALSE(DropQuestionText(eleven.mid(0, 10), HSL_ENG).contains(QStringLiteral("......")));
}

// The base is the folder that holds the first dropped path. A trailing slash is dropped first, so
// ".../Docs/sub/" yields ".../Docs". Later paths such as "/x/b" play no part, a path at the root
// yields "/", and an empty list yields an empty string.
TEST(FileDrop, BaseFolderAndFoldersExpandedInPlace)
{
    EXPECT_EQ(DropBaseFolder({QStringLiteral("/home/u/Docs/sub/")}), QStringLiteral("/home/u/Docs"));
    EXPECT_EQ(DropBaseFolder({QStringLiteral("/home/u/Docs/a.txt"), QStringLiteral("/x/b")}),
              QStringLiteral("/home/u/Docs"));
    EXPECT_EQ(DropBaseFolder({QStringLiteral("/a.txt")}), QStringLiteral("/"));
    EXPECT_EQ(DropBaseFolder({}), QString());

    // The folder sub holds a file, a hidden file and a deeper folder. It also holds a link back to
    // the root and a link to a folder outside sub, while loose.txt sits beside sub.
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir(root).mkpath(QStringLiteral("sub/deeper"));
    QDir(root).mkpath(QStringLiteral("outside"));
    WriteFileBytes(root + QStringLiteral("/sub/x.txt"), "x");
    WriteFileBytes(root + QStringLiteral("/sub/.hidden"), "h");
    WriteFileBytes(root + QStringLiteral("/sub/deeper/y.txt"), "y");
    WriteFileBytes(root + QStringLiteral("/outside/z.txt"), "z");
    WriteFileBytes(root + QStringLiteral("/loose.txt"), "l");
    // A link back up would otherwise never end; a link out is not the dropped folder's content.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/deeper/loop")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), root + QStringLiteral("/sub/out")));

    const QStringList expanded =
        ExpandDroppedFolders({root + QStringLiteral("/sub"), root + QStringLiteral("/loose.txt")});
    // A folder's own files come before those of its subfolders, sorted by name so ".hidden"
    // precedes "x.txt", and hidden files are included. Neither link contributes anything: z.txt is
    // absent and the loop ends. The plain file loose.txt stays after the expanded folder, in its
    // dropped place.
    EXPECT_EQ(expanded, (QStringList{root + QStringLiteral("/sub/.hidden"), root + QStringLiteral("/sub/x.txt"),
                                     root + QStringLiteral("/sub/deeper/y.txt"), root + QStringLiteral("/loose.txt")}));
}

// The shown path is "../" plus the part below the source folder. The subfolder sent is that part's
// folders joined with backslashes and wrapped in backslashes, so a file directly in the source
// sends just "\". A trailing slash on the source changes nothing.
TEST(ListUpload, ShownPathAndSubFolderSent)
{
    struct Case {
        const char *source;
        const char *path;
        const char *shown;
        const char *subFolder;
    } cases[] = {
        {"/Docs", "/Docs/sub/a.txt", "../sub/a.txt", "\\sub\\"},
        {"/Docs/", "/Docs/sub/deeper/a.txt", "../sub/deeper/a.txt", "\\sub\\deeper\\"},
        {"/Docs", "/Docs/a.txt", "../a.txt", "\\"},
        // Found without regard to case for the folder, but shown only below the very folder.
        {"/Docs", "/docs/sub/a.txt", "/docs/sub/a.txt", "\\sub\\"},
        // A folder whose name merely begins like the source folder is not below it.
        {"/Docs", "/Docs2/a.txt", "/Docs2/a.txt", ""},
        {"/Docs", "/Other/a.txt", "/Other/a.txt", ""},
    };
    for (const Case &c : cases) {
        // Each case checks both functions on the same pair. The failing path is printed, so a
        // broken case can be spotted in the output.
        const QString source = QString::fromUtf8(c.source), path = QString::fromUtf8(c.path);
        EXPECT_EQ(ListDisplayPath(source, path), QString::fromUtf8(c.shown)) << c.path;
        EXPECT_EQ(ListSubFolder(source, path), QString::fromUtf8(c.subFolder)) << c.path;
    }
}

// The line at the end of a list upload never claims what did not happen.
TEST(ListUpload, EndMessageSaysWhatWasSent)
{
    // listed is how many files the list held, uploaded is how many reached the server, and stopped
    // records that the user ended the list early.
    struct Case {
        int listed, uploaded;
        bool stopped;
        const char *chinese, *english;
    } cases[] = {
        // Only empty folders or links to folders were dropped.
        {0, 0, false, "没有可上传的文件：拖放的文件夹中没有文件（指向文件夹的链接不会展开）。",
         "There was nothing to upload: the dropped folders hold no files (links to folders are not followed)."},
        // Every file refused and the user went on each time.
        {2, 0, false, "没有上传任何文件。", "No file was uploaded."},
        {2, 1, false, "上传成功！", "Upload successful!"},
        // A "no" (or the dialog closed) ends the list without a word.
        {2, 1, true, "", ""},
    };
    for (const Case &c : cases) {
        ListUploadResult r;
        r.listed = c.listed;
        r.uploaded = c.uploaded;
        r.stopped = c.stopped;
        // The English text travels with the Chinese check, so a failure names the case in readable
        // words.
        EXPECT_EQ(ListUploadMessage(r, HSL_CN), QString::fromUtf8(c.chinese)) << c.english;
        EXPECT_EQ(ListUploadMessage(r, HSL_ENG), QString::fromUtf8(c.english));
    }
}

// A server that keeps no separate top level answers it with nothing: the owner's whole folder
// tree comes instead, each folder with its children. Any other answer never asks for it.
TEST(FolderLoad, EmptyTopLevelTakesTheOwnersWholeTree)
{
    // The whole tree comes as R/Item/Childs with nested F elements, each carrying an Id attribute
    // and a Path child. The id 5000000000 does not fit in 32 bits, so node data must hold a 64-bit
    // value.
    const QString tree = QStringLiteral("<R><Item><Childs>"
                                        "<F Id=\"5000000000\"><Path>Projects</Path><Childs>"
                                        "<F Id=\"7\"><Path>2024</Path></F></Childs></F>"
                                        "<F Id=\"9\"><Path>Archive</Path></F>"
                                        "</Childs></Item></R>");
    // asked counts how often the whole tree is fetched. It must reach 1 for the empty top-level
    // answer and then stay at 1 through every later case.
    int asked = 0;
    auto whole = [&] {
        ++asked;
        return FolderAnswer{answer::Success, tree};
    };
    // Folder 0 with an empty successful answer triggers the whole-tree call. The tree's nesting is
    // kept, and every node, child included, gets the owner folder image.
    const FolderLoad top = FolderLevel(0, FolderAnswer{answer::Success, QString()}, whole, HSL_ENG);
    EXPECT_TRUE(top.error.isEmpty()) << top.error.toStdString();
    ASSERT_EQ(top.nodes.size(), 2);
    EXPECT_EQ(top.nodes[0].text, QStringLiteral("Projects"));
    EXPECT_EQ(top.nodes[0].data, 5000000000LL);
    EXPECT_EQ(top.nodes[0].imageIndex, TShowFolder::kOwnerFolderImage);
    ASSERT_EQ(top.nodes[0].children.size(), 1);
    EXPECT_EQ(top.nodes[0].children[0].text, QStringLiteral("2024"));
    EXPECT_EQ(top.nodes[0].children[0].data, 7);
    EXPECT_EQ(top.nodes[0].children[0].imageIndex, TShowFolder::kOwnerFolderImage);
    EXPECT_EQ(top.nodes[1].text, QStringLiteral("Archive"));
    EXPECT_TRUE(top.nodes[1].children.isEmpty());
    EXPECT_EQ(asked, 1);

    // A level answer uses Folders/Folder elements with Id and ChildNum. A non-empty level at the
    // top gives its nodes directly. "<Folders/>" is not empty text, so it also avoids the tree
    // call and gives no nodes. An empty answer for folder 3, below the top, gives no nodes without
    // any fetch.
    const QString level = QStringLiteral("<Folders><Folder Id=\"3\" ChildNum=\"2\"><Path>A</Path></Folder></Folders>");
    struct Case {
        std::int64_t folder;
        QString answer;
        int nodes;
    } levels[] = {{0, level, 1}, {0, QStringLiteral("<Folders/>"), 0}, {3, QString(), 0}};
    for (const Case &c : levels) {
        const FolderLoad r = FolderLevel(c.folder, FolderAnswer{answer::Success, c.answer}, whole, HSL_ENG);
        EXPECT_TRUE(r.error.isEmpty()) << c.answer.toStdString();
        EXPECT_EQ(r.nodes.size(), c.nodes) << c.answer.toStdString();
    }
    EXPECT_EQ(asked, 1);

    // The whole tree refused: the user hears why.
    const FolderLoad refused = FolderLevel(
        0, FolderAnswer{answer::Success, QString()},
        [] {
            return FolderAnswer{82, QStringLiteral("no access")};
        },
        HSL_ENG);
    EXPECT_TRUE(refused.nodes.isEmpty());
    EXPECT_EQ(refused.error, QStringLiteral("no access"));
    // The same code without text falls back to a fixed message that quotes the code in
    // parentheses, here in Chinese.
    EXPECT_EQ(FolderLevel(
                  0, FolderAnswer{answer::Success, QString()},
                  [] {
                      return FolderAnswer{82, QString()};
                  },
                  HSL_CN)
                  .error,
              QStringLiteral("服务器返回错误（82）"));
}

// maxMb feeds the message and maxSize feeds the check. A size equal to maxSize (1048576) passes,
// while one more byte is too large, so the limit is inclusive.
TEST(UploadRules, LimitsTypesAndTheUploadedItem)
{
    UploadLimits limits;
    limits.maxMb = 1;
    limits.maxSize = 1048576;
    TTidyFile f;
    f.Size = 1048576;
    f.Kind = FileTypeCode(QStringLiteral("txt"));
    EXPECT_EQ(CheckUpload(f, limits), UploadCheck::Ok);
    f.Size = 1048577;
    EXPECT_EQ(CheckUpload(f, limits), UploadCheck::TooLarge);
    // An empty types list accepts every kind. A non-empty list without the file's kind gives
    // WrongKind, and adding the kind lets the same file through.
    f.Size = 10;
    limits.types = {FileTypeCode(QStringLiteral("pdf"))};
    EXPECT_EQ(CheckUpload(f, limits), UploadCheck::WrongKind);
    limits.types.append(f.Kind);
    EXPECT_EQ(CheckUpload(f, limits), UploadCheck::Ok);
    // The text quotes maxMb ("1 M"), not the byte limit.
    EXPECT_EQ(SizeErrorText(limits, HSL_ENG),
              QStringLiteral("Upload failed, because the file size exceeds the upload file size limit(1 M)!"));

    // AddUploadedItem compares the file name of the uploaded path with the existing captions.
    // a.txt is already listed, so it returns false and adds nothing, which the size of 2 after the
    // next call confirms.
    QList<FileListItem> items{item(QStringLiteral("a.txt"), QStringLiteral("1"), false)};
    TTidyFile up;
    up.Path = QStringLiteral("/home/u/a.txt");
    up.Size = 2048;
    EXPECT_FALSE(AddUploadedItem(items, up, 99));
    up.Path = QStringLiteral("/home/u/b.txt");
    // A new name is appended at the end with the given key in the fourth detail, and it is not
    // marked as a folder.
    EXPECT_TRUE(AddUploadedItem(items, up, 99));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].caption, QStringLiteral("b.txt"));
    EXPECT_EQ(items[1].details[1], QStringLiteral("3"));
    EXPECT_EQ(items[1].details[3], QStringLiteral("99"));
    EXPECT_FALSE(items[1].isFolder());
}

TEST(TransferProgress, BarAndLabelArithmetic)
{
    // The label shows position over the total in K, both worked out as a byte count div 1024 plus
    // 1. For example, 5000 gives 4 + 1 = 5, so the first label is "1/5K" with position 0 div 1024
    // + 1 = 1.
    TransferProgress p;
    p.update(5000, 0);
    EXPECT_EQ(p.maximum, 6); // 5000 div 1024 + 2
    EXPECT_EQ(p.position, 1);
    EXPECT_EQ(p.label, QStringLiteral("1/5K"));
    // The second call passes a total of 9999 but the maximum stays 6 because it is fixed by the
    // first call. The label still uses the new total (9999 div 1024 + 1 = 10) and the position
    // 5000 div 1024 + 1 = 5.
    p.update(9999, 5000); // the maximum is set once per file
    EXPECT_EQ(p.maximum, 6);
    EXPECT_EQ(p.position, 5);
    EXPECT_EQ(p.label, QStringLiteral("5/10K"));
    // restart allows the maximum to be set again, so a zero-byte file gives 0 + 2 = 2 and the
    // label "1/1K".
    p.restart();
    p.update(0, 0);
    EXPECT_EQ(p.maximum, 2);
    EXPECT_EQ(p.label, QStringLiteral("1/1K"));
}

TEST(DownloadFolder, ProposedAndTypedFolders)
{
    // The server's answer is a backslash path inside [PathStr] tags. It becomes slash-separated
    // and is appended to the work root, which already ends in "/".
    const QString root = QStringLiteral("/home/u/OV/work/");
    EXPECT_EQ(ProposedDownloadFolder(root, QStringLiteral("[PathStr]Team\\Docs\\Sub[/PathStr]")),
              QStringLiteral("/home/u/OV/work/Team/Docs/Sub"));
    // An empty path, or an answer without the tags, leaves the root itself as the proposal.
    EXPECT_EQ(ProposedDownloadFolder(root, QStringLiteral("[PathStr][/PathStr]")), root);
    EXPECT_EQ(ProposedDownloadFolder(root, QStringLiteral("refused")), root);
    // A server path that would leave the work root is not proposed.
    EXPECT_EQ(ProposedDownloadFolder(root, QStringLiteral("[PathStr]..\\..\\etc[/PathStr]")), root);

    // Surrounding spaces are trimmed, runs of slashes are collapsed, and exactly one trailing
    // slash is ensured. Blank input yields an empty string rather than "/".
    EXPECT_EQ(NormalisedDownloadFolder(QStringLiteral("  /tmp//a///b ")), QStringLiteral("/tmp/a/b/"));
    EXPECT_EQ(NormalisedDownloadFolder(QStringLiteral("/tmp/a/")), QStringLiteral("/tmp/a/"));
    EXPECT_EQ(NormalisedDownloadFolder(QStringLiteral("   ")), QString());

    QTemporaryDir dir;
    // Blank text is Empty, an existing folder is Ready, and an absent path is Missing.
    EXPECT_EQ(DownloadFolderStateOf(QStringLiteral(" ")), DownloadFolderState::Empty);
    EXPECT_EQ(DownloadFolderStateOf(dir.path()), DownloadFolderState::Ready);
    const QString missing = dir.filePath(QStringLiteral("new/deeper"));
    EXPECT_EQ(DownloadFolderStateOf(missing), DownloadFolderState::Missing);
    // Creation builds every missing level, here "new" and "deeper" together.
    EXPECT_TRUE(CreateDownloadFolder(missing));
    EXPECT_EQ(DownloadFolderStateOf(missing), DownloadFolderState::Ready);
    WriteFileBytes(dir.filePath(QStringLiteral("plain")), "x");
    // It fails when a plain file stands where a folder is needed on the way.
    EXPECT_FALSE(CreateDownloadFolder(dir.filePath(QStringLiteral("plain/below"))));
}

TEST(BatchDownload, NamesKeysAndTexts)
{
    // Keys and names are paired by position. A key that is not a number becomes 0, and one with a
    // leading space still parses (" 7" is 7). Each name keeps only what follows its last "/", so
    // "Docs/" gives an empty name.
    const QList<BatchDownloadItem> items =
        BatchDownloadItems({QStringLiteral("12"), QStringLiteral("x"), QStringLiteral(" 7")},
                           {QStringLiteral("Team/Docs/a.pdf"), QStringLiteral("b.txt"), QStringLiteral("Docs/")});
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].key, 12);
    EXPECT_EQ(items[0].name, QStringLiteral("a.pdf"));
    EXPECT_EQ(items[1].key, 0);
    EXPECT_EQ(items[1].name, QStringLiteral("b.txt")); // no "/": the whole name
    EXPECT_EQ(items[2].key, 7);
    EXPECT_EQ(items[2].name, QString());

    // The count and the done text are inserted as given. An empty done text leaves a gap in the
    // Chinese sentence rather than a 0.
    EXPECT_EQ(DownloadNumText(3, QString(), HSL_CN), QStringLiteral("共有下载文件3个,已经完成个"));
    EXPECT_EQ(DownloadNumText(3, QStringLiteral("2"), HSL_ENG),
              QStringLiteral("There are 3 files needed to download. 2 of them have been downloaded."));
    EXPECT_EQ(DownloadFileText(QStringLiteral("a.pdf"), HSL_CN), QStringLiteral("当前下载文件”a.pdf”"));
    EXPECT_EQ(DownloadFileText(QStringLiteral("a.pdf"), HSL_ENG),
              QStringLiteral("The currently downloading file is \"a.pdf\""));
    // A trailing slash is added only when it is missing.
    EXPECT_EQ(BatchDownloadFolder(QStringLiteral("/tmp/d/")), QStringLiteral("/tmp/d/"));
    EXPECT_EQ(BatchDownloadFolder(QStringLiteral("/tmp/d")), QStringLiteral("/tmp/d/"));
}

// With opening allowed and exactly one success, only a file that is not a program opens itself;
// anything that could run opens its folder instead. The cases judge this by extension in any case
// (.exe, .BAT, .dll, .AppImage, .desktop), by the owner execute bit, by a "#!" start, and by
// desktop-entry contents even under a .bin name.
TEST(BatchDownload, OpensNoProgram)
{
    QTemporaryDir dir;
    // made writes the named file into the temporary folder and optionally adds the owner execute
    // bit to its existing permissions.
    auto made = [&](const char *name, const QByteArray &bytes, bool executable = false) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        WriteFileBytes(path, bytes);
        if (executable)
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    };
    struct Case {
        QString file;
        BatchOpenAction expected;
    } cases[] = {
        {made("report.pdf", "%PDF-1.4\n"), BatchOpenAction::OpenFile},
        {made("setup.exe", "not really"), BatchOpenAction::OpenFolder},
        {made("run.BAT", "echo"), BatchOpenAction::OpenFolder},
        {made("lib.dll", "x"), BatchOpenAction::OpenFolder},
        {made("notes.txt", "plain", true), BatchOpenAction::OpenFolder},
        {made("notes2.txt", "#!/bin/sh\necho hi\n"), BatchOpenAction::OpenFolder},
        {made("tool.AppImage", "x"), BatchOpenAction::OpenFolder},
        {made("launch.desktop", "[Desktop Entry]\nExec=sh\n"), BatchOpenAction::OpenFolder},
        {made("data.bin", "[Desktop Entry]\nExec=sh\n"), BatchOpenAction::OpenFolder},
    };
    for (const Case &c : cases) {
        BatchDownloadResult r;
        r.successes = 1;
        r.downloaded = c.file;
        EXPECT_EQ(BatchOpenActionFor(true, r), c.expected) << c.file.toStdString();
    }
    // Two successes open the folder even when the recorded file would open by itself. With opening
    // turned off nothing happens, and with no successes nothing happens either.
    BatchDownloadResult two;
    two.successes = 2;
    two.downloaded = cases[0].file;
    EXPECT_EQ(BatchOpenActionFor(true, two), BatchOpenAction::OpenFolder);
    EXPECT_EQ(BatchOpenActionFor(false, two), BatchOpenAction::Nothing);
    BatchDownloadResult none;
    EXPECT_EQ(BatchOpenActionFor(true, none), BatchOpenAction::Nothing);
}

TEST(FilePreview, RouteAndCommand)
{
    // Only a name ending in lowercase ".rtf" goes through a command file. "plan.RTF" and a bare
    // "rtf" with no dot take the browser.
    EXPECT_EQ(PreviewRouteFor(QStringLiteral("plan.rtf")), PreviewRoute::CommandFile);
    EXPECT_EQ(PreviewRouteFor(QStringLiteral("plan.dwg")), PreviewRoute::Browser);
    EXPECT_EQ(PreviewRouteFor(QStringLiteral("plan.RTF")), PreviewRoute::Browser); // compared with case
    EXPECT_EQ(PreviewRouteFor(QStringLiteral("rtf")), PreviewRoute::Browser);
    // Item brackets in the name would change the command: such names take the browser page.
    EXPECT_EQ(PreviewRouteFor(QStringLiteral("x[/filename][filekey]1[/filekey].rtf")), PreviewRoute::Browser);
    // The command text wraps the key and the name in bracket tags, together with a fixed code, a
    // version of -1 and read-only, no-print parameters. This is why bracket tags inside a name are
    // kept out of it.
    EXPECT_EQ(PreviewCommandText(42, QStringLiteral("a.rtf")),
              QStringLiteral("[code]13[/code][cmd][filekey]42[/filekey][filever]-1[/filever][filename]a.rtf[/filename]"
                             "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]"));
}

TEST(BatchTasks, RecordsHandedToTheEditor)
{
    // A download task fills the source side of the record: owner, folder id and folder name.
    const TBatchTransport down = BatchDownloadTask(5, 9, QStringLiteral("Docs"));
    EXPECT_EQ(down.TranStyle, TS_Download);
    EXPECT_EQ(down.FF, 2);
    EXPECT_EQ(down.SourceOwnerId, 5);
    EXPECT_EQ(down.SourceFolderId, 9);
    EXPECT_EQ(down.SourceFolderName, QStringLiteral("Docs"));
    // Folder id 0 stands for the owner's whole space, so the given name "Alice" is not carried
    // into the folder name.
    const TBatchTransport whole = BatchDownloadTask(5, 0, QStringLiteral("Alice"));
    EXPECT_EQ(whole.SourceFolderId, 0);
    EXPECT_EQ(whole.SourceFolderName, QString());
    // An upload task fills the destination side instead, with the same owner, folder id and name.
    const TBatchTransport up = BatchUploadTask(5, 9, QStringLiteral("Docs"));
    EXPECT_EQ(up.TranStyle, TS_Upload);
    EXPECT_EQ(up.FF, 2);
    EXPECT_EQ(up.DestOwnerId, 5);
    EXPECT_EQ(up.DestFolderId, 9);
    EXPECT_EQ(up.DestFolderName, QStringLiteral("Docs"));
}
