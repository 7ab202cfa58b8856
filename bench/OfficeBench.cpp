// Office previews: a 30-page Word document to PDF through the instance kept running for the
// session, beside a one-shot "soffice --convert-to pdf" of the same file (its profile made
// beforehand, so the baseline pays only for the start, not for a first start). Rounds alternate
// which goes first; the median ratio and the spread of the rounds are printed.
#include "bench/Rounds.h"
#include "bench/WordDocument.h"
#include "platform/OfficeSuite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <vector>

using namespace ov;

namespace {

constexpr int kPages = 30;
constexpr int kRounds = 7;

bool oneShot(const QString &program, const QString &profileUrl, const QString &source, const QString &outDir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                      QStringLiteral("-env:UserInstallation=") + profileUrl, QStringLiteral("--convert-to"),
                      QStringLiteral("pdf"), QStringLiteral("--outdir"), outDir, source});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OfficeSuite office;
    if (!office.isInstalled()) {
        std::printf("office: LibreOffice is not installed; skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    QString docx;
    OfficeSuite::Failure failure = bench::MakeWordDocument(office, dir.path(), kPages, docx);
    if (failure.failed()) {
        std::printf("office: making the document failed: %s\n", qPrintable(failure.text(false)));
        return 1;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const QString profileUrl =
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("one-shot profile"))).toString(QUrl::FullyEncoded);
    const QString outDir = dir.filePath(QStringLiteral("one-shot"));
    QDir().mkpath(outDir);
    // Warm-up of both: the one-shot's profile is made, the warm instance has converted once.
    if (!oneShot(program, profileUrl, docx, outDir) ||
        office.convertToPdf(docx, dir.filePath(QStringLiteral("warm.pdf"))).failed()) {
        std::printf("office: the warm-up conversion failed\n");
        return 1;
    }
    std::printf("%s, a %d-page .docx to PDF, %d rounds, interleaved\n", qPrintable(office.versionText()), kPages,
                kRounds);
    std::fflush(stdout);

    const auto rounds = bench::AlternateRounds(
        kRounds,
        [&](int) {
            return bench::Timed(
                [&] {
                    failure = office.convertToPdf(docx, dir.filePath(QStringLiteral("warm.pdf")));
                    if (failure.failed())
                        std::printf("office: %s\n", qPrintable(failure.text(false)));
                    return !failure.failed();
                },
                1);
        },
        [&](int) {
            return bench::Timed(
                [&] {
                    const bool ok = oneShot(program, profileUrl, docx, outDir);
                    if (!ok)
                        std::printf("office: the one-shot conversion failed\n");
                    return ok;
                },
                1);
        });
    if (!rounds)
        return 1;
    bench::ReportSpread("one-shot soffice --convert-to pdf", rounds->baseline, "ms", 2, 1000);
    bench::ReportSpread("warm instance", rounds->subject, "ms", 2, 1000);
    bench::ReportSpread("warm / one-shot", rounds->ratios, "", 2);
    bench::ReportMedianAtMost("warm / one-shot, median", rounds->ratios, 0.5);
    return 0;
}
