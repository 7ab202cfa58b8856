// The window thread during a preview: a 30-page Word document is made into PDF by the office
// suite on a worker and shown in the PDF preview window, as a preview command does; a timer on the
// window thread records the longest gap between its ticks. The baseline is the longest gap of the
// same timer while the window thread does nothing, measured in the same rounds; rounds alternate
// which goes first. The goal is a longest stall under 100 ms.
#include "bench/WordDocument.h"
#include "platform/OfficeSuite.h"
#include "platform/Printers.h"
#include "preview/PdfPreviewFrm.h"
#include "preview/PdfPrinting.h"
#include "shell/ShellUi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ov;

namespace {

constexpr int kPages = 30;
constexpr int kRounds = 5;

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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    OfficeSuite office;
    if (!office.isInstalled()) {
        std::printf("preview stall: LibreOffice is not installed; skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    QString docx;
    if (bench::MakeWordDocument(office, dir.path(), kPages, docx).failed() ||
        office.convertToPdf(docx, dir.filePath(QStringLiteral("warm.pdf"))).failed()) {
        std::printf("preview stall: making the document failed\n");
        return 1;
    }
    std::printf("a %d-page .docx previewed (conversion on a worker, the PDF window on this thread), %d rounds\n",
                kPages, kRounds);
    std::fflush(stdout);

    const std::unique_ptr<PdfPrinting> printing = CreateSystemPdfPrinting();
    const std::unique_ptr<Printers> printers = CreateSystemPrinters();
    TPdfPreviewServices services{printing.get(), printers.get(), &StandardPrompts(), &office};

    std::vector<double> idle, preview, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double i = 0, p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                // The preview: conversion off this thread, then the window loads and draws page 1.
                const QString pdf = dir.filePath(QStringLiteral("round%1.pdf").arg(round));
                auto converted =
                    QtConcurrent::run([&office, docx, pdf] { return !office.convertToPdf(docx, pdf).failed(); });
                auto frm = std::make_unique<TPdfPreviewFrm>(services);
                frm->resize(800, 680);
                frm->show();
                bool loaded = false;
                QElapsedTimer shown;
                p = longestGap(
                    [&] {
                        if (!loaded && converted.isFinished()) {
                            frm->LoadFile(0, pdf);
                            loaded = true;
                            shown.start();
                        }
                        // Page 1 drawn, and a little beyond.
                        return loaded && shown.elapsed() > 300;
                    },
                    120000);
                if (!frm->Document() || frm->Document()->pageCount() < kPages) {
                    std::printf("preview stall: the document did not load\n");
                    return 1;
                }
            } else {
                QElapsedTimer t;
                t.start();
                i = longestGap([&] { return t.elapsed() > 1500; }, 120000);
            }
        }
        idle.push_back(i);
        preview.push_back(p);
        ratios.push_back(p / std::max(i, 1.0));
    }
    const auto spread = [](const std::vector<double> &v, const char *name, const char *unit) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::printf("%-44s %12.2f %s   (rounds %.2f .. %.2f)\n", name, median(v), unit, *lo, *hi);
    };
    spread(idle, "longest gap, idle window thread", "ms");
    spread(preview, "longest gap, during a preview", "ms");
    spread(ratios, "preview / idle", "");
    const double worst = *std::max_element(preview.begin(), preview.end());
    std::printf("%-44s %12.2f ms (goal < 100: %s)\n", "longest stall during a preview, worst round", worst,
                worst < 100 ? "met" : "NOT MET");
    return 0;
}
