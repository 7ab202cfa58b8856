// Searchable scans.
// (a) One A4 page at 300 dpi (Chinese and English lines) from its page file to a PDF file with the
//     recognised text (WriteScanPdf, chi_sim+eng), beside "tesseract PAGE OUT -l chi_sim+eng pdf"
//     on the same page file; rounds alternate which goes first. Goal: median ratio <= 1.1.
// (b) The window thread while the capture window scans three pages (SANE's test backend, 300 dpi)
//     and its upload dialog recognises them into one PDF and uploads it to ovserver: a timer on
//     the window thread records the longest gap between its ticks, beside the same timer idle.
//     Goal: a longest stall under 100 ms.
#include "bench/BenchSupport.h"
#include "bench/CountingPrompts.h"
#include "bench/LongestGap.h"
#include "bench/Rounds.h"
#include "capture/ScanPdf.h"
#include "capture/TwainUploadFrm.h"
#include "capture/TwainXeFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/Camera.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace ov;

namespace {

using ov::bench::CountingPrompts;

// kRounds sets the rounds of part (a), kWindowRounds those of part (b), and kPages the pages
// scanned before each upload in (b).
constexpr int kRounds = 5;
constexpr int kWindowRounds = 3;
constexpr int kPages = 3;
const char kLanguages[] = "chi_sim+eng";

// A page of a letter: a Chinese heading and paragraphs of Chinese and English lines.
QImage page()
{
    // 2480 x 3508 pixels is A4 (210 x 297 mm) at 300 dpi: 210 / 25.4 * 300 is about 2480.
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.fill(Qt::white);
    // 300 / 0.0254 is 11811.02 dots per metre, and the + 0.5 rounds it to 11811, so the page file
    // carries 300 dpi for the recogniser.
    const int dpm = int(300 / 0.0254 + 0.5);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    QPainter p(&image);
    p.setPen(Qt::black);
    QFont chinese(QStringLiteral("Noto Sans CJK SC"));
    chinese.setPixelSize(50);
    QFont english(QStringLiteral("DejaVu Serif"));
    english.setPixelSize(42);
    int y = 300;
    for (int block = 0; block < 6; ++block) {
        p.setFont(chinese);
        for (int line = 0; line < 4; ++line, y += 80)
            p.drawText(220, y,
                       QStringLiteral("第%1段第%2行：本合同由双方签字盖章后生效，扫描件可以检索。")
                           .arg(block + 1)
                           .arg(line + 1));
        p.setFont(english);
        for (int line = 0; line < 4; ++line, y += 70)
            p.drawText(220, y,
                       QStringLiteral("Paragraph %1 line %2: the contract takes effect once signed and sealed.")
                           .arg(block + 1)
                           .arg(line + 1));
        y += 40;
    }
    return image;
}

// Our path: WriteScanPdf on this one page file with the same languages as the command; a run
// counts only when the PDF was written and has a text layer.
bool ours(const QString &pageFile, const QString &pdf)
{
    ScanPdfOptions options;
    options.languages = QLatin1String(kLanguages);
    const ScanPdfOutcome out = WriteScanPdf({pageFile}, pdf, options, {}, nullptr);
    return out.written && out.textLayer;
}

// The command gets the page file, an output base and "pdf"; success needs a normal exit with code
// 0 within 600000 ms (10 minutes) and a file at base + ".pdf".
bool byCommand(const QString &program, const QString &pageFile, const QString &base)
{
    QProcess p;
    p.start(program, {pageFile, base, QStringLiteral("-l"), QLatin1String(kLanguages), QStringLiteral("pdf")});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           QFile::exists(base + QStringLiteral(".pdf"));
}

int recognition()
{
    // Without tesseract on the PATH, part (a) has no baseline, so it reports a skip and returns 0,
    // which lets main go on to part (b).
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        std::printf("ocr (a): the tesseract command is not installed; skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString pageFile = dir.filePath(QStringLiteral("ovscan_0.bmp"));
    const QString mine = dir.filePath(QStringLiteral("Scan.pdf"));
    const QString theirs = dir.filePath(QStringLiteral("command"));
    QString error;
    // One untimed run of each side checks that both work before any timing and serves as a
    // warm-up; error is filled only by WritePageFile.
    if (!WritePageFile(page(), pageFile, &error) || !ours(pageFile, mine) || !byCommand(tesseract, pageFile, theirs)) {
        std::printf("ocr (a): making or recognising the page failed %s\n", qPrintable(error));
        return 1;
    }
    std::printf("(a) an A4 page at 300 dpi (2480 x 3508) to a PDF with its text, %s, %d rounds, interleaved\n",
                kLanguages, kRounds);
    std::fflush(stdout);
    // Ours is the subject and the command the baseline; Timed gives milliseconds, so each ratio is
    // ours / command for the same round.
    const auto rounds = bench::AlternateRounds(
        kRounds, [&](int) { return bench::Timed([&] { return ours(pageFile, mine); }); },
        [&](int) { return bench::Timed([&] { return byCommand(tesseract, pageFile, theirs); }); });
    // Any failed run in any round ends all rounds with nothing, and part (a) fails.
    if (!rounds)
        return 1;
    bench::ReportSpread("tesseract command (page file to PDF)", rounds->baseline, "ms", 0);
    bench::ReportSpread("ours (page file to PDF)", rounds->subject, "ms", 0);
    bench::ReportSpread("ours / command", rounds->ratios, "", 2);
    bench::ReportMedianAtMost("ours / command, median", rounds->ratios, 1.1);
    return 0;
}

// Part (b): a seeded server, a login with the password on stdin, then the capture window with the
// system scanner and camera, counting its prompts.
int window()
{
    bench::SeededServer server;
    bench::RunOvc({QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port),
                   QStringLiteral("--user"), QStringLiteral("bench"), QStringLiteral("--password-stdin")},
                  "bench\n");
    RecreateClientConfig();

    const auto scanner = CreateSystemScanner();
    const auto camera = CreateSystemCamera();
    CountingPrompts prompts;
    TTwainXeFrm frm(nullptr, *scanner, *camera, prompts);
    // The upload goes to the seeded server's user and folder, whose ids are held as strings.
    frm.UploadOwnerId = server.user.toInt();
    frm.UploadFolderId = server.folder.toLongLong();
    frm.plUpload->show();
    frm.show();
    frm.chbSearchablePdf->setChecked(true);
    // LongestGap here only runs the event loop until the devices are listed or 60 s pass; its gap
    // is not used.
    bench::LongestGap([&] { return frm.DevicesListed(); }, 60000);
    // With the test backend as the only SANE backend, an empty source list means SANE found no
    // device.
    if (frm.cbTwainSource->count() == 0) {
        std::printf("ocr (b): SANE's test backend is not installed; skipped\n");
        return 0;
    }
    frm.cbScanResolution->setCurrentIndex(frm.cbScanResolution->findData(300));
    frm.cbScanMode->setCurrentIndex(frm.cbScanMode->findData(int(ScanSettings::Mode::Color)));
    std::printf("(b) %d pages of 200 x 200 mm at 300 dpi scanned into the capture window, recognised into one PDF "
                "and uploaded, %d rounds\n",
                kPages, kWindowRounds);
    std::fflush(stdout);

    // Numbers the uploads so each round's PDF gets its own name, Round0, Round1 and so on; it
    // advances only when a dialog opened.
    int round = 0;
    // The minimum baseline of 1.0 keeps each ratio from dividing by an idle gap under 1 ms.
    const auto rounds = bench::AlternateRounds(
        kWindowRounds,
        [&](int) -> std::optional<double> {
            const int shownBefore = prompts.shown;
            bool uploading = false;
            // done() is polled every 1 ms and works as a state machine: wait while scanning,
            // acquire pages until there are kPages, then open the upload dialog once, name the
            // file and click Upload; the round is finished when the dialog is gone.
            const double gap = bench::LongestGap(
                [&] {
                    if (frm.Scanning())
                        return false;
                    if (!uploading && frm.Pages().count() < kPages) {
                        frm.Acquire();
                        return false;
                    }
                    if (!uploading) {
                        uploading = true;
                        frm.Upload();
                        TTwainUploadFrm *dialog = frm.UploadDialog();
                        // With no dialog the round stops at once; the prompt check after the loop
                        // then decides whether the round counts.
                        if (!dialog)
                            return true;
                        dialog->edtFileName->setText(QStringLiteral("Round%1").arg(round++));
                        dialog->btnUpload->click();
                        return false;
                    }
                    return frm.UploadDialog() == nullptr;
                },
                600000);
            // The window says "Uploaded!" once, and nothing else.
            if (prompts.shown != shownBefore + 1 || !prompts.last.startsWith(Tr(WLS_Over, HSL_ENG)) ||
                frm.Pages().count() != 0) {
                // The last prompt's text shows what the window said instead; the nothing returned
                // here ends all rounds.
                std::printf("ocr (b): the pages did not go up: %s\n", qPrintable(prompts.last));
                return std::nullopt;
            }
            frm.show();
            return gap;
        },
        [](int) -> std::optional<double> { return bench::IdleGap(); }, 1.0);
    if (!rounds)
        return 1;
    bench::ReportSpread("longest gap, idle window thread", rounds->baseline, "ms", 2);
    bench::ReportSpread("longest gap, scan + recognition + upload", rounds->subject, "ms", 2);
    // The goal applies to the worst round, not to the median: every round must stay under 100 ms.
    bench::ReportWorstBelow("longest stall, worst round", rounds->subject, 100);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A home of its own and SANE with its test backend alone.
    QTemporaryDir home;
    bench::UsePrivateHome(home);
    QFile dll(home.filePath(QStringLiteral("dll.conf")));
    QFile test(home.filePath(QStringLiteral("test.conf")));
    if (!dll.open(QIODevice::WriteOnly) || !test.open(QIODevice::WriteOnly))
        return 1;
    // dll.conf lists the SANE backends to load, here only "test"; test.conf asks for one
    // colour-pattern device whose scan area ends at 200 mm across and down, the pages part (b)
    // reports.
    dll.write("test\n");
    test.write("number_of_devices 1\nmode Color\ntest-picture \"Color pattern\"\nbr_x 200.0\nbr_y 200.0\n");
    dll.close();
    test.close();
    // Set before QApplication is made and before any scanner is created, so SANE reads this
    // directory.
    qputenv("SANE_CONFIG_DIR", home.path().toLocal8Bit());
    // Offscreen unless the caller chose a platform, so the windows need no display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    try {
        // A failing part (a) stops here; its skip returns 0, so part (b) still runs.
        if (const int rc = recognition())
            return rc;
        return window();
    } catch (const std::exception &e) {
        std::printf("ocr: %s\n", e.what());
        return 1;
    }
}
