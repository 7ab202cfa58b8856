#include "foundation/Aes.h"
#include "platform/CodePage.h"
#include "platform/NetAdapters.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ov;

TEST(CodePage, DefaultIsGbkAndTheEnvironmentOverrides)
{
    EXPECT_EQ(AnsiCodePageName(), QStringLiteral("GBK"));
    EXPECT_EQ(ToAnsi(QStringLiteral("文档a")), QByteArray("\xCE\xC4\xB5\xB5" "a"));
    EXPECT_EQ(FromAnsi(QByteArray("\xCE\xC4\xB5\xB5" "a")), QStringLiteral("文档a"));
    EXPECT_EQ(ToAnsi(QStringLiteral("a😀b")), QByteArray("a?b")); // not in the code page
    EXPECT_EQ(FromAnsi(QByteArray("a\x81")), QStringLiteral("a\uFFFD")); // cut-off lead byte
    test::ScopedEnv cp("OVCLIENT_CODEPAGE", "UTF-8");
    EXPECT_EQ(ToAnsi(QStringLiteral("文")), QByteArray("\xE6\x96\x87"));
}

TEST(NetAdapters, AddressListsHaveTheirForm)
{
    const auto adapters = ListNetAdapters();
    ASSERT_TRUE(adapters.has_value());
    const QString macs = GetAdapterMacList();
    const QString addresses = GetAdapterAddressList();
    static const QRegularExpression macForm(QStringLiteral("^([0-9A-F]{2}(-[0-9A-F]{2})*;)*$"));
    static const QRegularExpression addrForm(QStringLiteral("^(\\d+\\.\\d+\\.\\d+\\.\\d+  [0-9A-F]{2}(-[0-9A-F]{2})*;)*$"));
    EXPECT_TRUE(macForm.match(macs).hasMatch()) << macs.toStdString();
    EXPECT_TRUE(addrForm.match(addresses).hasMatch()) << addresses.toStdString();
    EXPECT_EQ(macs.count(QLatin1Char(';')), addresses.count(QLatin1Char(';')));
    EXPECT_FALSE(addresses.contains(QStringLiteral("127.0.0.1")));
}
