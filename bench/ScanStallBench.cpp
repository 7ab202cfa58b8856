// The window thread while pages scan: the capture window scans three 300 dpi colour pages with
// SANE's test backend (200 x 200 mm, its largest page), as a user pressing Acquire three times
// would; a timer on the window thread records the longest gap between its ticks. The baseline is
// the longest gap of the same timer while the window thread does nothing, measured in the same
// rounds; rounds alternate which goes first. The goal is a longest stall under 100 ms.
#include "bench/CountingPrompts.h"
#include "bench/LongestGap.h"
#include "bench/Rounds.h"
#include "capture/TwainXeFrm.h"
#include "platform/Camera.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace ov;

namespace {

using ov::bench::CountingPrompts;

constexpr int kRounds = 5;
constexpr int kPages = 3;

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
    bench::LongestGap([&] { return frm.DevicesListed(); }, 60000);
    if (frm.cbTwainSource->count() == 0) {
        std::printf("scan stall: SANE's test backend is not installed; skipped\n");
        return 0;
    }
    frm.cbScanResolution->setCurrentIndex(frm.cbScanResolution->findData(300));
    frm.cbScanMode->setCurrentIndex(frm.cbScanMode->findData(int(ScanSettings::Mode::Color)));
    std::printf("%d pages of 200 x 200 mm at 300 dpi in colour scanned into the capture window, %d rounds\n", kPages,
                kRounds);
    std::fflush(stdout);

    const auto rounds = bench::AlternateRounds(
        kRounds,
        [&](int) -> std::optional<double> {
            const int before = frm.Pages().count();
            const double gap = bench::LongestGap(
                [&] {
                    if (!frm.Scanning() && frm.Pages().count() < before + kPages)
                        frm.Acquire();
                    return !frm.Scanning() && frm.Pages().count() >= before + kPages;
                },
                300000);
            if (frm.Pages().count() < before + kPages || prompts.shown > 0) {
                std::printf("scan stall: the pages did not arrive: %s\n", qPrintable(prompts.last));
                return std::nullopt;
            }
            return gap;
        },
        [](int) -> std::optional<double> { return bench::IdleGap(); }, 1.0);
    if (!rounds)
        return 1;
    bench::ReportSpread("longest gap, idle window thread", rounds->baseline, "ms", 2);
    bench::ReportSpread("longest gap, while three pages scan", rounds->subject, "ms", 2);
    bench::ReportSpread("scanning / idle", rounds->ratios, "", 2);
    bench::ReportWorstBelow("longest stall while scanning, worst round", rounds->subject, 100);
    return 0;
}
