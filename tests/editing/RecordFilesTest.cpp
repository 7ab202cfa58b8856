// The record files: their bytes, names without regard to case, encodings kept, and the
// resolution of a server folder to its local folder through the bindings.
#include "editing/CheckoutRecords.h"
#include "editing/ProfileFile.h"
#include "foundation/Helper.h"
#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Builds the exact bytes expected of a UTF-16 little-endian file. It starts with the byte order
// mark FF FE, then writes each QChar low byte first. For example "[" (U+005B) becomes 5B 00. A
// character outside the basic plane is already two QChars, so it comes out as two units.
QByteArray utf16(const QString &text)
{
    QByteArray b("\xFF\xFE", 2);
    for (QChar c : text)
        b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

// Gives each test a fresh temporary folder, which is removed together with the fixture, so no test
// sees another test's files; file() names a path inside that folder.
class RecordFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

} // namespace

// The file does not exist before the first write, so that write creates it; the second write
// appends its section after the first, in call order. The key 3000000000 is larger than a 32-bit
// int, so a section name made from it must not be cut short.
TEST_F(RecordFiles, ANewFileIsUtf16WithItsMarkAndCrLfLines)
{
    TProfileFile f(file(QStringLiteral("a.ini")));
    ASSERT_TRUE(
        f.WriteString(QStringLiteral("3000000000"), QStringLiteral("CheckoutPath"), QStringLiteral("/w/报告.docx")));
    ASSERT_TRUE(f.WriteString(QStringLiteral("7"), QStringLiteral("CheckoutPath"), QStringLiteral("/w/b.txt")));
    EXPECT_EQ(ReadFileBytes(f.FileName()),
              utf16(QStringLiteral("[3000000000]\r\nCheckoutPath=/w/报告.docx\r\n[7]\r\nCheckoutPath=/w/b.txt\r\n")));
    // The created file must not be readable by the group or by others: the masked permission bits
    // must come to zero.
    EXPECT_EQ(QFile::permissions(f.FileName()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(RecordFiles, NamesMatchWithoutCaseAndOtherLinesStay)
{
    const QString path = file(QStringLiteral("b.ini"));
    // The seed uses LF line ends, a comment line, a key in upper case, and blanks around "=" and
    // after the value, so every read below has to ignore case and blanks.
    WriteFileBytes(path, "; kept comment\n[Files]\nCHECKOUTPATH = /x/old.txt \nOther=1\n\n[Next]\nA=2\n");
    TProfileFile f(path);
    // The section and key match regardless of case, and the blanks around the value are trimmed: "
    // /x/old.txt " reads as "/x/old.txt".
    EXPECT_EQ(f.ReadString(QStringLiteral("files"), QStringLiteral("checkoutpath")), QStringLiteral("/x/old.txt"));
    // A key that is absent from an existing section gives back the default passed in, not an empty
    // string.
    EXPECT_EQ(f.ReadString(QStringLiteral("FILES"), QStringLiteral("missing"), QStringLiteral("def")),
              QStringLiteral("def"));
    // The whole old line is replaced, spelled as in this call ("CheckoutPath") and without the
    // blanks around "=", while "Other=1" stays where it was.
    ASSERT_TRUE(f.WriteString(QStringLiteral("files"), QStringLiteral("CheckoutPath"), QStringLiteral("/x/new.txt")));
    // A key that is new to a section goes after that section's last key and before the blank line
    // that separates it from "[Next]".
    ASSERT_TRUE(f.WriteString(QStringLiteral("FILES"), QStringLiteral("Added"), QStringLiteral("v")));
    // An ASCII file without a mark stays in the code page, and keeps its line ends.
    EXPECT_EQ(ReadFileBytes(path),
              QByteArray("; kept comment\n[Files]\nCheckoutPath=/x/new.txt\nOther=1\nAdded=v\n\n[Next]\nA=2\n"));
    // Erasing the section removes its header, all its keys and the blank line after it; the
    // comment line above it stays.
    ASSERT_TRUE(f.EraseSection(QStringLiteral("FILES")));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("; kept comment\n[Next]\nA=2\n"));
    // Only the section that is left is listed, with the spelling it has in the file.
    EXPECT_EQ(f.ReadSections(), QStringList{QStringLiteral("Next")});
}

TEST_F(RecordFiles, AnExistingFileKeepsItsEncoding)
{
    // One seed per encoding: the raw bytes written first, and the encoding that detection must
    // report both before and after a write.
    struct Case {
        const char *what;
        QByteArray bytes;
        TProfileFile::Encoding encoding;
    };
    // The value holds non-ASCII characters, so after the write each encoding must really carry
    // them. In the code-page case the expected result is still Ansi, which means these characters
    // have to fit the code page.
    const QString value = QStringLiteral("/工作/文件.txt");
    const Case cases[] = {
        {"utf-16 with mark", utf16(QStringLiteral("[1]\r\nk=v\r\n")), TProfileFile::Encoding::Utf16Le},
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF[1]\r\nk=v\r\n"), TProfileFile::Encoding::Utf8Bom},
        {"utf-8 without mark", QStringLiteral("[1]\r\nk=é\r\n").toUtf8(), TProfileFile::Encoding::Utf8},
        {"code page", ToAnsi(QStringLiteral("[1]\r\nk=中文\r\n")), TProfileFile::Encoding::Ansi},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = file(QString::fromLatin1(c.what) + QStringLiteral(".ini"));
        WriteFileBytes(path, c.bytes);
        // Detection runs on the seed bytes alone, before any TProfileFile has touched the file.
        EXPECT_EQ(TProfileFile::DetectEncoding(c.bytes), c.encoding);
        TProfileFile f(path);
        // A new section forces the file to be rewritten; detecting the written bytes again shows
        // that the rewrite kept the encoding it started with.
        ASSERT_TRUE(f.WriteString(QStringLiteral("2"), QStringLiteral("CheckoutPath"), value));
        EXPECT_EQ(TProfileFile::DetectEncoding(ReadFileBytes(path)), c.encoding);
        EXPECT_EQ(f.ReadString(QStringLiteral("2"), QStringLiteral("CheckoutPath")), value);
        // The key that was there before the write must still read back after the file has been
        // rewritten; only that it is non-empty is checked.
        EXPECT_FALSE(f.ReadString(QStringLiteral("1"), QStringLiteral("k")).isEmpty());
    }
}

TEST_F(RecordFiles, ACodePageFileMovesToUtf16RatherThanLoseACharacter)
{
    const QString path = file(QStringLiteral("ansi.ini"));
    // The seed is pure ASCII without a mark, so it starts out as a code-page file.
    WriteFileBytes(path, "[1]\r\nk=v\r\n");
    TProfileFile f(path);
    const QString value = QStringLiteral("/w/Ωmega-🙂.txt"); // not in GBK
    // This value cannot be written in the code page. Instead of losing a character, the whole file
    // is rewritten as UTF-16 with its mark. The emoji is a surrogate pair, so it is two QChars.
    ASSERT_TRUE(f.WriteString(QStringLiteral("2"), QStringLiteral("p"), value));
    EXPECT_EQ(TProfileFile::DetectEncoding(ReadFileBytes(path)), TProfileFile::Encoding::Utf16Le);
    EXPECT_EQ(f.ReadString(QStringLiteral("2"), QStringLiteral("p")), value);
    // The older entry survives the change of encoding unchanged.
    EXPECT_EQ(f.ReadString(QStringLiteral("1"), QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(RecordFiles, ValuesComeBackAsThemselves)
{
    TProfileFile f(file(QStringLiteral("v.ini")));
    // Each value is hard to keep as it is: a blank at either end (reads trim blanks, as the test
    // above shows), quotes, and the characters "=", ";", "[" and "]". All must still come back
    // exactly as written.
    const QString values[] = {QStringLiteral(" /lead/blank"), QStringLiteral("/trail/blank "),
                              QStringLiteral("\"quoted\""), QStringLiteral("a=b;c[d]")};
    for (const QString &v : values) {
        ASSERT_TRUE(f.WriteString(QStringLiteral("s"), QStringLiteral("k"), v));
        EXPECT_EQ(f.ReadString(QStringLiteral("s"), QStringLiteral("k")), v);
    }
    // A line break would end the value and start a line of its own.
    EXPECT_FALSE(f.WriteString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a\r\n[x]")));
    // A section name containing "]" is refused, because it would end the header early.
    EXPECT_FALSE(f.WriteString(QStringLiteral("s]x"), QStringLiteral("k"), QStringLiteral("v")));
}

TEST_F(RecordFiles, MissingOrUnreadableFilesReadAsEmptyAndAreNotOverwritten)
{
    // No file exists at this path, so every read comes back empty rather than failing.
    TCheckoutRecords missing(file(QStringLiteral("nowhere")));
    EXPECT_TRUE(missing.CheckoutPath(1).isEmpty());
    EXPECT_TRUE(missing.AllCheckouts().isEmpty());

    // Far larger than any record file: not read, and never replaced by a shorter one.
    TCheckoutRecords records(dir.path());
    // The record file is created directly at the name the records object uses inside the test
    // folder.
    QFile huge(records.CheckoutFileName());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.write("[5]\r\nCheckoutPath=/w/a.txt\r\n") > 0);
    // Growing the file to 17 MiB (17825792 bytes) pads a valid section with zero bytes. The reads
    // below ignore the file; the writes and the erase return false and leave its size exactly as
    // it was.
    ASSERT_TRUE(huge.resize(17 * 1024 * 1024));
    huge.close();
    EXPECT_TRUE(records.CheckoutPath(5).isEmpty());
    EXPECT_FALSE(records.RecordCheckout(QStringLiteral("/w/b.txt"), 6));
    EXPECT_FALSE(records.EraseCheckoutRecord(5));
    EXPECT_EQ(QFileInfo(records.CheckoutFileName()).size(), 17 * 1024 * 1024);
}

TEST_F(RecordFiles, CheckoutRecordsUseTheFullKey)
{
    TCheckoutRecords records(dir.path());
    // This key needs more than 32 bits, so a key that was cut down to an int would name a
    // different section.
    const std::int64_t big = 5000000000123LL;
    ASSERT_TRUE(records.RecordCheckout(QStringLiteral("/w/big.txt"), big));
    ASSERT_TRUE(records.RecordCheckout(QStringLiteral("/w/small.txt"), 12));
    EXPECT_EQ(records.CheckoutPath(big), QStringLiteral("/w/big.txt"));
    // mid(2) drops the mark from the expected bytes, so that the section header can be found
    // anywhere inside the file.
    EXPECT_TRUE(ReadFileBytes(records.CheckoutFileName()).contains(utf16(QStringLiteral("[5000000000123]")).mid(2)));
    ASSERT_EQ(records.AllCheckouts().size(), 2);
    // Checkouts are listed in file order; the big key was recorded first.
    EXPECT_EQ(records.AllCheckouts()[0].key, big);
    ASSERT_TRUE(records.EraseCheckoutRecord(big));
    EXPECT_TRUE(records.CheckoutPath(big).isEmpty());
    // Erasing one key leaves the record with the other key untouched.
    EXPECT_EQ(records.CheckoutPath(12), QStringLiteral("/w/small.txt"));
}

TEST_F(RecordFiles, ResolveLocalPathFollowsTheNearestBinding)
{
    // Owner "Ann", folders Docs (101) / Reports (102) / Q1 (103).
    const QString record = QStringLiteral("[PathStr]Ann/Docs/Reports/Q1/[/PathStr][PathIdStr]101/102/103/[/PathIdStr]");
    // A case lists the local folder bound to each folder id, the server record, and the local path
    // expected back (empty when nothing resolves).
    struct Case {
        const char *what;
        QList<QPair<int, QString>> bindings;
        QString record;
        QString expected;
    };
    // Names added below a binding end with the native separator, while a binding's own text is
    // returned exactly as it was stored.
    const QString sep = QDir::separator();
    const Case cases[] = {
        {"none", {}, record, {}},
        {"own folder: exactly the binding", {{103, QStringLiteral("/w/q1")}}, record, QStringLiteral("/w/q1")},
        {"two up: the two names below it",
         {{101, QStringLiteral("/w/docs/")}},
         record,
         QStringLiteral("/w/docs/Reports") + sep + QStringLiteral("Q1") + sep},
        {"two up without a separator at its end",
         {{101, QStringLiteral("/w/docs")}},
         record,
         QStringLiteral("/w/docs") + sep + QStringLiteral("Reports") + sep + QStringLiteral("Q1") + sep},
        {"the nearest wins",
         {{101, QStringLiteral("/w/docs/")}, {102, QStringLiteral("/w/rep/")}},
         record,
         QStringLiteral("/w/rep/Q1") + sep},
        {"a leading separator is folder 0, never bound",
         {{0, QStringLiteral("/w/zero/")}},
         QStringLiteral("[PathStr]Ann/Docs/[/PathStr][PathIdStr]/101/[/PathIdStr]"),
         {}},
        {"no PathIdStr", {{101, QStringLiteral("/w/docs/")}}, QStringLiteral("[PathStr]Ann/Docs/[/PathStr]"), {}},
        {"a name that would leave the bound folder",
         {{101, QStringLiteral("/w/docs/")}},
         QStringLiteral("[PathStr]Ann/Docs/../[/PathStr][PathIdStr]101/102/[/PathIdStr]"),
         {}},
    };
    // Each case counts up to its own subfolder, and so gets its own record file; bindings from
    // earlier cases cannot leak into it.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first name in PathStr is the owner, so the remaining names line up with the ids:
        // Docs is 101, Reports is 102 and Q1 is 103. With 101 bound to /w/docs/, the result is
        // /w/docs/ + Reports + separator + Q1 + separator.
        const QString folder = dir.filePath(QString::number(++n));
        TCheckoutRecords records(folder);
        for (const auto &b : c.bindings)
            ASSERT_TRUE(records.SetWorkPath(b.first, b.second));
        // ResolveLocalPath looks only at the bindings; in the cases where nothing applies, it
        // returns an empty string.
        EXPECT_EQ(ResolveLocalPath(c.record, records), c.expected);
    }
}

TEST_F(RecordFiles, LocalFolderOfABoundFolderElseItsPlaceUnderTheWorkRoot)
{
    // Ids 101 and 102 belong to Docs and Reports; there is no binding yet, so the work root is
    // used.
    const QString record = QStringLiteral("[PathStr]Ann/Docs/Reports/[/PathStr][PathIdStr]101/102/[/PathIdStr]");
    const QString sep = QDir::separator();
    TCheckoutRecords records(dir.path());
    // Without a binding, the path is the root followed by the owner and every folder name, each
    // ending with the separator: /w/ + Ann + sep + Docs + sep + Reports + sep.
    EXPECT_EQ(LocalFolderOf(record, records, QStringLiteral("/w/")),
              QStringLiteral("/w/Ann") + sep + QStringLiteral("Docs") + sep + QStringLiteral("Reports") + sep);
    // A name that would leave the work root gives no folder, not a place beside it.
    EXPECT_EQ(LocalFolderOf(QStringLiteral("[PathStr]Ann/../x/[/PathStr][PathIdStr]101/102/[/PathIdStr]"), records,
                            QStringLiteral("/w/")),
              QString());
    // Once folder 101 is bound, only the names below it are added to the binding: /mine/docs/ +
    // Reports + sep.
    ASSERT_TRUE(records.SetWorkPath(101, QStringLiteral("/mine/docs/")));
    EXPECT_EQ(LocalFolderOf(record, records, QStringLiteral("/w/")), QStringLiteral("/mine/docs/Reports") + sep);
}
