#include "foundation/Aes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ov;

namespace {

// Expected values computed outside our code: openssl enc -aes-{128,256}-ecb -nopad over the
// zero-padded GBK bytes, key = the key text's bytes zero-padded to the key size.
struct Known {
    const char *plain;
    int size;
    const char *hex;
};

const Known kKnown[] = {
    {"admin", 3, "2206FEE9E87E120568779DA89A64AD33"},
    {"文档管理系统", 3, "58F00F6179CF117C8436F8C4B861FB79"},
    {"0123456789abcdef", 3, "D274E2DE9D08B9FC1469CEDA79A0F6E7"},
    {"0123456789abcdefg", 3, "D274E2DE9D08B9FC1469CEDA79A0F6E72F76473D7ABE3801931CCC720E6C49C2"},
    {"admin", 1, "0B8C6D6571DC065C55DDD616963BF06C"},
    {"张三", 1, "711FEC7636311FFB4494E9F504A3B35F"},
    {"0123456789abcdef", 1, "D3AEE6456B5DF207CFE9D4D106576176"},
};

} // namespace

TEST(TextEncryption, KnownAnswersBothWays)
{
    for (const Known &k : kKnown) {
        const QString plain = QString::fromUtf8(k.plain);
        const QString hex = QLatin1String(k.hex);
        EXPECT_EQ(EncryptText(plain, k.size), hex) << k.plain;
        EXPECT_EQ(DecryptText(hex, k.size), plain) << k.plain;
        EXPECT_EQ(DecryptText(hex.toLower(), k.size), plain) << "lowercase " << k.plain;
    }
}

TEST(TextEncryption, OwnKeyAndKeyPreparation)
{
    EXPECT_EQ(EncryptTextWithKey(QStringLiteral("hello"), QStringLiteral("ab"), 3),
              QStringLiteral("9CBB05C11B3781C77832A34BADD8E2BA"));
    // Trailing NULs in a key are the same key; a key longer than 32 bytes is cut.
    EXPECT_EQ(EncryptTextWithKey(QStringLiteral("hello"), QStringLiteral("ab") + QChar(0) + QChar(0), 3),
              QStringLiteral("9CBB05C11B3781C77832A34BADD8E2BA"));
    const QString longKey = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(EncryptTextWithKey(QStringLiteral("x"), longKey, 3),
              EncryptTextWithKey(QStringLiteral("x"), longKey.left(32), 3));
    EXPECT_EQ(DecryptTextWithKey(EncryptTextWithKey(QStringLiteral("secret"), longKey, 1), longKey, 1),
              QStringLiteral("secret"));
}

TEST(TextEncryption, BadInputGivesEmptyOrPartialText)
{
    EXPECT_EQ(EncryptText(QString(), 3), QString());
    EXPECT_EQ(DecryptText(QString(), 3), QString());
    EXPECT_EQ(DecryptText(QStringLiteral("not hex at all"), 3), QString());
    EXPECT_EQ(DecryptText(QStringLiteral("2206FEE9E87E1205"), 3), QString()); // incomplete block dropped
    EXPECT_EQ(DecryptText(QStringLiteral("2206FEE9E87E120568779DA89A64AD33"), 7), QString());
    // A stray character ends the ciphertext: only the blocks before it are decrypted.
    const QString hex17 = QStringLiteral("D274E2DE9D08B9FC1469CEDA79A0F6E7") + QLatin1Char('x') +
                          QStringLiteral("2F76473D7ABE3801931CCC720E6C49C2");
    EXPECT_EQ(DecryptText(hex17, 3), QStringLiteral("0123456789abcdef"));
}

TEST(TextEncryption, LengthsFollowTheCodePage)
{
    // Four Chinese characters are eight GBK bytes: one block. Trailing NULs are lost.
    EXPECT_EQ(EncryptText(QStringLiteral("文档管理"), 3).size(), 32);
    EXPECT_EQ(DecryptText(EncryptText(QStringLiteral("ab") + QChar(0), 3), 3), QStringLiteral("ab"));
    {
        test::ScopedEnv cp("OVCLIENT_CODEPAGE", "UTF-8");
        EXPECT_EQ(EncryptText(QStringLiteral("文档管理系统"), 3).size(), 64); // 18 UTF-8 bytes
        EXPECT_NE(EncryptText(QStringLiteral("文档管理系统"), 3), QStringLiteral("58F00F6179CF117C8436F8C4B861FB79"));
    }
}

TEST(TextEncryption, KeySettingReplacesTheBuiltInKey)
{
    const QString builtIn = EncryptText(QStringLiteral("admin"), 3);
    test::ScopedEnv key("OVCLIENT_TEXTKEY", "another key");
    EXPECT_EQ(TextKey(), QStringLiteral("another key"));
    EXPECT_NE(EncryptText(QStringLiteral("admin"), 3), builtIn);
    EXPECT_EQ(EncryptText(QStringLiteral("admin"), 3),
              EncryptTextWithKey(QStringLiteral("admin"), QStringLiteral("another key"), 3));
}
