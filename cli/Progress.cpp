/*
 * Draws a transfer's progress as one line on standard error, redrawn in place with a carriage
 * return, and formats byte counts for that line. A ProgressLine draws nothing unless standard
 * error is a terminal. It redraws at most every 200 ms until done reaches total. It ends its line
 * with a single newline, on finish() or on destruction.
 */
#include "cli/Progress.h"

#include "platform/Terminal.h"

#include <cstdio>

namespace ov::cli {

QString FormatBytes(double bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // Divides until the value is below 1024 or TiB is reached; for example, 1536 gives "1.5 KiB",
    // while plain bytes get no decimals.
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', u == 0 ? 0 : 1).arg(QLatin1String(units[u]));
}

ProgressLine::ProgressLine(const QString &label) : m_label(label), m_enabled(IsTerminal(StdStream::Error))
{
    m_clock.start();
}

ProgressLine::~ProgressLine()
{
    finish();
}

void ProgressLine::update(std::int64_t done, std::int64_t total)
{
    if (!m_enabled)
        return;
    if (m_startDone < 0)
        m_startDone = done; // a resumed transfer's rate counts only what moves now
    const qint64 now = m_clock.elapsed();
    // When done reaches total the throttle is skipped, so the final 100% state is always drawn.
    if (now - m_lastDraw < 200 && done < total)
        return;
    m_lastDraw = now;
    const double seconds = std::max<double>(now / 1000.0, 0.001);
    const double rate = double(done - m_startDone) / seconds;
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    QString left = QStringLiteral("--:--");
    // The time left stays "--:--" until some bytes have moved since the first update, or when done
    // exceeds total.
    if (rate > 0 && total >= done) {
        const qint64 s = qint64(double(total - done) / rate);
        left = QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    const QString line = QStringLiteral("\r%1  %2%  %3 of %4  %5/s  %6 left ")
                             .arg(m_label)
                             .arg(percent, 3)
                             .arg(FormatBytes(double(done)), FormatBytes(double(total)), FormatBytes(rate), left);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::finish()
{
    if (m_shown) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        m_shown = false;
    }
}

} // namespace ov::cli
