/*
 * Checks DateTime, a count of days as a double from 1899-12-30. The tests cover strict and
 * defaulting text parsing, the canonical text form, tick and QDateTime conversion, and now() under
 * a changed time zone. Parsing accepts short fields, a missing time or missing seconds, and
 * surrounding spaces. It raises ConversionError on anything else, and the Def variant turns that
 * error into the given default.
 */
#include "foundation/DateTime.h"
#include "foundation/Errors.h"

#include <QDeadlineTimer>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace ov;

TEST(Dates, TextsAndDayCounts)
{
    // Each case pairs an input text with its expected day count and the canonical text it prints
    // as. For negative counts the fraction still runs forward within the day: -1.25 is day -1 plus
    // 0.25, which is 06:00.
    struct {
        const char *text;
        double days;
        const char *canonical;
    } cases[] = {
        {"2024-01-15 12:00:00", 45306.5, "2024-01-15 12:00:00"},
        {"1899-12-30 00:00:00", 0, "1899-12-30 00:00:00"},
        {"1899-12-29 06:00:00", -1.25, "1899-12-29 06:00:00"},
        {"2024-1-5 3:04", 45296 + (3 * 60 + 4) / 1440.0, "2024-01-05 03:04:00"},
        {"2024-01-15", 45306, "2024-01-15 00:00:00"},
        {" 2000-02-29 23:59:59 ", 36585 + 86399 / 86400.0, "2000-02-29 23:59:59"},
    };
    for (const auto &c : cases) {
        const DateTime dt = StrToDateTimeStrict(QString::fromLatin1(c.text));
        EXPECT_NEAR(dt.days, c.days, 1e-9) << c.text;
        EXPECT_EQ(DateTimeToText(dt), QString::fromLatin1(c.canonical)) << c.text;
    }
}

TEST(Dates, BadTextRaisesOrGivesTheDefault)
{
    // The rejected inputs cover slashes, an impossible day, hour 24 and trailing text.
    for (const char *bad : {"", "abc", "2024/01/15 10:00:00", "2024-02-30 00:00:00", "2024-01-15 24:00:00",
                            "2024-01-15 10:00:00 extra"}) {
        try {
            StrToDateTimeStrict(QString::fromLatin1(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ConversionError &e) {
            // The message is "Wrong date format" with the input appended directly, with no
            // separator.
            EXPECT_EQ(e.text(), QStringLiteral("Wrong date format") + QString::fromLatin1(bad));
        }
        EXPECT_EQ(StrToDateTimeDef(QString::fromLatin1(bad), DateTime{7.5}).days, 7.5);
    }
}

TEST(Dates, Ticks)
{
    // Ticks are days times one billion: 45306.5 days give 45306500000000.
    EXPECT_EQ(DateTimeToTicks(DateTime{45306.5}), 45306500000000LL);
    EXPECT_EQ(DateTimeToTicks(DateTime{0}), 0);
    EXPECT_EQ(TicksToDateTime(45306500000000LL).days, 45306.5);
    // A second survives the round trip through ticks to the text.
    const DateTime t = StrToDateTimeStrict(QStringLiteral("2026-12-12 21:50:15"));
    EXPECT_EQ(DateTimeToText(TicksToDateTime(DateTimeToTicks(t))), QStringLiteral("2026-12-12 21:50:15"));
}

TEST(Dates, QDateTimeConversion)
{
    const QDateTime q(QDate(2024, 1, 15), QTime(12, 0));
    EXPECT_EQ(DateTime::fromQDateTime(q).days, 45306.5);
    EXPECT_EQ(DateTime{45306.5}.toQDateTime(), q);
    // A day count beyond QDateTime's range gives an invalid QDateTime, and NaN prints as empty
    // text.
    EXPECT_FALSE(DateTime{1e300}.toQDateTime().isValid());
    EXPECT_EQ(DateTimeToText(DateTime{std::numeric_limits<double>::quiet_NaN()}), QString());
}

TEST(Dates, NowIsTheLocalTimeOfTheSystemZone)
{
    // A zone far from UTC. now() takes up a change of zone within a second: polled for it until
    // a deadline, then compared with Qt's reading of the local time.
    const QByteArray was = qgetenv("TZ");
    // The POSIX zone "CST-8" lies eight hours ahead of UTC.
    qputenv("TZ", "CST-8");
    auto utcDays = [] { return 25569 + QDateTime::currentMSecsSinceEpoch() / 86400000.0; }; // from 1899-12-30
    const QDeadlineTimer deadline(10000);
    while (std::fabs(DateTime::now().days - utcDays() - 8.0 / 24) > 2.0 / 86400 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polls until the deadline, not a fixed wait
    const double expected = DateTime::fromQDateTime(QDateTime::currentDateTime()).days;
    const double now = DateTime::now().days;
    const double utc = utcDays();
    // TZ is restored before the checks, so a failed expectation does not leave the changed zone to
    // later tests.
    if (was.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", was);
    EXPECT_NEAR(now, expected, 2.0 / 86400);
    EXPECT_NEAR(now - utc, 8.0 / 24, 2.0 / 86400);
}
