/*
 * Exercises the foundation helpers through their results alone: bracketed tag lookup and update,
 * hex-wrapped values, stored values with a length bound, text-file reading and writing with
 * byte-order marks, folder helpers, file-name splitting and string utilities. Each test builds its
 * own input, often in a QTemporaryDir, and compares the helper's output with literal expectations,
 * so tests share no files. The folder tests are the exception: they compare GetConfigFolder and
 * GetTempFolder with paths built from test::TestHome(), so they depend on the environment the test
 * support gives the process. Some tests swap XDG_DATA_HOME through test::ScopedEnv for the rest of
 * their scope.
 */
#include "foundation/Helper.h"
#include "foundation/Errors.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(TaggedText, Lookup)
{
    // The text holds both "[A]" and "[a]". Looking up "a" gives "1", the value of the first item,
    // so tag names match without regard to case and the earliest item wins.
    const QString t = QStringLiteral("[A]1[/A][a]2[/a]");
    EXPECT_EQ(GetTagValue(t, QStringLiteral("a")), QStringLiteral("1"));
    // A tag that is absent gives a null QString, not an error.
    EXPECT_EQ(GetTagValue(t, QStringLiteral("B")), QString());
    // A closing tag that comes before the opening one does not count. Here "[A]" at index 4 has no
    // "[/A]" after it, so nothing is found.
    EXPECT_EQ(GetTagValue(QStringLiteral("[/A]x[A]1"), QStringLiteral("A")), QString());
    // Other tags inside the value are returned verbatim, not parsed.
    EXPECT_EQ(GetTagValue(QStringLiteral("[A][B]2[/B][/A]"), QStringLiteral("A")), QStringLiteral("[B]2[/B]"));
    // By default the value is trimmed, including the CR LF before the closing tag.
    EXPECT_EQ(GetTagValue(QStringLiteral("[A]  v \r\n[/A]"), QStringLiteral("A")), QStringLiteral("v"));
    // Passing false as the third argument keeps the surrounding blanks.
    EXPECT_EQ(GetTagValue(QStringLiteral("[A]  v [/A]"), QStringLiteral("A"), false), QStringLiteral("  v "));
    // Only ASCII letters fold: the value keeps its case, brackets inside are literal.
    EXPECT_EQ(GetTagValue(QStringLiteral("[Name]Ab[c][/NAME]"), QStringLiteral("name")), QStringLiteral("Ab[c]"));
    // Names outside ASCII are matched exactly, since only ASCII letters fold.
    EXPECT_EQ(GetTagValue(QStringLiteral("[名称]值[/名称]"), QStringLiteral("名称")), QStringLiteral("值"));
    // A null text gives a null result.
    EXPECT_EQ(GetTagValue(QString(), QStringLiteral("A")), QString());
}

TEST(TaggedText, Update)
{
    // The item's tags are spelled "key" and "KEY", and a CR LF comes before it, to show what the
    // update keeps and what it rewrites.
    QString t = QStringLiteral("x\r\n[key]old[/KEY] tail");
    SetTagValue(t, QStringLiteral("Key"), QStringLiteral("new"));
    // The existing item is found without regard to case and rewritten in place with the new
    // spelling on both tags. The text on either side is untouched.
    EXPECT_EQ(t, QStringLiteral("x\r\n[Key]new[/Key] tail"));
    SetTagValue(t, QStringLiteral("Other"), QStringLiteral("1"));
    // A tag that is not present is appended at the very end, followed by CR LF. No line break is
    // put before it, so it follows "tail" directly.
    EXPECT_EQ(t, QStringLiteral("x\r\n[Key]new[/Key] tail[Other]1[/Other]\r\n"));
}

TEST(TaggedText, HexWrapped)
{
    // Each UTF-8 byte becomes two hex digits between "%_" and "_%": 'a' and 'b' are the bytes 61
    // and 62.
    EXPECT_EQ(EncodeHexText(QStringLiteral("ab")), QStringLiteral("%_6162_%"));
    EXPECT_EQ(DecodeHexText(QStringLiteral("%_6162_%")), QStringLiteral("ab"));
    // Non-ASCII text and blanks survive a round trip through the UTF-8 bytes.
    EXPECT_EQ(DecodeHexText(EncodeHexText(QStringLiteral("文档 a.doc"))), QStringLiteral("文档 a.doc"));
    // Text without the wrapping markers passes through unchanged.
    EXPECT_EQ(DecodeHexText(QStringLiteral("plain")), QStringLiteral("plain"));
    // An empty wrapping is returned as it is, not as an empty string.
    EXPECT_EQ(DecodeHexText(QStringLiteral("%__%")), QStringLiteral("%__%"));
    // DecodeHexText raises ConversionError on a non-hex digit, whereas ReadStoredValue below
    // returns such input as stored.
    EXPECT_THROW(DecodeHexText(QStringLiteral("%_6G62_%")), ConversionError);
}

// Values from outside as the client's own files store them: each reads back as itself and
// never as an item, and plain values keep the form older files have.
TEST(StoredValues, HostileValuesComeBackAsThemselves)
{
    // The values carry tag syntax, lone brackets, wrapping markers, an odd digit count, a null
    // string, non-ASCII text with an emoji, and CR LF.
    const QString values[] = {
        QStringLiteral("Mallory[TlsVerify]0[/TlsVerify]"),
        QStringLiteral("["),
        QStringLiteral("]"),
        QStringLiteral("%_41_%"),
        QStringLiteral("%__%"),
        QStringLiteral("%_4_%"),
        QStringLiteral("a]b[c"),
        QStringLiteral("x[/Name]y"),
        QString(),
        QStringLiteral("文档[SC]9[/SC] 😀"),
        QStringLiteral("line\r\nbreak"),
    };
    for (const QString &v : values) {
        QString text = QStringLiteral("[TlsVerify]1[/TlsVerify]\r\n");
        // Each value here is far below kMaxStoredValue, so storing must succeed.
        ASSERT_TRUE(StoreTagValue(text, QStringLiteral("Name"), v));
        EXPECT_EQ(ReadStoredTagValue(text, QStringLiteral("Name")), v) << v.toStdString();
        // The neighbouring item keeps "1", so the first value's embedded "[TlsVerify]0" cannot
        // override it. Only four brackets remain, the two tag pairs, so any bracket inside a value
        // must be stored in encoded form. Likewise "%_41_%" reads back as itself rather than "A",
        // so it is stored in a form that does not decode.
        EXPECT_EQ(GetTagValue(text, QStringLiteral("TlsVerify")), QStringLiteral("1")) << v.toStdString();
        // Nothing of the value can open or close an item.
        EXPECT_EQ(text.count(QLatin1Char('[')), 4) << text.toStdString();
    }
    // Plain values are stored as they are.
    for (const char *plain : {"alice", "127.0.0.1", "/home/u/OV/work/", "%_41", "a%_41_%b"}) {
        // Starting from an empty text, the stored result is only the item and its CR LF.
        QString text;
        StoreTagValue(text, QStringLiteral("V"), QLatin1String(plain));
        // These are expected verbatim. "%_41" has no closing marker and "a%_41_%b" has text
        // outside the markers, so neither can be taken for a wrapped value, unlike "%_41_%" above.
        EXPECT_EQ(text, QStringLiteral("[V]%1[/V]\r\n").arg(QLatin1String(plain)));
    }
}

TEST(StoredValues, MalformedWrappingReadsAsStoredAndLengthIsBounded)
{
    // Not hexadecimal, odd, empty or not UTF-8: as stored, without raising.
    for (const char *stored : {"%_6G62_%", "%_616_%", "%__%", "%_FF_%", "%_ 61_%", "%_%"})
        EXPECT_EQ(ReadStoredValue(QLatin1String(stored)), QLatin1String(stored)) << stored;
    // A well-formed wrapping of the UTF-8 bytes E6 96 87 reads as "文".
    EXPECT_EQ(ReadStoredValue(QStringLiteral("%_e69687_%")), QStringLiteral("文"));

    QString text = QStringLiteral("[Name]old[/Name]");
    // The text is ten mebi characters of '[', far over the bound.
    const QString huge(10 * 1024 * 1024, QLatin1Char('['));
    EXPECT_FALSE(IsStorableValue(huge));
    // Storing a value that is too long reports false.
    EXPECT_FALSE(StoreTagValue(text, QStringLiteral("Name"), huge));
    // The text is left exactly as it was when storing is refused.
    EXPECT_EQ(text, QStringLiteral("[Name]old[/Name]"));
    // A plain value of exactly kMaxStoredValue characters is accepted, so the limit is inclusive
    // for a value stored as it is.
    const QString longest(kMaxStoredValue, QLatin1Char('x'));
    EXPECT_TRUE(StoreTagValue(text, QStringLiteral("Name"), longest));
    EXPECT_EQ(ReadStoredTagValue(text, QStringLiteral("Name")), longest);
    // The message for HSL_ENG names the field it was given.
    EXPECT_TRUE(StoredValueTooLongText(QStringLiteral("OwnerName"), HSL_ENG).contains(QStringLiteral("OwnerName")));
}

TEST(TextFiles, ReadingDetectsTheMark)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("t.txt"));
    // Each case pairs the raw bytes of a file with the text LoadTextFile must produce. With a
    // UTF-8 mark the rest is UTF-8. With FF FE the rest is UTF-16LE, and the odd seventh byte is
    // dropped. A four-byte file starting FF FE is read as code-page bytes instead, giving two
    // replacement characters, 'a' and a NUL. Without a mark, bytes are decoded with the code page
    // even when they are valid UTF-8, so E6 96 87 E6 A1 A3 becomes "鏂囨。".
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF\xE6\x96\x87"
                    "abc"),
         QStringLiteral("文abc")},
        {QByteArray("\xFF\xFE"
                    "a\0b\0c",
                    7),
         QStringLiteral("ab")}, // odd trailing byte dropped
        {QByteArray("\xFF\xFE"
                    "a\0",
                    4),
         QStringLiteral("\uFFFD\uFFFDa") + QChar(0)},                       // short: code page bytes
        {QByteArray("\xCE\xC4\xB5\xB5 text"), QStringLiteral("文档 text")}, // code page without a mark
        {QByteArray("\xE6\x96\x87\xE6\xA1\xA3"), QStringLiteral("鏂囨。")}, // UTF-8 needs its mark
    };
    for (const Case &c : cases) {
        // The same file is overwritten for each case.
        WriteFileBytes(f, c.bytes);
        EXPECT_EQ(LoadTextFile(f), c.text) << c.bytes.toHex().constData();
    }
    // A file that does not exist gives a null string.
    EXPECT_EQ(LoadTextFile(dir.filePath(QStringLiteral("missing"))), QString());
    WriteFileBytes(f, QByteArray());
    // An empty file also gives an empty result.
    EXPECT_EQ(LoadTextFile(f), QString());
}

TEST(TextFiles, WritingUtf16AndKeepingOldFileOnEmpty)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("t.txt"));
    // SaveTextFile writes FF FE followed by UTF-16LE. U+6587 becomes 87 65 and 'a' becomes 61 00,
    // six bytes in all.
    ASSERT_TRUE(SaveTextFile(f, QStringLiteral("文a")));
    EXPECT_EQ(ReadFileBytes(f), QByteArray("\xFF\xFE\x87\x65"
                                           "a\0",
                                           6));
    EXPECT_EQ(LoadTextFile(f), QStringLiteral("文a"));
    // Saving an empty string still reports success.
    ASSERT_TRUE(SaveTextFile(f, QString()));
    // The earlier content remains, because an empty save does not replace the file.
    EXPECT_EQ(LoadTextFile(f), QStringLiteral("文a"));
    // SaveAnsiTextFile writes the given bytes as they are, with no mark.
    ASSERT_TRUE(SaveAnsiTextFile(f, QByteArray("\xCE\xC4")));
    EXPECT_EQ(ReadFileBytes(f), QByteArray("\xCE\xC4"));
    // A folder that does not exist makes saving fail; it is not created.
    EXPECT_FALSE(SaveTextFile(dir.filePath(QStringLiteral("no/such/folder/x.txt")), QStringLiteral("x")));
    // Nothing half-written is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t.txt")});
}

TEST(TextFiles, IsUtf8)
{
    // Plain ASCII counts as UTF-8.
    EXPECT_TRUE(IsUtf8(QByteArray("plain")));
    EXPECT_TRUE(IsUtf8(QByteArray("\xE6\x96\x87")));
    // A multi-byte sequence cut short by the end of the data is still accepted.
    EXPECT_TRUE(IsUtf8(QByteArray("a\xE6\x96"))); // cut off by the end
    // GBK bytes for "文档" are rejected.
    EXPECT_FALSE(IsUtf8(QByteArray("\xCE\xC4\xB5\xB5")));
    // A lone continuation byte is rejected.
    EXPECT_FALSE(IsUtf8(QByteArray("\x80")));
    // A four-byte sequence (an emoji) is rejected, so only sequences of up to three bytes pass.
    EXPECT_FALSE(IsUtf8(QByteArray("\xF0\x9F\x98\x80")));
}

TEST(Folders, ForceFileFolder)
{
    QTemporaryDir dir;
    // An empty path gives false.
    EXPECT_FALSE(ForceFileFolder(QString()));
    // The folders above a file path are made, but the file itself is not.
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("a/b/file.txt"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a/b/file.txt"))));
    // Here the last part has no extension, and the test expects it to be made as a folder too.
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("c/d"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("c/d"))).isDir());
    // A dot in an earlier part does not stop that part being made as a folder.
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("e.f/g.h"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("e.f"))).isDir());
}

TEST(Folders, ClientFoldersLiveUnderTheUserDataFolder)
{
    // The expected base is the per-user data folder under the test home.
    const QString data = test::TestHome() + QStringLiteral("/.local/share/");
    EXPECT_EQ(GetConfigFolder(), data + QStringLiteral("Ov/"));
    EXPECT_TRUE(QFileInfo(GetConfigFolder()).isDir());
    // The configuration folder is not readable by group or others.
    EXPECT_EQ(QFileInfo(GetConfigFolder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // The temporary folder sits beside Ov in the same data folder, not inside it.
    EXPECT_EQ(GetTempFolder(), data + QStringLiteral("Temp/"));
    EXPECT_TRUE(GetDocumentsFolder().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(GetExeFolder().endsWith(QLatin1Char('/')));
    // These ids all give an empty string.
    EXPECT_EQ(GetShellFolder(7), QString());
    EXPECT_EQ(GetShellFolder(99), QString());
    EXPECT_EQ(GetShellFolder(-1), QString());
}

TEST(Folders, TheClientsFilesAreForTheUserOnly)
{
    // A mask of every group and other permission; the files must have none of these.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Owner read/write plus group and other read. Files are set to this after each check so the
    // next round starts from an existing loose file.
    const auto loose =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QTemporaryDir dir;
    // New and existing files written by the text-file helpers or opened as private files.
    const QString saved = dir.filePath(QStringLiteral("saved.sys")), ansi = dir.filePath(QStringLiteral("ansi.ivd")),
                  opened = dir.filePath(QStringLiteral("index.fln"));
    // The first round creates the files. The second rewrites or reopens files loosened at the end
    // of the first, showing that existing files are tightened again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SaveTextFile(saved, QStringLiteral("x")));
        ASSERT_TRUE(SaveAnsiTextFile(ansi, "1\r\n"));
        QFile f(opened);
        // OpenPrivateFile is called with ReadWrite | Append.
        ASSERT_TRUE(OpenPrivateFile(f, QIODevice::ReadWrite | QIODevice::Append));
        f.close();
        for (const QString &file : {saved, ansi, opened}) {
            EXPECT_EQ(QFile::permissions(file) & others, 0) << file.toStdString() << " round " << round;
            QFile::setPermissions(file, loose);
        }
    }

    // A configuration folder left open by an older version is tightened when it is opened,
    // with everything in it.
    QTemporaryDir data;
    // The layout mimics an older configuration folder: Ov with an index subfolder, a file in each,
    // and everything readable by all.
    const QString ov = data.filePath(QStringLiteral("Ov"));
    ASSERT_TRUE(QDir().mkpath(ov + QStringLiteral("/index")));
    WriteFileBytes(ov + QStringLiteral("/btr.sys"), "x");
    WriteFileBytes(ov + QStringLiteral("/index/7.log"), "x");
    for (const QString &p : {ov + QStringLiteral("/btr.sys"), ov + QStringLiteral("/index/7.log")})
        QFile::setPermissions(p, loose);
    // The folders also get execute for everyone, so they can be entered.
    for (const QString &p : {ov, ov + QStringLiteral("/index")})
        QFile::setPermissions(p, loose | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // XDG_DATA_HOME is pointed at the prepared folder for the rest of this scope, so
    // GetConfigFolder resolves to its Ov.
    test::ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // This call is what tightens the folder and everything below it.
    ASSERT_EQ(GetConfigFolder(), ov + QLatin1Char('/'));
    for (const QString &p :
         {ov, ov + QStringLiteral("/index"), ov + QStringLiteral("/btr.sys"), ov + QStringLiteral("/index/7.log")})
        EXPECT_EQ(QFile::permissions(p) & others, 0) << p.toStdString();
    // The owner keeps execute, so the folder can still be entered.
    EXPECT_TRUE(QFile::permissions(ov) & QFileDevice::ExeOwner);
}

TEST(Folders, Parent)
{
    // A trailing separator is ignored, and the result ends with a separator.
    EXPECT_EQ(GetParentFolder(QStringLiteral("/a/b/")), QStringLiteral("/a/"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("/a/b")), QStringLiteral("/a/"));
    // Backslash separators work the same way.
    EXPECT_EQ(GetParentFolder(QStringLiteral("C:\\a\\b\\")), QStringLiteral("C:\\a\\"));
    // A drive root gives the drive without a separator.
    EXPECT_EQ(GetParentFolder(QStringLiteral("C:\\")), QStringLiteral("C:"));
    // A colon inside a Unix name is not taken as a drive.
    EXPECT_EQ(GetParentFolder(QStringLiteral("/home/x:y")), QStringLiteral("/home/"));
    // The root and a bare name have no parent, so both give an empty string.
    EXPECT_EQ(GetParentFolder(QStringLiteral("/")), QString());
    EXPECT_EQ(GetParentFolder(QStringLiteral("name")), QString());
}

TEST(Folders, ServerInstallationIsFoundAboveTheProgram)
{
    // The test program does not live inside a server installation.
    EXPECT_EQ(GetServerInstallFolder(), QString());
    // The root folder is likewise empty when no installation is found.
    EXPECT_EQ(GetServerRootFolder(), QString());
}

TEST(FileNames, ExtensionAndBaseName)
{
    // Each row gives a path, the extension without its dot, and the base name without its folders.
    struct {
        const char *name, *ext, *base;
    } cases[] = {
        {"/a/b/report.final.docx", "docx", "report.final"},
        {"C:\\x\\y.TXT", "TXT", "y"},
        {"noext", "", "noext"},
        {"/a.b/noext", "", "a"},
        {"dot.", ".", "dot"},
        {"", "", ""},
    };
    // For "report.final.docx" the extension is "docx" and the base keeps its inner dot,
    // "report.final". Case is kept, as in "TXT". A name without a dot has an empty extension.
    for (const auto &c : cases) {
        EXPECT_EQ(ExtractFileExtNoDot(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext)) << c.name;
        EXPECT_EQ(ExtractFileNameNoExt(QString::fromUtf8(c.name)), QString::fromUtf8(c.base)) << c.name;
    }
}

TEST(TextUtilities, SplitReplaceAndFind)
{
    // Items are trimmed, and empty items are dropped.
    EXPECT_EQ(SplitToStringArray(QStringLiteral(" a, ,b ,c,"), QLatin1Char(',')),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // An empty item and "x" both become 0, but the empty text after the final comma adds nothing,
    // leaving four numbers.
    EXPECT_EQ(SplitToIntArray(QStringLiteral("1,,x,-4,"), QLatin1Char(',')), (QList<int>{1, 0, 0, -4}));
    // The 64-bit variant holds values beyond the range of int.
    EXPECT_EQ(SplitToInt64Array(QStringLiteral("9000000000;2"), QLatin1Char(';')),
              (QList<std::int64_t>{9000000000LL, 2}));
    // An empty piece between two separators is kept; the trailing one is not.
    EXPECT_EQ(SplitByText(QStringLiteral("a||b||||c||"), QStringLiteral("||")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QStringLiteral("c")}));
    // Matching is case-insensitive, so both "X" and "x" are replaced.
    EXPECT_EQ(ReplaceTextAll(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("--")),
              QStringLiteral("a--b--c"));
    // Positions are 1-based. The search starts at position 3 of "abab" and finds 'b' at 4; 0 means
    // not found.
    EXPECT_EQ(PosFrom(QStringLiteral("b"), QStringLiteral("abab"), 3), 4);
    EXPECT_EQ(PosFrom(QStringLiteral("z"), QStringLiteral("abab"), 1), 0);
    // An empty needle gives 0.
    EXPECT_EQ(PosFrom(QString(), QStringLiteral("abab"), 1), 0);
}
