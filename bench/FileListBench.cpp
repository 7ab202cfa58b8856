// The file window with a folder of 10,000 files: a timer on the window thread records the longest
// gap between its ticks from choosing the folder until the list shows every file (goal: under
// 100 ms), and that time is set beside `ovc ls` of the same folder, a whole process that asks the
// server and prints the list (goal: at most 2). Rounds alternate which goes first; medians and
// spreads are reported.
#include "bench/BenchSupport.h"
#include "bench/LongestGap.h"
#include "bench/Rounds.h"
#include "files/FileMagFrm.h"
#include "foundation/ClientConfig.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace ov;

namespace {

// In each round the window and ovc ls are each timed once.
constexpr int kFiles = 10000;
constexpr int kRounds = 5;

// Pumps the event loop in slices of at most 20 ms until done returns true. It throws after 300000
// ms, so a load that never ends stops the run instead of hanging it.
void waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 300000)
            throw std::runtime_error("the file window did not load");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 20);
    }
}

// Messages are printed: nothing waits for a click.
class PrintedPrompts : public ShellPrompts {
public:
    // Printing instead of showing a dialog means the offscreen run never blocks; ask answers no at
    // once.
    void show(QWidget *, Icon, const QString &, const QString &text) override
    {
        std::printf("    message: %s\n", qPrintable(text));
    }
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(false);
    }
};

// Prints the median and the lowest and highest round. v must hold at least one value, because the
// results of minmax_element are dereferenced.
void spread(const std::vector<double> &v, const char *name, const char *unit)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("%-52s %10.2f %s   (rounds %.2f .. %.2f)\n", name, bench::Median(v), unit, *lo, *hi);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::UsePrivateHome(home);
    // Keeps a platform the caller has already set, otherwise uses offscreen; it is set before
    // QApplication reads it.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    try {
        QTemporaryDir files;
        for (int i = 0; i < kFiles; ++i) {
            // Names are padded to five digits (i = 42 gives file00042.txt), so they sort in
            // numeric order.
            QFile f(QStringLiteral("%1/file%2.txt").arg(files.path()).arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::number(i));
        }
        bench::SeededServer server(files.path());
        bench::RunOvc({QStringLiteral("login"), QStringLiteral("--server"),
                       QStringLiteral("127.0.0.1:%1").arg(server.port), QStringLiteral("--user"),
                       QStringLiteral("bench"), QStringLiteral("--password-stdin")},
                      "bench\n");
        std::printf("a folder of %d files listed by the file window (off its thread) and by ovc ls, %d rounds\n",
                    kFiles, kRounds);
        std::fflush(stdout);

        PrintedPrompts prompts;
        ShellServices services;
        services.prompts = &prompts;
        QWidget host;
        host.resize(1000, 700);
        TFileMagFrm frm(ClientConfig(), services, &host);
        host.show();
        frm.ToFront();
        waitFor([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
        // Emits itemClicked on the last top-level organisation item directly, so no mouse event is
        // needed.
        QTreeWidgetItem *own = frm.OrgTree->topLevelItem(frm.OrgTree->topLevelItemCount() - 1);
        Q_EMIT frm.OrgTree->itemClicked(own, 0);
        // The second top-level item of FolderTree is used as the owner's node; the folder timed is
        // its child named "Up", and if there are several, the last one wins.
        QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
        waitFor([&] { return !frm.IsLoading() && owner->childCount() > 0; });
        QTreeWidgetItem *big = nullptr;
        for (int i = 0; i < owner->childCount(); ++i)
            if (owner->child(i)->text(0) == QLatin1String("Up"))
                big = owner->child(i);
        if (!big)
            throw std::runtime_error("the folder is not in the tree");

        std::vector<double> window, ovcLs, ratios, stalls, idle;
        for (int round = 0; round < kRounds; ++round) {
            double w = 0, o = 0, s = 0;
            for (int turn = 0; turn < 2; ++turn) {
                // Even rounds time the window first and odd rounds time ovc ls first. For example,
                // in round 0 the window goes first (turn 0), and in round 1 it goes second (turn
                // 1).
                if ((turn == 0) == (round % 2 == 0)) {
                    // From the owner's node (an empty list) to the folder's list shown.
                    frm.FolderTree->setCurrentItem(owner);
                    waitFor([&] { return !frm.IsLoading(); });
                    QElapsedTimer t;
                    bool started = false, shown = false;
                    // Chosen once the watchdog's loop runs.
                    QMetaObject::invokeMethod(
                        &frm,
                        [&] {
                            // The clock starts when the queued call runs inside the loop that
                            // LongestGap drives, so the measured time and the stall watch cover
                            // the same span.
                            t.start();
                            started = true;
                            frm.FolderTree->setCurrentItem(big);
                        },
                        Qt::QueuedConnection);
                    s = bench::LongestGap(
                        [&] {
                            // The load counts as finished only once loading has stopped and the
                            // model holds exactly kFiles rows. The forced repaint puts the
                            // painting of the visible rows inside the measured time.
                            if (started && !shown && !frm.IsLoading() && frm.Model()->rowCount() == kFiles) {
                                frm.FsList->viewport()->repaint();
                                w = double(t.nsecsElapsed()) / 1e6;
                                shown = true;
                            }
                            return shown;
                        },
                        300000);
                    if (!shown)
                        throw std::runtime_error("the list did not show");
                } else {
                    QElapsedTimer t;
                    t.start();
                    const QByteArray out = bench::RunOvc({QStringLiteral("ls"), server.user, server.folder});
                    o = double(t.nsecsElapsed()) / 1e6;
                    if (out.count('\n') < kFiles)
                        throw std::runtime_error("ovc ls listed too few files");
                }
            }
            window.push_back(w);
            ovcLs.push_back(o);
            stalls.push_back(s);
            // The divisor is at least 1 ms, so a very short ovc ls cannot inflate the ratio; for
            // example, w = 180 and o = 120 give 1.5.
            ratios.push_back(w / std::max(o, 1.0));
            QElapsedTimer t;
            t.start();
            // After each round, half a second with nothing to load is measured the same way,
            // giving the gap the window thread shows without any work, as a reference for the
            // stall figure.
            idle.push_back(bench::LongestGap([&] { return t.elapsed() > 500; }, 10000));
        }
        spread(ovcLs, "ovc ls of the folder", "ms");
        spread(window, "choosing the folder to its list shown", "ms");
        spread(ratios, "window / ovc ls", "");
        spread(idle, "longest gap, idle window thread", "ms");
        spread(stalls, "longest gap while the folder loads", "ms");
        // The worst round is reported beside the median; the stall goal is checked against the
        // worst round, not the median.
        const double worstRatio = *std::max_element(ratios.begin(), ratios.end());
        const double worstStall = *std::max_element(stalls.begin(), stalls.end());
        std::printf("%-52s %10.2f    (goal <= 2: %s)\n", "window / ovc ls, median", bench::Median(ratios),
                    bench::Median(ratios) <= 2 ? "met" : "NOT MET");
        std::printf("%-52s %10.2f    (worst round)\n", "window / ovc ls, worst round", worstRatio);
        std::printf("%-52s %10.2f ms (goal < 100: %s)\n", "longest stall while loading, worst round", worstStall,
                    worstStall < 100 ? "met" : "NOT MET");
    } catch (const std::exception &e) {
        std::printf("file list benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
