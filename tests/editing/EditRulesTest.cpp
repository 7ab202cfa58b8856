// The rules of the editing runs as tables: what a check-in's result does, which file a
// check-in sends, when a check-out asks, the comparison classes, the newer-version rule, and
// where a failed upload's copy goes.
#include "editing/EditText.h"
#include "editing/FolderCompare.h"
#include "editing/GetNewVersions.h"
#include "editing/RescueCopy.h"
#include "editing/VersionControl.h"
#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Every time in these tables is an offset from this one fixed instant, so the cases depend only on
// differences in seconds and never on the clock the tests run under.
const QDateTime kBase = QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0));

// Turns seconds, fractions included, into whole milliseconds by truncating toward zero: at(1.5) is
// the base plus 1500 ms, and at(-600) is ten minutes before it.
DateTime at(double seconds)
{
    return DateTime::fromQDateTime(kBase.addMSecs(qint64(seconds * 1000)));
}

// Builds a list entry with only the id, name, modify time and folder flag set; every other field
// keeps its default, so CheckOutUser stays empty.
TFileItem item(const QString &name, double seconds, bool folder = false, std::int64_t id = 0)
{
    TFileItem i;
    i.Id = id;
    i.Name = name;
    i.ModifyTime = at(seconds);
    i.IsFolder = folder;
    return i;
}

// A row as "kind server-name|local-name".
QString describe(const CompareRow &r)
{
    // A missing side leaves its half empty, so a local-only entry reads "2 |c" and a row with
    // neither side reads "0 |".
    return QStringLiteral("%1 %2|%3")
        .arg(r.kind)
        .arg(r.server ? r.server->Name : QString(), r.local ? r.local->Name : QString());
}

} // namespace

// Pins the three flags that CheckinEffectOf derives from each listed server code; codes outside
// the table are not covered here.
TEST(EditRules, WhatACheckinResultDoesToTheRecord)
{
    struct Case {
        int code;
        CheckinEffect effect;
    };
    const Case cases[] = {
        {3, {true, false, true}},    // accepted
        {15, {true, true, false}},   // the server's copy is newer: record gone, check-out given up
        {16, {true, true, false}},   // unchanged: the same
        {29, {true, false, true}},   // waits for its audit: counts as checked in
        {30, {false, false, false}}, // in an audit: everything stays
        {35, {false, false, false}}, // not checked out by the caller
        {2, {false, false, false}},  // the connection failed
    };
    // SCOPED_TRACE adds the code to every failure inside the loop, and each flag is compared on
    // its own so a failure names the flag that differs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const CheckinEffect e = CheckinEffectOf(c.code);
        EXPECT_EQ(e.eraseRecord, c.effect.eraseRecord);
        EXPECT_EQ(e.unlock, c.effect.unlock);
        EXPECT_EQ(e.success, c.effect.success);
    }
}

// Among files named like the working copy plus a dot and a number, the one with the largest number
// is sent; a non-numeric suffix, an extra suffix, another stem or a folder is passed over.
TEST(EditRules, AnAsmWorkingCopySendsItsHighestNumberedSibling)
{
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model.asm"));
    for (const char *name :
         {"model.asm", "model.asm.3", "model.asm.12", "model.asm.x", "model.asm.7.bak", "other.asm.99"})
        WriteFileBytes(dir.filePath(QString::fromLatin1(name)), "x");
    QDir(dir.path()).mkdir(QStringLiteral("model.asm.40")); // folders do not count
    // The suffixes are compared as numbers: 12 wins over 3, although as text "3" would sort after
    // "12".
    EXPECT_EQ(CheckinUploadPath(model), model + QStringLiteral(".12"));

    // A directory of its own, so the numbered siblings written above cannot count; the upper-case
    // extension is still matched, and with no sibling the path gets ".0" even though no such file
    // exists.
    QTemporaryDir lone;
    const QString alone = lone.filePath(QStringLiteral("Part.ASM"));
    WriteFileBytes(alone, "x");
    EXPECT_EQ(CheckinUploadPath(alone), alone + QStringLiteral(".0"));
    // A path without that extension comes back unchanged, and it need not exist: plain.txt was
    // never written.
    EXPECT_EQ(CheckinUploadPath(dir.filePath(QStringLiteral("plain.txt"))), dir.filePath(QStringLiteral("plain.txt")));
}

// The first argument is the local copy's time and the second the server's: a copy up to five
// seconds newer, or any amount older, is replaced unasked, while six seconds newer asks.
TEST(EditRules, CheckoutReplacesUnaskedOnlyTheCopyWithTheServersTime)
{
    EXPECT_TRUE(MayOverwriteWithoutAsking(kBase.addSecs(4), kBase));
    EXPECT_TRUE(MayOverwriteWithoutAsking(kBase.addSecs(5), kBase));
    EXPECT_FALSE(MayOverwriteWithoutAsking(kBase.addSecs(6), kBase));
    EXPECT_TRUE(MayOverwriteWithoutAsking(kBase.addSecs(-600), kBase));
    // Older than the server's copy: the fetched copy (same time) is replaced, a changed one asks.
    EXPECT_FALSE(LocalCopyMayHoldChanges(kBase, kBase));
    // The same five-second tolerance holds the other way: five seconds older still counts as the
    // fetched copy, six seconds older does not.
    EXPECT_FALSE(LocalCopyMayHoldChanges(kBase.addSecs(-5), kBase));
    EXPECT_TRUE(LocalCopyMayHoldChanges(kBase.addSecs(-6), kBase));
    EXPECT_TRUE(LocalCopyMayHoldChanges(kBase.addSecs(-600), kBase));
    // With a null server time the answer is false, whatever the local copy's time.
    EXPECT_FALSE(LocalCopyMayHoldChanges(kBase.addSecs(-600), QDateTime()));
}

// Each case sorts both lists as the comparison would and merges them; the kinds seen are 0 same, 1
// server only, 2 local only, 3 the server's copy newer and 4 the local copy newer.
TEST(EditRules, ComparisonPairsRowsAndClassesThem)
{
    struct Case {
        const char *what;
        TFileItemArray server, local;
        QStringList rows;
        int lastFolder;
    };
    // In the first case a.txt differs by 1.5 seconds and stays the same, while b.txt and c.txt
    // differ by 10 seconds either way; in the last case the local folder sub sorts before the file
    // f, so it sits at index 0.
    const Case cases[] = {
        {"same within two seconds, newer beyond",
         {item(QStringLiteral("a.txt"), 1.5), item(QStringLiteral("b.txt"), 10), item(QStringLiteral("c.txt"), 0)},
         {item(QStringLiteral("a.txt"), 0), item(QStringLiteral("b.txt"), 0), item(QStringLiteral("c.txt"), 10)},
         {QStringLiteral("0 a.txt|a.txt"), QStringLiteral("3 b.txt|b.txt"), QStringLiteral("4 c.txt|c.txt")},
         -1},
        {"names that differ only in case are one row",
         {item(QStringLiteral("Report.DOC"), 0)},
         {item(QStringLiteral("report.doc"), 0)},
         {QStringLiteral("0 Report.DOC|report.doc")},
         -1},
        {"a server folder and a local file of one name are two rows, the folder first",
         {item(QStringLiteral("x"), 0, true, 9)},
         {item(QStringLiteral("x"), 0)},
         {QStringLiteral("1 x|"), QStringLiteral("2 |x")},
         0},
        {"only on one side",
         {item(QStringLiteral("b"), 0), item(QStringLiteral("d"), 0)},
         {item(QStringLiteral("a"), 0), item(QStringLiteral("c"), 0), item(QStringLiteral("e"), 0)},
         {QStringLiteral("2 |a"), QStringLiteral("1 b|"), QStringLiteral("2 |c"), QStringLiteral("1 d|"),
          QStringLiteral("2 |e")},
         -1},
        {"a refused server list: every local entry is local only",
         ParseServerFileList(QStringLiteral("no power")),
         {item(QStringLiteral("sub"), 0, true), item(QStringLiteral("f"), 0)},
         {QStringLiteral("2 |sub"), QStringLiteral("2 |f")},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies, because the cases are const and SortFileItems reorders its argument in place.
        TFileItemArray server = c.server, local = c.local;
        SortFileItems(server);
        SortFileItems(local);
        // Starts at -2, a value no case expects, so a result of -1 proves the merge wrote it; -1
        // means there is no folder row and 0 is the index of the only one.
        int lastFolder = -2;
        QStringList rows;
        for (const CompareRow &r : MergeFileLists(server, local, &lastFolder))
            rows.append(describe(r));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(lastFolder, c.lastFolder);
    }
}

TEST(EditRules, ServerListLinesAndSorting)
{
    // Each answer line holds id, modify ticks, name, check-out user and a True/False folder flag
    // separated by '*'; the line without fields yields no item, and after sorting the folder comes
    // first.
    const QString answer = QStringLiteral("7*%1*Sub*  *True\r\n8*%1*b.txt*ann*False\r\n9*%1*A.txt**False\r\nbroken\r\n")
                               .arg(DateTimeToTicks(at(0)));
    TFileItemArray items = ParseServerFileList(answer);
    SortFileItems(items);
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0].IsFolder);
    EXPECT_EQ(items[1].Name, QStringLiteral("A.txt"));
    EXPECT_EQ(items[2].CheckOutUser, QStringLiteral("ann"));
    EXPECT_EQ(items[2].Id, 8);
    EXPECT_EQ(DateTimeToTicks(items[2].ModifyTime), DateTimeToTicks(at(0)));
}

// Rows classed the same, here a, are dropped, while a row with neither side is kept even though
// its kind prints as 0.
TEST(EditRules, DifferencesOnlyKeepsTheEmptyPlaceholderRows)
{
    QList<CompareRow> rows = MergeFileLists({item(QStringLiteral("a"), 0), item(QStringLiteral("b"), 0)},
                                            {item(QStringLiteral("a"), 0), item(QStringLiteral("c"), 0)});
    CompareRow placeholder;
    rows.append(placeholder);
    QStringList left;
    for (const CompareRow &r : DifferencesOnly(rows))
        left.append(describe(r));
    EXPECT_EQ(left, (QStringList{QStringLiteral("1 b|"), QStringLiteral("2 |c"), QStringLiteral("0 |")}));
}

// With no local copy the file is downloaded; within half a second either way it is skipped; a
// server copy 1.5 seconds newer is downloaded; a local copy 1.5 seconds or an hour newer asks.
TEST(EditRules, NewerVersionRule)
{
    struct Case {
        bool exists;
        double local, server;
        NewerAction action;
    };
    const Case cases[] = {
        {false, 0, 0, NewerAction::Download},  {true, 0.5, 0, NewerAction::Skip}, {true, 0, 0.5, NewerAction::Skip},
        {true, 1.5, 0, NewerAction::Ask}, // the comparison calls these the same; this run asks
        {true, 0, 1.5, NewerAction::Download}, {true, 3600, 0, NewerAction::Ask},
    };
    for (const Case &c : cases) {
        // The cases have no label, so the trace carries the three inputs instead.
        SCOPED_TRACE(testing::Message() << c.exists << ' ' << c.local << ' ' << c.server);
        EXPECT_EQ(NewerVersionRule(c.exists, at(c.local), at(c.server)), c.action);
    }
    EXPECT_EQ(CompareKind(at(0), at(1.5)), int(DT_Same));
}

TEST(EditRules, NewerVersionListAndItsLocalFolders)
{
    // Each line holds id, a second number, ticks, name and path separated by '*'; forward slashes
    // in the path become backslashes, and the third line yields no entry.
    const QList<TFileInFo> files = ParseNewVerList(
        QStringLiteral("11*5*%1*a.txt*Docs/Reports/\r\n12*6*%1*b*c.txt*Docs/Reports/Sub/\r\nx*1*1*n*p\r\n")
            .arg(DateTimeToTicks(at(0))));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].Path, QStringLiteral("Docs\\Reports\\"));
    EXPECT_EQ(files[1].Name, QStringLiteral("b"));
    EXPECT_EQ(files[1].Path, QStringLiteral("c.txt*Docs\\Reports\\Sub\\")); // the path is the rest of the line

    const QString sep = QDir::separator();
    EXPECT_EQ(NewVerLocalFolder(QStringLiteral("/t"), QStringLiteral("Docs\\Reports\\"), 2),
              QStringLiteral("/t") + sep);
    EXPECT_EQ(NewVerLocalFolder(QStringLiteral("/t/"), QStringLiteral("Docs\\Reports\\Sub\\"), 2),
              QStringLiteral("/t/Sub") + sep);
    EXPECT_EQ(NewVerLocalFolder(QStringLiteral("/t/"), QStringLiteral("Docs\\Reports\\"), 0),
              QStringLiteral("/t/Docs") + sep + QStringLiteral("Reports") + sep);
    // A ".." component gives an empty result, as does a step larger than the number of components,
    // here 3 against the single component of Docs\.
    EXPECT_TRUE(NewVerLocalFolder(QStringLiteral("/t/"), QStringLiteral("Docs\\..\\x\\"), 1).isEmpty());
    EXPECT_TRUE(NewVerLocalFolder(QStringLiteral("/t/"), QStringLiteral("Docs\\"), 3).isEmpty());
}

// The first copy lands in the documents folder, created as needed; once that name is taken the
// rescue folder is asked for and used, and once both are taken a numbered name in the documents
// folder follows.
TEST(EditRules, ARescueCopyNeverReplacesAFileAndAlwaysLands)
{
    QTemporaryDir dir;
    const QString docs = dir.filePath(QStringLiteral("docs"));
    const QString rescue = dir.filePath(QStringLiteral("rescue"));
    const QString work = dir.filePath(QStringLiteral("work.txt"));
    WriteFileBytes(work, "typed by the user");

    int asked = 0;
    const auto rescueFolder = [&] {
        ++asked;
        return rescue;
    };
    RescueResult first = MakeRescueCopy(work, docs, rescueFolder);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.path, QDir(docs).filePath(QStringLiteral("work.txt")));
    EXPECT_EQ(asked, 0); // the rescue folder is looked for only when it is needed

    WriteFileBytes(work, "typed again");
    RescueResult second = MakeRescueCopy(work, docs, rescueFolder);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.path, QDir(rescue).filePath(QStringLiteral("work.txt")));

    WriteFileBytes(work, "and a third time");
    RescueResult third = MakeRescueCopy(work, docs, rescueFolder);
    EXPECT_TRUE(third.ok);
    // Numbering starts at 2 and goes before the extension.
    EXPECT_EQ(third.path, QDir(docs).filePath(QStringLiteral("work (2).txt")));
    // No copy replaced an earlier one: each still holds the text written just before it was made.
    EXPECT_EQ(ReadFileBytes(first.path), QByteArray("typed by the user"));
    EXPECT_EQ(ReadFileBytes(second.path), QByteArray("typed again"));
    EXPECT_EQ(ReadFileBytes(third.path), QByteArray("and a third time"));
}

// Each case decodes bytes, checks the detected encoding and text, then encodes back to the
// identical bytes; EncodeEditText takes the encoding by reference and may change it.
TEST(EditRules, ATextFileIsSavedInTheEncodingItWasReadIn)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        TextFileEncoding encoding;
        QString text;
    };
    const QString chinese = QStringLiteral("修改后的文本\r\n第二行");
    const Case cases[] = {
        {"GBK", ToAnsi(chinese), TextFileEncoding::Ansi, chinese},
        {"UTF-8 without a mark, by content", chinese.toUtf8(), TextFileEncoding::Utf8, chinese},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + chinese.toUtf8(), TextFileEncoding::Utf8Bom, chinese},
        {"UTF-16LE with its mark", QByteArray("\xFF\xFE\x2D\x4E\x87\x65\x0D\x00\x0A\x00", 10),
         TextFileEncoding::Utf16Le, QStringLiteral("中文\r\n")},
        {"four bytes are always the code page", QByteArray("\xD6\xD0\xCE\xC4"), TextFileEncoding::Ansi,
         QStringLiteral("中文")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const EditText read = DecodeEditText(c.bytes);
        EXPECT_EQ(read.encoding, c.encoding);
        EXPECT_EQ(read.text, c.text);
        // A copy, since EncodeEditText writes the encoding it actually used back into this
        // variable.
        TextFileEncoding encoding = read.encoding;
        EXPECT_EQ(EncodeEditText(read.text, encoding), c.bytes);
        EXPECT_EQ(encoding, c.encoding);
        // An edit keeps the encoding.
        encoding = read.encoding;
        // Text appended in the same script must survive the encoding kept from reading.
        EXPECT_EQ(DecodeEditText(EncodeEditText(read.text + QStringLiteral("，再加一行"), encoding)).text,
                  read.text + QStringLiteral("，再加一行"));
        EXPECT_EQ(encoding, c.encoding);
    }
    // A character the code page lacks: the text is kept, as UTF-8 with its mark.
    TextFileEncoding encoding = TextFileEncoding::Ansi;
    const QByteArray saved = EncodeEditText(QStringLiteral("emoji 🙂 and Ω"), encoding);
    // The caller learns of the switch only through the reference argument, so the next save must
    // use the updated value.
    EXPECT_EQ(encoding, TextFileEncoding::Utf8Bom);
    EXPECT_EQ(DecodeEditText(saved).text, QStringLiteral("emoji 🙂 and Ω"));
}
