#include "foundation/Errors.h"
#include "foundation/Helper.h"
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
    const QString t = QStringLiteral("[A]1[/A][a]2[/a]");
    EXPECT_EQ(GetTagValue(t, QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(GetTagValue(t, QStringLiteral("B")), QString());
    EXPECT_EQ(GetTagValue(QStringLiteral("[/A]x[A]1"), QStringLiteral("A")), QString());
    EXPECT_EQ(GetTagValue(QStringLiteral("[A][B]2[/B][/A]"), QStringLiteral("A")), QStringLiteral("[B]2[/B]"));
    EXPECT_EQ(GetTagValue(QStringLiteral("[A]  v \r\n[/A]"), QStringLiteral("A")), QStringLiteral("v"));
    EXPECT_EQ(GetTagValue(QStringLiteral("[A]  v [/A]"), QStringLiteral("A"), false), QStringLiteral("  v "));
    // Only ASCII letters fold: the value keeps its case, brackets inside are literal.
    EXPECT_EQ(GetTagValue(QStringLiteral("[Name]Ab[c][/NAME]"), QStringLiteral("name")), QStringLiteral("Ab[c]"));
    EXPECT_EQ(GetTagValue(QStringLiteral("[名称]值[/名称]"), QStringLiteral("名称")), QStringLiteral("值"));
    EXPECT_EQ(GetTagValue(QString(), QStringLiteral("A")), QString());
}

TEST(TaggedText, Update)
{
    QString t = QStringLiteral("x\r\n[key]old[/KEY] tail");
    SetTagValue(t, QStringLiteral("Key"), QStringLiteral("new"));
    EXPECT_EQ(t, QStringLiteral("x\r\n[Key]new[/Key] tail"));
    SetTagValue(t, QStringLiteral("Other"), QStringLiteral("1"));
    EXPECT_EQ(t, QStringLiteral("x\r\n[Key]new[/Key] tail[Other]1[/Other]\r\n"));
}

TEST(TaggedText, HexWrapped)
{
    EXPECT_EQ(EncodeHexText(QStringLiteral("ab")), QStringLiteral("%_6162_%"));
    EXPECT_EQ(DecodeHexText(QStringLiteral("%_6162_%")), QStringLiteral("ab"));
    EXPECT_EQ(DecodeHexText(EncodeHexText(QStringLiteral("文档 a.doc"))), QStringLiteral("文档 a.doc"));
    EXPECT_EQ(DecodeHexText(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(DecodeHexText(QStringLiteral("%__%")), QStringLiteral("%__%"));
    EXPECT_THROW(DecodeHexText(QStringLiteral("%_6G62_%")), ConversionError);
}

TEST(TextFiles, ReadingDetectsTheMark)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("t.txt"));
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF\xE6\x96\x87" "abc"), QStringLiteral("文abc")},
        {QByteArray("\xFF\xFE" "a\0b\0c", 7), QStringLiteral("ab")},      // odd trailing byte dropped
        {QByteArray("\xFF\xFE" "a\0", 4), QStringLiteral("\uFFFD\uFFFDa") + QChar(0)}, // short: code page bytes
        {QByteArray("\xCE\xC4\xB5\xB5 text"), QStringLiteral("文档 text")}, // code page without a mark
        {QByteArray("\xE6\x96\x87\xE6\xA1\xA3"), QStringLiteral("鏂囨。")}, // UTF-8 needs its mark
    };
    for (const Case &c : cases) {
        WriteFileBytes(f, c.bytes);
        EXPECT_EQ(LoadTextFile(f), c.text) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(LoadTextFile(dir.filePath(QStringLiteral("missing"))), QString());
    WriteFileBytes(f, QByteArray());
    EXPECT_EQ(LoadTextFile(f), QString());
}

TEST(TextFiles, WritingUtf16AndKeepingOldFileOnEmpty)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("t.txt"));
    ASSERT_TRUE(SaveTextFile(f, QStringLiteral("文a")));
    EXPECT_EQ(ReadFileBytes(f), QByteArray("\xFF\xFE\x87\x65" "a\0", 6));
    EXPECT_EQ(LoadTextFile(f), QStringLiteral("文a"));
    ASSERT_TRUE(SaveTextFile(f, QString()));
    EXPECT_EQ(LoadTextFile(f), QStringLiteral("文a"));
    ASSERT_TRUE(SaveAnsiTextFile(f, QByteArray("\xCE\xC4")));
    EXPECT_EQ(ReadFileBytes(f), QByteArray("\xCE\xC4"));
    EXPECT_FALSE(SaveTextFile(dir.filePath(QStringLiteral("no/such/folder/x.txt")), QStringLiteral("x")));
    // Nothing half-written is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t.txt")});
}

TEST(TextFiles, IsUtf8)
{
    EXPECT_TRUE(IsUtf8(QByteArray("plain")));
    EXPECT_TRUE(IsUtf8(QByteArray("\xE6\x96\x87")));
    EXPECT_TRUE(IsUtf8(QByteArray("a\xE6\x96"))); // cut off by the end
    EXPECT_FALSE(IsUtf8(QByteArray("\xCE\xC4\xB5\xB5")));
    EXPECT_FALSE(IsUtf8(QByteArray("\x80")));
    EXPECT_FALSE(IsUtf8(QByteArray("\xF0\x9F\x98\x80")));
}

TEST(Folders, ForceFileFolder)
{
    QTemporaryDir dir;
    EXPECT_FALSE(ForceFileFolder(QString()));
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("a/b/file.txt"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a/b/file.txt"))));
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("c/d"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("c/d"))).isDir());
    EXPECT_TRUE(ForceFileFolder(dir.filePath(QStringLiteral("e.f/g.h"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("e.f"))).isDir());
}

TEST(Folders, ClientFoldersLiveUnderTheUserDataFolder)
{
    const QString data = test::TestHome() + QStringLiteral("/.local/share/");
    EXPECT_EQ(GetConfigFolder(), data + QStringLiteral("Ov/"));
    EXPECT_TRUE(QFileInfo(GetConfigFolder()).isDir());
    EXPECT_EQ(QFileInfo(GetConfigFolder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(GetTempFolder(), data + QStringLiteral("Temp/"));
    EXPECT_TRUE(GetDocumentsFolder().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(GetExeFolder().endsWith(QLatin1Char('/')));
    EXPECT_EQ(GetShellFolder(7), QString());
    EXPECT_EQ(GetShellFolder(99), QString());
    EXPECT_EQ(GetShellFolder(-1), QString());
}

TEST(Folders, Parent)
{
    EXPECT_EQ(GetParentFolder(QStringLiteral("/a/b/")), QStringLiteral("/a/"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("/a/b")), QStringLiteral("/a/"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("C:\\a\\b\\")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("C:\\")), QStringLiteral("C:"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("/home/x:y")), QStringLiteral("/home/"));
    EXPECT_EQ(GetParentFolder(QStringLiteral("/")), QString());
    EXPECT_EQ(GetParentFolder(QStringLiteral("name")), QString());
}

TEST(Folders, ServerInstallationIsFoundAboveTheProgram)
{
    // The test program does not live inside a server installation.
    EXPECT_EQ(GetServerInstallFolder(), QString());
    EXPECT_EQ(GetServerRootFolder(), QString());
}

TEST(FileNames, ExtensionAndBaseName)
{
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
    for (const auto &c : cases) {
        EXPECT_EQ(ExtractFileExtNoDot(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext)) << c.name;
        EXPECT_EQ(ExtractFileNameNoExt(QString::fromUtf8(c.name)), QString::fromUtf8(c.base)) << c.name;
    }
}

TEST(TextUtilities, SplitReplaceAndFind)
{
    EXPECT_EQ(SplitToStringArray(QStringLiteral(" a, ,b ,c,"), QLatin1Char(',')),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(SplitToIntArray(QStringLiteral("1,,x,-4,"), QLatin1Char(',')), (QList<int>{1, 0, 0, -4}));
    EXPECT_EQ(SplitToInt64Array(QStringLiteral("9000000000;2"), QLatin1Char(';')), (QList<std::int64_t>{9000000000LL, 2}));
    EXPECT_EQ(SplitByText(QStringLiteral("a||b||||c||"), QStringLiteral("||")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QStringLiteral("c")}));
    EXPECT_EQ(ReplaceTextAll(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("--")), QStringLiteral("a--b--c"));
    EXPECT_EQ(PosFrom(QStringLiteral("b"), QStringLiteral("abab"), 3), 4);
    EXPECT_EQ(PosFrom(QStringLiteral("z"), QStringLiteral("abab"), 1), 0);
    EXPECT_EQ(PosFrom(QString(), QStringLiteral("abab"), 1), 0);
}
