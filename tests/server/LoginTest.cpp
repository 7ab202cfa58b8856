// Logins: every refusal costs the same hashing, repeated failures wait longer and longer, and
// sessions end after an idle time.
#include "ServerFixture.h"

#include "server/LoginThrottle.h"
#include "server/Security.h"
#include "server/Sessions.h"

#include <QDateTime>

namespace ov::test {
namespace {

using LoginTest = ServerFixture;

QString loginText(const QString &name, const QString &password)
{
    return QStringLiteral("[Name]%1[/Name][PassWord]%2[/PassWord]").arg(name, password);
}

TEST_F(LoginTest, EveryLoginDerivesExactlyOneHash)
{
    // The answer time must not tell an unknown name from a wrong password. (The server makes
    // its dummy hash before it serves.)
    security::DummyHash();
    const struct {
        const char *name;
        QString text;
        int type;
    } cases[] = {
        {"unknown name", loginText(QStringLiteral("nobody"), QStringLiteral("pw-ann")), 82},
        {"wrong password", loginText(QStringLiteral("ann"), QStringLiteral("pw-ben")), 82},
        {"no name", loginText(QString(), QStringLiteral("x")), 82},
        {"no request text", QString(), 82},
        {"disabled user", loginText(QStringLiteral("dis"), QStringLiteral("pw-dis")), 88},
        {"right password", loginText(QStringLiteral("amy"), QStringLiteral("pw-amy")), 86},
    };
    for (const auto &c : cases) {
        const qint64 before = security::DerivationCount();
        EXPECT_EQ(ask(84, c.text).type, c.type) << c.name;
        EXPECT_EQ(security::DerivationCount() - before, 1) << c.name;
    }
}

TEST_F(LoginTest, SessionsIdleBeyondTheLimitEndAndLeaveTheStore)
{
    const qint64 hour = 3600 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString fresh = security::NewToken();
    const QString stale = security::NewToken();
    const QString unrecorded = security::NewToken();
    store->addSession(security::TokenHash(fresh), ann, QString(), QString(), now - 7 * hour);
    store->addSession(security::TokenHash(stale), ann, QString(), QString(), now - 9 * hour);
    store->addSession(security::TokenHash(unrecorded), amy, QString(), QString(), 0);

    SessionCache sessions;
    sessions.setIdleLimit(8 * hour);
    sessions.load(*store);
    EXPECT_EQ(sessions.userOf(fresh), ann);
    EXPECT_EQ(sessions.userOf(stale), 0);
    EXPECT_EQ(sessions.userOf(unrecorded), amy); // from before uses were recorded: counts from now
    QList<QByteArray> stored;
    for (const auto &s : store->activeSessions())
        stored.append(s.tokenHash);
    EXPECT_FALSE(stored.contains(security::TokenHash(stale)));
    EXPECT_TRUE(stored.contains(security::TokenHash(fresh)));

    // The use just made is what the next start counts from.
    sessions.save(*store);
    qint64 lastUse = 0;
    for (const auto &s : store->activeSessions()) {
        if (s.tokenHash == security::TokenHash(fresh))
            lastUse = s.lastUsedMs;
    }
    EXPECT_GE(lastUse, now);
}

TEST(LoginThrottleTest, FailuresOfANameSlowDownOnlyTheSourceThatFailed)
{
    LoginThrottle::Limits limits;
    limits.baseMs = 100;
    limits.maxMs = 400;
    limits.forgetMs = 10000;
    LoginThrottle throttle(limits);
    const QString name = QStringLiteral("ann");
    const QString guesser = QStringLiteral("10.0.1.1");
    qint64 t = 1000;
    // Three failures are answered at once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(throttle.reserve(name, guesser, t), t) << i;
        throttle.failed(name, guesser, t);
        t += 10;
    }
    // Then each further attempt from there waits the doubled delay after the previous one, up to
    // the maximum; the name's letter case makes no difference.
    qint64 previous = t - 10;
    for (const qint64 delay : {100, 200, 400, 400}) {
        const qint64 slot = throttle.reserve(QStringLiteral("ANN"), guesser, previous + 1);
        EXPECT_EQ(slot, previous + delay);
        throttle.failed(name, guesser, slot);
        previous = slot;
    }
    // The same name from anywhere else is answered at once: nobody is locked out by a guesser.
    for (const char *elsewhere : {"10.0.2.1", "10.0.1.2", "2001:db8:0:1::5"})
        EXPECT_EQ(throttle.reserve(name, QLatin1String(elsewhere), previous + 1), previous + 1) << elsewhere;
    // A success forgets the name's failures from that source, not the source's own.
    throttle.succeeded(name, guesser);
    EXPECT_EQ(throttle.reserve(name, guesser, previous + 2), previous + 2);
}

TEST(LoginThrottleTest, AnIpv6SourceIsItsNetworkAndMappedAddressesAreIpv4)
{
    LoginThrottle::Limits limits;
    limits.baseMs = 100;
    limits.freeByAddress = 1;
    LoginThrottle throttle(limits);
    // Failures from addresses of one /64 add up, so that a machine cannot hop within its block.
    throttle.failed(QStringLiteral("a"), QStringLiteral("2001:db8:1:2::1"), 0);
    throttle.failed(QStringLiteral("b"), QStringLiteral("2001:db8:1:2:ffff::9"), 0);
    EXPECT_EQ(throttle.reserve(QStringLiteral("c"), QStringLiteral("2001:db8:1:2::77"), 1), 200);
    EXPECT_EQ(throttle.reserve(QStringLiteral("c"), QStringLiteral("2001:db8:1:3::1"), 1), 1);
    throttle.failed(QStringLiteral("a"), QStringLiteral("::ffff:192.0.2.7"), 0);
    throttle.failed(QStringLiteral("b"), QStringLiteral("192.0.2.7"), 0);
    EXPECT_EQ(throttle.reserve(QStringLiteral("c"), QStringLiteral("192.0.2.7"), 1), 200);
    EXPECT_EQ(throttle.reserve(QStringLiteral("c"), QStringLiteral("192.0.2.8"), 1), 1);
}

TEST(LoginThrottleTest, FailuresFromAnAddressSlowDownEveryNameAndAreForgotten)
{
    LoginThrottle::Limits limits;
    limits.baseMs = 100;
    limits.maxMs = 1000;
    limits.forgetMs = 5000;
    LoginThrottle throttle(limits);
    const QString address = QStringLiteral("10.9.9.9");
    qint64 t = 0;
    for (int i = 0; i < limits.freeByAddress; ++i) {
        ASSERT_EQ(throttle.reserve(QStringLiteral("user%1").arg(i), address, t), t) << i;
        throttle.failed(QStringLiteral("user%1").arg(i), address, t);
    }
    EXPECT_EQ(throttle.reserve(QStringLiteral("someone"), address, t + 1), t + 100);
    // Attempts that come together queue behind each other.
    EXPECT_EQ(throttle.reserve(QStringLiteral("else"), address, t + 1), t + 200);
    // A queue longer than the maximum delay: the answer would lie beyond it, and the refused
    // attempt takes no place.
    for (int i = 0; i < 20; ++i)
        throttle.reserve(QStringLiteral("more"), address, t + 1);
    const qint64 beyond = throttle.reserve(QStringLiteral("more"), address, t + 1);
    EXPECT_GT(beyond - (t + 1), limits.maxMs);
    EXPECT_EQ(throttle.reserve(QStringLiteral("more"), address, t + 1), beyond);
    // Quiet for longer than the forget time: answered at once again.
    const qint64 later = beyond + limits.forgetMs + 1;
    EXPECT_EQ(throttle.reserve(QStringLiteral("someone"), address, later), later);

    // A base delay of 0 turns the slowing down off.
    limits.baseMs = 0;
    LoginThrottle off(limits);
    for (int i = 0; i < 20; ++i)
        off.failed(QStringLiteral("x"), address, 5);
    EXPECT_EQ(off.reserve(QStringLiteral("x"), address, 6), 6);
}

} // namespace
} // namespace ov::test
