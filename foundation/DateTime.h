#pragma once
// Date-times as the wire and the index files hold them: days since 1899-12-30 in local time,
// the fraction being the time of day.
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace ov {

struct DateTime {
    double days = 0;

    static DateTime fromQDateTime(const QDateTime &local);
    static DateTime now();
    static DateTime fromDays(double d) { return DateTime{d}; }
    // Local calendar time; invalid when the value is not a finite day count in range.
    QDateTime toQDateTime() const;

    friend bool operator==(DateTime a, DateTime b) { return a.days == b.days; }
    friend bool operator<(DateTime a, DateTime b) { return a.days < b.days; }
};

// "YYYY-MM-DD HH:MM:SS" (also "YYYY-MM-DD", "HH:MM[:SS]"); raises ConversionError
// "Wrong date format" + text on anything else.
DateTime StrToDateTimeStrict(const QString &text);
DateTime StrToDateTimeDef(const QString &text, DateTime def);
QString DateTimeToText(DateTime dt);

std::int64_t DateTimeToTicks(DateTime dt);
DateTime TicksToDateTime(std::int64_t ticks);

} // namespace ov
