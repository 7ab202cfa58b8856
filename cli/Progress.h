#pragma once
// A one-line progress display on a terminal: percentage, rate and time left.
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

namespace ov::cli {

class ProgressLine {
public:
    // Shown only when standard error is a terminal.
    explicit ProgressLine(const QString &label);
    ~ProgressLine();
    void update(std::int64_t done, std::int64_t total);
    void finish();

private:
    QString m_label;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1000;
    std::int64_t m_startDone = -1;
};

// "12.3 MiB"
QString FormatBytes(double bytes);

} // namespace ov::cli
