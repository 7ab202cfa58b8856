#pragma once
// How long the window thread's event loop goes without running: a timer ticking every 5 ms records
// the longest gap between its ticks.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace ov::bench {

// Runs the event loop until done() or the limit; the longest gap in ms.
inline double LongestGap(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    tick.start(5);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return longest;
}

// The baseline: the longest gap while the event loop has nothing to do for 1.5 s.
inline double IdleGap()
{
    QElapsedTimer t;
    t.start();
    return LongestGap([&] { return t.elapsed() > 1500; }, 120000);
}

} // namespace ov::bench
