// The window thread during a preview: a 30-page Word document is made into PDF by the office
// suite on a worker and shown in the PDF preview window, as a preview command does; a timer on the
// window thread records the longest gap between its ticks. The baseline is the longest gap of the
// same timer while the window thread does nothing, measured in the same rounds; rounds alternate
// which goes first. The goal is a longest stall under 100 ms.
#include "bench/LongestGap.h"
#include "bench/Rounds.h"
#include "bench/WordDocument.h"
#include "platform/OfficeSuite.h"
#include "platform/Printers.h"
#include "preview/PdfPreviewFrm.h"
#include "preview/PdfPrinting.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <vector>

using namespace ov;

namespace {

constexpr int kPages = 30;
constexpr int kRounds = 5;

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

    const auto rounds = bench::AlternateRounds(
        kRounds,
        [&](int round) -> std::optional<double> {
            // The preview: conversion off this thread, then the window loads and draws page 1.
            const QString pdf = dir.filePath(QStringLiteral("round%1.pdf").arg(round));
            auto converted =
                QtConcurrent::run([&office, docx, pdf] { return !office.convertToPdf(docx, pdf).failed(); });
            auto frm = std::make_unique<TPdfPreviewFrm>(services);
            frm->resize(800, 680);
            frm->show();
            bool loaded = false;
            QElapsedTimer shown;
            const double gap = bench::LongestGap(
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
                return std::nullopt;
            }
            return gap;
        },
        [](int) -> std::optional<double> { return bench::IdleGap(); }, 1.0);
    if (!rounds)
        return 1;
    bench::ReportSpread("longest gap, idle window thread", rounds->baseline, "ms", 2);
    bench::ReportSpread("longest gap, during a preview", rounds->subject, "ms", 2);
    bench::ReportSpread("preview / idle", rounds->ratios, "", 2);
    bench::ReportWorstBelow("longest stall during a preview, worst round", rounds->subject, 100);
    return 0;
}
