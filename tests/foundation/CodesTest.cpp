/*
 * Checks the helpers in Codes: IPv4 parsing, case-blind name hashes, email validation, packed
 * file-type codes, result texts, the forbidden-power list with power parsing, and file time and
 * version text. The forbidden list is global state. LoadForbiddenPowers fills it, and both
 * IsPowerForbidden and ParsePowers read it. For that reason the permissions test switches the
 * working directory, reloads after each file change and restores the directory at the end.
 */
#include "foundation/Codes.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;

TEST(Codes, IPv4ToInt)
{
    // Surrounding spaces are trimmed. A part that is not a number reads as 0, while an octet above
    // 255 or a count other than four gives 0 for the whole address.
    EXPECT_EQ(IPv4ToInt(QStringLiteral(" 192.168.1.10 ")), 0xC0A8010Au);
    EXPECT_EQ(IPv4ToInt(QStringLiteral("1.2.x.4")), 0x01020004u);
    EXPECT_EQ(IPv4ToInt(QStringLiteral("1.2.256.4")), 0u);
    EXPECT_EQ(IPv4ToInt(QStringLiteral("1.2.3")), 0u);
    EXPECT_EQ(IPv4ToInt(QStringLiteral("1.2.3.4.5")), 0u);
    EXPECT_EQ(IPv4ToInt(QString()), 0u);
}

TEST(Codes, NameHashes)
{
    // Worked value: the loop below run over "abc" gives h = 97, then 1650, then 26499, and the
    // byte sum s = 294, so h + s = 26793. Case is ignored, so "ABC" gives the same.
    EXPECT_EQ(TextHash32(QStringLiteral("abc")), 26793u);
    EXPECT_EQ(TextHash32(QStringLiteral("ABC")), 26793u);
    EXPECT_EQ(TextHash64(QStringLiteral("aBc")), 26793u);
    EXPECT_EQ(TextHash32(QString()), 0u);
    // Hashing stops at the first NUL.
    EXPECT_EQ(TextHash32(QStringLiteral("abc") + QChar(0) + QStringLiteral("zz")), 26793u);
    // Long names differ between the widths once the high bits fold back.
    const QString path = QStringLiteral("/home/user/文档/some rather long folder name/file.docx");
    // For short names the 32-bit and 64-bit hashes agree, as "aBc" shows; this long path must make
    // them differ.
    EXPECT_NE(std::uint64_t(TextHash32(path)), TextHash64(path));
    // Independent computation of the 32-bit hash over the GBK bytes of "文".
    std::uint32_t h = 0, s = 0;
    // Each step shifts h left by 4 and adds the byte. If any of the top four bits are set, they
    // are folded back in at bit 4 and then cleared. The byte sum is added at the end.
    for (unsigned char c : {0xCEu, 0xC4u}) {
        h = (h << 4) + c;
        s += c;
        const std::uint32_t g = h & 0xF0000000u;
        h = (h ^ (g >> 24)) & ~g;
    }
    EXPECT_EQ(TextHash32(QStringLiteral("文")), h + s);
}

TEST(Codes, Email)
{
    for (const char *good : {"a@b.c", "first.last+tag@mail.example.com", "x_y@a-b.org", "a@b.c-"})
        EXPECT_TRUE(IsValidEmail(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "ab.c", ".a@b.c", "a.@b.c", "a..b@c.d", "a@b", "a@.b.c", "a@b.c.", "a@b..c", "a@b@c.d",
                            "a b@c.d", "a@-b.c", "a@b-.c", "a@b,c"})
        EXPECT_FALSE(IsValidEmail(QString::fromLatin1(bad))) << bad;
    // A local part of 65 characters is refused, and so is one with non-ASCII characters.
    EXPECT_FALSE(IsValidEmail(QString(65, QLatin1Char('a')) + QStringLiteral("@b.c")));
    EXPECT_FALSE(IsValidEmail(QStringLiteral("用户@b.c")));
}

TEST(Codes, FileTypes)
{
    // Case and surrounding spaces are ignored, and only the first four characters count, so
    // "docx2" packs the same as "DOCX".
    EXPECT_EQ(FileTypeCode(QStringLiteral("pdf")), 0x00706466u);
    EXPECT_EQ(FileTypeCode(QStringLiteral(" DOCX ")), 0x646F6378u);
    EXPECT_EQ(FileTypeCode(QStringLiteral("docx2")), 0x646F6378u);
    EXPECT_EQ(FileTypeCode(QString()), 0u);
    // Longer known extensions such as sldprt and shtml still come back in full from their code,
    // and code 0 gives empty text.
    EXPECT_EQ(FileTypeExt(FileTypeCode(QStringLiteral("sldprt"))), QStringLiteral("sldprt"));
    EXPECT_EQ(FileTypeExt(FileTypeCode(QStringLiteral("shtml"))), QStringLiteral("shtml"));
    EXPECT_EQ(FileTypeExt(FileTypeCode(QStringLiteral("pdf"))), QStringLiteral("pdf"));
    EXPECT_EQ(FileTypeExt(0), QString());
    EXPECT_TRUE(IsImageType(FileTypeCode(QStringLiteral("JPEG"))));
    EXPECT_TRUE(IsImageType(FileTypeCode(QStringLiteral("tiff"))));
    EXPECT_FALSE(IsImageType(FileTypeCode(QStringLiteral("pdf"))));
    EXPECT_TRUE(IsCadType(FileTypeCode(QStringLiteral("sldasm"))));
    EXPECT_TRUE(IsCadType(FileTypeCode(QStringLiteral("dwg"))));
    EXPECT_FALSE(IsCadType(FileTypeCode(QStringLiteral("png"))));
    EXPECT_FALSE(IsImageType(0));
}

TEST(Codes, ResultTexts)
{
    // Code 141 (128 + 13) is expected to give the same entry as 13, here in English. HSL_NONE and
    // codes without an entry give empty text.
    EXPECT_EQ(GetResultText(128 + 13, HSL_ENG), QStringLiteral("No privilege"));
    EXPECT_EQ(GetResultText(13, HSL_CN), QStringLiteral("没有权限"));
    EXPECT_EQ(GetResultText(101, HSL_ENG), QStringLiteral("Server data error or network error "));
    EXPECT_EQ(GetResultText(13, HSL_NONE), QString());
    EXPECT_EQ(GetResultText(1, HSL_ENG), QString());
    EXPECT_EQ(GetResultText(-1, HSL_CN), QString());
}

TEST(Codes, Permissions)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The working directory changes for this test, so every early exit before the restore at the
    // end leaves it changed.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Without a server installation the file is looked up by its bare name.
    LoadForbiddenPowers();
    EXPECT_FALSE(IsPowerForbidden(0));
    test::WriteFileBytes(dir.filePath(QStringLiteral("cof_custom.sys")),
                         QByteArray("[ForbidPower] 22, 3 ,x,[/ForbidPower]"));
    LoadForbiddenPowers();
    EXPECT_TRUE(IsPowerForbidden(22));
    EXPECT_TRUE(IsPowerForbidden(3));
    EXPECT_TRUE(IsPowerForbidden(0)); // "x" reads as 0

    // In the "v3" form, power n is read from character n - 1 of the whole string, counting the
    // prefix: the "1111" run at indexes 20..23 sets powers 21..24.
    QString v3 = QStringLiteral("v3") + QString(18, QLatin1Char('0'));
    v3 += QStringLiteral("1111"); // positions 21..24
    v3 += QString(120, QLatin1Char('1'));
    const THS_MemberPowers fromV3 = ParsePowers(v3);
    EXPECT_TRUE(fromV3.test(21));
    EXPECT_FALSE(fromV3.test(22)); // forbidden
    EXPECT_TRUE(fromV3.test(108));
    // The ones run to power 144, but only powers up to 108 are taken.
    EXPECT_FALSE(fromV3.test(109));
    EXPECT_FALSE(fromV3.test(20));

    const THS_MemberPowers tagged = ParsePowers(QStringLiteral("[1]Y[/1][3]Y[/3][5]N[/5][63]Y[/63][64]Y[/64]"));
    EXPECT_TRUE(tagged.test(1));
    EXPECT_FALSE(tagged.test(3));
    EXPECT_FALSE(tagged.test(5));
    EXPECT_TRUE(tagged.test(63));
    // In the tagged form only Y sets a power, 3 stays off because it is forbidden, and 64 stays
    // off while 63 is set.
    EXPECT_FALSE(tagged.test(64));
    EXPECT_TRUE(ParsePowers(QString()).none());

    QFile::remove(dir.filePath(QStringLiteral("cof_custom.sys")));
    // Loading again after the file is gone empties the list, so each load replaces the list rather
    // than adding to it.
    LoadForbiddenPowers();
    EXPECT_FALSE(IsPowerForbidden(22));
    QDir::setCurrent(old);
}

TEST(Codes, FileTimeAndVersion)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("a.bin"));
    test::WriteFileBytes(f, "x");
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(SetFileModifiedTime(f, when));
    EXPECT_EQ(QFileInfo(f).lastModified(), when);
    EXPECT_FALSE(SetFileModifiedTime(dir.filePath(QStringLiteral("missing")), when));

    // An empty path still gives a dotted version text, while a plain file with no version data
    // gives empty text.
    EXPECT_TRUE(GetFileVersionText(QString(), QStringLiteral("%d.%d.%d.%d")).contains(QLatin1Char('.')));
    EXPECT_EQ(GetFileVersionText(f, QStringLiteral("%d.%d.%d.%d")), QString());
}
