/*
 * Converts between DateTime day counts and calendar values, parses the text forms accepted by
 * StrToDateTimeStrict, and turns values into nanosecond-of-day ticks and back. Encoding and
 * decoding work on whole days plus a fraction in local time, so no time-zone conversion happens on
 * the way.
 */
#include "foundation/DateTime.h"

#include "foundation/Errors.h"

#include <QRegularExpression>
#include <atomic>
#include <climits>
#include <cmath>

namespace ov {

namespace {

// Day 0 of the day count; a time without a date lands on this day.
const QDate kEpoch(1899, 12, 30);
constexpr double kMsecsPerDay = 86400000.0;

// Negative day counts keep the time of day as a positive fraction pointing backwards from
// midnight, so encode and decode treat the sign symmetrically.
double encode(qint64 dayNumber, int msecsOfDay)
{
    const double t = msecsOfDay / kMsecsPerDay;
    // Day 2 at 06:00 encodes as 2.25, and day -1 at 06:00 as -1.25.
    return dayNumber >= 0 ? double(dayNumber) + t : double(dayNumber) - t;
}

bool parseDate(const QString &s, QDate &out)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})$"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return false;
    // A one-digit year is also treated as two-digit. A year more than 50 years after the current
    // one moves back a century, and one 50 or more years before it moves forward one.
    int year = m.captured(1).toInt();
    if (m.captured(1).size() <= 2) {
        // Two-digit years fall in the century window ending 50 years after this one.
        const int now = QDate::currentDate().year();
        year += (now / 100) * 100;
        if (year > now + 50)
            year -= 100;
        else if (year <= now - 50)
            year += 100;
    }
    // A date that does not exist, such as month 13 or February 30, fails here.
    const QDate d(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return false;
    out = d;
    return true;
}

bool parseTime(const QString &s, int &msecs)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3}))?)?$"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return false;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt();
    const int sec = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    // A fraction is padded on the right, so ".5" is 500 ms and ".05" is 50 ms.
    const int ms = m.captured(4).isEmpty() ? 0 : m.captured(4).leftJustified(3, QLatin1Char('0')).toInt();
    if (h > 23 || mi > 59 || sec > 59)
        return false;
    msecs = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

bool parse(const QString &text, DateTime &out)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return false;
    const QStringList parts = s.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QDate date = kEpoch;
    int msecs = 0;
    // A single part is tried as a date first and then as a time. A date alone is midnight; a time
    // alone lies on day 0, so "06:00" gives 0.25.
    if (parts.size() == 1) {
        if (!parseDate(parts[0], date) && !parseTime(parts[0], msecs))
            return false;
    } else if (parts.size() == 2) {
        if (!parseDate(parts[0], date) || !parseTime(parts[1], msecs))
            return false;
    } else {
        return false;
    }
    out.days = encode(kEpoch.daysTo(date), msecs);
    return true;
}

} // namespace

DateTime DateTime::fromQDateTime(const QDateTime &local)
{
    if (!local.isValid())
        return {};
    // Converted to local time first, since day counts are local.
    const QDateTime l = local.toLocalTime();
    return DateTime{encode(kEpoch.daysTo(l.date()), l.time().msecsSinceStartOfDay())};
}

DateTime DateTime::now()
{
    // The local time's offset is looked up at most once a second: each lookup rereads the
    // system's time zone, and transfers ask for the time several times per file.
    static std::atomic<qint64> offsetSecond{LLONG_MIN};
    static std::atomic<int> offsetSeconds{0};
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = utcMs / 1000;
    const bool known = offsetSecond.load(std::memory_order_acquire) == second;
    int offset = offsetSeconds.load(std::memory_order_relaxed);
    if (!known) {
        offset = QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
        offsetSeconds.store(offset, std::memory_order_relaxed);
        offsetSecond.store(second, std::memory_order_release);
    }
    const qint64 localMs = utcMs + qint64(offset) * 1000;
    // Floor division, so a moment just before 1970 lands on the previous day: localMs = -1 gives
    // day -1 and 86399999 ms into it.
    const qint64 day = localMs >= 0 ? localMs / 86400000 : (localMs - 86399999) / 86400000;
    return DateTime{encode(kEpoch.daysTo(QDate(1970, 1, 1)) + day, int(localMs - day * 86400000))};
}

// Calendar fields of a day count, without passing through a time zone.
static bool decode(double days, QDate &date, QTime &time)
{
    // Values that are not finite or lie beyond 3,000,000 days either way are refused, and callers
    // then give an invalid or empty result.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return false;
    const double whole = std::trunc(days);
    const double frac = std::fabs(days - whole);
    qint64 msecs = std::llround(frac * kMsecsPerDay);
    qint64 dayNumber = qint64(whole);
    // Rounding can reach a full day, as in 1.9999999999, which carries to the next day at 00:00; a
    // negative count carries away from zero.
    if (msecs >= qint64(kMsecsPerDay)) {
        msecs -= qint64(kMsecsPerDay);
        dayNumber += days >= 0 ? 1 : -1;
    }
    date = kEpoch.addDays(dayNumber);
    time = QTime::fromMSecsSinceStartOfDay(int(msecs));
    return true;
}

QDateTime DateTime::toQDateTime() const
{
    QDate d;
    QTime t;
    if (!decode(days, d, t))
        return {};
    return QDateTime(d, t);
}

DateTime StrToDateTimeStrict(const QString &text)
{
    DateTime dt;
    if (!parse(text, dt))
        throw ConversionError(QStringLiteral("Wrong date format") + text);
    return dt;
}

DateTime StrToDateTimeDef(const QString &text, DateTime def)
{
    DateTime dt;
    return parse(text, dt) ? dt : def;
}

QString DateTimeToText(DateTime dt)
{
    QDate d;
    QTime t;
    if (!decode(dt.days, d, t))
        return {};
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

std::int64_t DateTimeToTicks(DateTime dt)
{
    if (!std::isfinite(dt.days))
        return 0;
    // Extended precision and ties-to-even, as the server computes the same value.
    return std::llrint(static_cast<long double>(dt.days) * 1000000000.0L);
}

DateTime TicksToDateTime(std::int64_t ticks)
{
    return DateTime{double(static_cast<long double>(ticks) / 1000000000.0L)};
}

} // namespace ov
