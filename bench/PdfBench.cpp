// PDF previews: time to the first page of a 500-page PDF, opened and drawn the way the viewer
// does it (Qt PDF), beside "pdftoppm -f 1 -l 1" of the same file at the same resolution. Rounds
// alternate which goes first; the median ratio and the spread of the rounds are printed.
#include "bench/Rounds.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Nine rounds, an odd count, so the median is one measured round; both sides draw at the same
// kDpi.
constexpr int kPages = 500;
constexpr int kRounds = 9;
constexpr int kDpi = 96;

bool writeDocument(const QString &file)
{
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 300 dpi an A4 page is about 2480 x 3508 device units, so the frame from (180, 200) to
    // (2280, 3400) and the last line at 450 + 39 * 70 = 3180 all fall on the page.
    writer.setResolution(300);
    QPainter p(&writer);
    // The painter is inactive when the writer cannot open the file.
    if (!p.isActive())
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    p.setFont(font);
    for (int page = 1; page <= kPages; ++page) {
        // A new page before every page but the first gives exactly kPages pages.
        if (page > 1)
            writer.newPage();
        p.drawText(200, 300, QStringLiteral("Page %1 of the yearly archive").arg(page));
        for (int line = 0; line < 40; ++line)
            p.drawText(
                200, 450 + line * 70,
                QStringLiteral("Line %1: figures of the regional offices with the notes of the board").arg(line));
        p.drawRect(180, 200, 2100, 3200);
    }
    return true;
}

// The viewer's way: open the document and draw page 1 at the screen's resolution.
bool firstPageHere(const QString &file)
{
    QPdfDocument doc;
    // A wrong page count fails the run as well, so a partly written file cannot pass.
    if (doc.load(file) != QPdfDocument::Error::None || doc.pageCount() != kPages)
        return false;
    const QSizeF points = doc.pagePointSize(0);
    // Points are 1/72 inch: an A4 page of about 595 x 842 points becomes about 794 x 1123 pixels
    // at 96 dpi.
    const QSize pixels((points * kDpi / 72.0).toSize());
    const QImage image = doc.render(0, pixels);
    return !image.isNull();
}

bool firstPageByPdftoppm(const QString &program, const QString &file, const QString &outPrefix)
{
    QProcess p;
    // -f 1 -l 1 limits the output to page 1, -r matches kDpi, and the PNG goes beside outPrefix.
    p.start(program, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                      QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"), file, outPrefix});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) {
        std::printf("pdf: pdftoppm is not installed; skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("archive.pdf"));
    // The file is written once and every round reads it; this untimed run of both sides checks
    // them and warms them up.
    if (!writeDocument(file) || !firstPageHere(file) ||
        !firstPageByPdftoppm(pdftoppm, file, dir.filePath(QStringLiteral("page")))) {
        std::printf("pdf: making or reading the %d-page document failed\n", kPages);
        return 1;
    }
    std::printf("a %d-page PDF, page 1 at %d dpi, %d rounds, interleaved\n", kPages, kDpi, kRounds);
    std::fflush(stdout);

    // The viewer's way is the subject and pdftoppm the baseline, both in ms, so each ratio is
    // viewer / pdftoppm.
    const auto rounds = ov::bench::AlternateRounds(
        kRounds, [&](int) { return ov::bench::Timed([&] { return firstPageHere(file); }); },
        [&](int) {
            return ov::bench::Timed(
                [&] { return firstPageByPdftoppm(pdftoppm, file, dir.filePath(QStringLiteral("page"))); });
        });
    if (!rounds)
        return 1;
    ov::bench::ReportSpread("pdftoppm -f 1 -l 1", rounds->baseline, "ms", 2);
    ov::bench::ReportSpread("viewer: open and draw page 1", rounds->subject, "ms", 2);
    ov::bench::ReportSpread("viewer / pdftoppm", rounds->ratios, "", 2);
    // The goal: the viewer takes at most twice as long as pdftoppm, by the median of the rounds.
    ov::bench::ReportMedianAtMost("viewer / pdftoppm, median", rounds->ratios, 2.0);
    return 0;
}
