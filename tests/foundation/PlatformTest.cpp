#include "foundation/Aes.h"
#include "platform/CodePage.h"
#include "platform/NetAdapters.h"
#include "platform/SecretStore.h"
#include "tests/support/PrivateKeychain.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <thread>
#include <vector>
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

// The program's own thread runs no event loop here, as in the command line.
TEST(SecretStore, SavesReadsAndRemovesFromAnyThread)
{
    if (!test::PrivateKeychain::available())
        GTEST_SKIP() << "no D-Bus daemon or keychain daemon installed";
    const test::PrivateKeychain &keychain = test::PrivateKeychain::ForThisProcess();
    ASSERT_TRUE(keychain.ok()) << keychain.error().toStdString();
    const auto store = CreateSystemSecretStore();
    QString why;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(store->write(QStringLiteral("login:a@h:1"), QStringLiteral("pw%1").arg(round), &why)) << why.toStdString();
        EXPECT_EQ(store->read(QStringLiteral("login:a@h:1")), std::optional<QString>(QStringLiteral("pw%1").arg(round)));
    }
    // Several threads at once, each with its own entry.
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&store, &ok, i] {
            const QString key = QStringLiteral("login:t%1@h:1").arg(i);
            QString error;
            bool good = true;
            for (int n = 0; n < 3; ++n) {
                good = good && store->write(key, QStringLiteral("v%1").arg(n), &error);
                good = good && store->read(key) == std::optional<QString>(QStringLiteral("v%1").arg(n));
            }
            store->remove(key);
            ok[i] = good && !store->read(key).has_value();
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
    store->remove(QStringLiteral("login:a@h:1"));
    EXPECT_EQ(store->read(QStringLiteral("login:a@h:1")), std::nullopt);
    store->remove(QStringLiteral("login:a@h:1")); // gone already: nothing happens
}

TEST(SecretStore, WithoutASessionThereIsNoKeychain)
{
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    const auto store = CreateSystemSecretStore();
    QString why;
    EXPECT_FALSE(store->write(QStringLiteral("k"), QStringLiteral("v"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("keychain"))) << why.toStdString();
    EXPECT_EQ(store->read(QStringLiteral("k")), std::nullopt);
    store->remove(QStringLiteral("k"));
}
