// The window thread while pages scan: the capture window scans three 300 dpi colour pages with
// SANE's test backend (200 x 200 mm, its largest page), as a user pressing Acquire three times
// would; a timer on the window thread records the longest gap between its ticks. The baseline is
// the longest gap of the same timer while the window thread does nothing, measured in the same
// rounds; rounds alternate which goes first. The goal is a longest stall under 100 ms.
#include "capture/TwainXeFrm.h"
#include "platform/Camera.h"
#include "shell/ShellUi.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ov;

namespace {

constexpr int kRounds = 5;
constexpr int kPages = 3;

// Runs the event loop until done() or the limit, ticking every 5 ms; the longest gap in ms.
double longestGap(const std::function<bool()> &done, int limitMs)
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Messages are counted, not shown: nothing may wait for a click here.
class CountingPrompts : public ShellPrompts {
public:
    void show(QWidget *, Icon, const QString &, const QString &text) override
    {
        ++shown;
        last = text;
    }
    bool ask(QWidget *, const QString &, const QString &) override { return false; }
    int shown = 0;
    QString last;
};

} // namespace

int main(int argc, char **argv)
{
    // A home of its own (no configuration, no server) and SANE with its test backend alone.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QFile dll(home.filePath(QStringLiteral("dll.conf")));
    QFile test(home.filePath(QStringLiteral("test.conf")));
    if (!dll.open(QIODevice::WriteOnly) || !test.open(QIODevice::WriteOnly))
        return 1;
    dll.write("test\n");
    test.write("number_of_devices 1\nmode Color\ntest-picture \"Color pattern\"\nbr_x 200.0\nbr_y 200.0\n");
    dll.close();
    test.close();
    qputenv("SANE_CONFIG_DIR", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    const auto scanner = CreateSystemScanner();
    const auto camera = CreateSystemCamera();
    CountingPrompts prompts;
    TTwainXeFrm frm(nullptr, *scanner, *camera, prompts);
    frm.plUpload->show();
    frm.show();
    longestGap([&] { return frm.DevicesListed(); }, 60000);
    if (frm.cbTwainSource->count() == 0) {
        std::printf("scan stall: SANE's test backend is not installed; skipped\n");
        return 0;
    }
    frm.cbScanResolution->setCurrentIndex(frm.cbScanResolution->findData(300));
    frm.cbScanMode->setCurrentIndex(frm.cbScanMode->findData(int(ScanSettings::Mode::Color)));
    std::printf("%d pages of 200 x 200 mm at 300 dpi in colour scanned into the capture window, %d rounds\n", kPages,
                kRounds);
    std::fflush(stdout);

    std::vector<double> idle, scanning, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double i = 0, s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const int before = frm.Pages().count();
                s = longestGap(
                    [&] {
                        if (!frm.Scanning() && frm.Pages().count() < before + kPages)
                            frm.Acquire();
                        return !frm.Scanning() && frm.Pages().count() >= before + kPages;
                    },
                    300000);
                if (frm.Pages().count() < before + kPages || prompts.shown > 0) {
                    std::printf("scan stall: the pages did not arrive: %s\n", qPrintable(prompts.last));
                    return 1;
                }
            } else {
                QElapsedTimer t;
                t.start();
                i = longestGap([&] { return t.elapsed() > 1500; }, 120000);
            }
        }
        idle.push_back(i);
        scanning.push_back(s);
        ratios.push_back(s / std::max(i, 1.0));
    }
    const auto spread = [](const std::vector<double> &v, const char *name, const char *unit) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::printf("%-44s %12.2f %s   (rounds %.2f .. %.2f)\n", name, median(v), unit, *lo, *hi);
    };
    spread(idle, "longest gap, idle window thread", "ms");
    spread(scanning, "longest gap, while three pages scan", "ms");
    spread(ratios, "scanning / idle", "");
    const double worst = *std::max_element(scanning.begin(), scanning.end());
    std::printf("%-44s %12.2f ms (goal < 100: %s)\n", "longest stall while scanning, worst round", worst,
                worst < 100 ? "met" : "NOT MET");
    return 0;
}
