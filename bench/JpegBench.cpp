// Scanned pages to JPEG: a 300 dpi A4 colour page read from its page file and written as the
// upload's JPEG file (WriteJpegFile), beside "cjpeg -quality 90" of the same file. Rounds alternate
// which goes first; the median ratio and the spread of the rounds are printed.
#include "bench/Rounds.h"
#include "capture/ScanCapture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Each round encodes the page once with each encoder.
constexpr int kRounds = 9;

// A page as a scanner gives it: paper tone with grain, lines of text, a coloured stamp and a photo.
QImage page()
{
    // 2480 x 3508 pixels is A4 at 300 dpi. Seed 7 makes every run draw the same grain: each byte
    // of a row moves by -4 to +4 and is clamped to 0..255.
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.fill(QColor(246, 244, 236));
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < 3 * image.width(); ++x)
            line[x] = uchar(qBound(0, int(line[x]) + int(random.bounded(9)) - 4, 255));
    }
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(42);
    p.setFont(font);
    p.setPen(QColor(30, 30, 40));
    // 60 text lines at a 50-pixel pitch, from y = 300 to y = 3250, above the gradient block at y =
    // 3100.
    for (int row = 0; row < 60; ++row)
        p.drawText(220, 300 + row * 50,
                   QStringLiteral("Line %1 of the contract between the parties, signed and sealed").arg(row));
    QLinearGradient g(300, 3100, 1100, 3400);
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(200, 120, 40));
    p.fillRect(300, 3100, 900, 300, g);
    p.setPen(QPen(QColor(200, 30, 30), 12));
    p.drawEllipse(QPoint(1900, 3200), 220, 220);
    return image;
}

// Calls WritePageAsJpeg with a null third argument.
bool here(const QString &pageFile, const QString &out)
{
    return ov::WritePageAsJpeg(pageFile, out, nullptr);
}

bool byCjpeg(const QString &program, const QString &pageFile, const QString &out)
{
    QProcess p;
    // cjpeg gets the same quality constant as WritePageAsJpeg and 120 seconds to finish; the
    // result is true only for a normal exit with code 0.
    p.start(program,
            {QStringLiteral("-quality"), QString::number(ov::kJpegQuality), QStringLiteral("-outfile"), out, pageFile});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty()) {
        std::printf("jpeg: cjpeg is not installed; skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    // The page is saved as BMP, an input format that cjpeg reads.
    const QString pageFile = dir.filePath(QStringLiteral("ovscan_0.bmp"));
    const QString mine = dir.filePath(QStringLiteral("Scan.jpg"));
    const QString theirs = dir.filePath(QStringLiteral("cjpeg.jpg"));
    // Both encoders run once before any timing, and the output of WritePageAsJpeg must decode at
    // the full page size, so a failing encoder stops the run instead of being timed.
    if (!page().save(pageFile, "bmp") || !here(pageFile, mine) || !byCjpeg(cjpeg, pageFile, theirs) ||
        QImageReader(mine).size() != QSize(2480, 3508)) {
        std::printf("jpeg: making or encoding the page failed\n");
        return 1;
    }
    std::printf("a 300 dpi A4 colour page (2480 x 3508), quality %d, %d rounds, interleaved\n", ov::kJpegQuality,
                kRounds);
    std::fflush(stdout);

    // WritePageAsJpeg is the subject and cjpeg the baseline, so each ratio is ours / cjpeg; its
    // median is checked against 1.2.
    const auto rounds = ov::bench::AlternateRounds(
        kRounds, [&](int) { return ov::bench::Timed([&] { return here(pageFile, mine); }); },
        [&](int) { return ov::bench::Timed([&] { return byCjpeg(cjpeg, pageFile, theirs); }); });
    if (!rounds)
        return 1;
    ov::bench::ReportSpread("cjpeg -quality 90 (page file to JPEG)", rounds->baseline, "ms", 2);
    ov::bench::ReportSpread("upload's JPEG (page file to JPEG)", rounds->subject, "ms", 2);
    ov::bench::ReportSpread("ours / cjpeg", rounds->ratios, "", 2);
    ov::bench::ReportMedianAtMost("ours / cjpeg, median", rounds->ratios, 1.2);
    // The sizes printed are those of the files written in the last round.
    std::printf("file sizes: ours %lld bytes, cjpeg %lld bytes\n", QFileInfo(mine).size(), QFileInfo(theirs).size());
    return 0;
}
