// Office previews: a 30-page Word document to PDF through the instance kept running for the
// session, beside a one-shot "soffice --convert-to pdf" of the same file (its profile made
// beforehand, so the baseline pays only for the start, not for a first start). Rounds alternate
// which goes first; the median ratio and the spread of the rounds are printed.
#include "bench/WordDocument.h"
#include "platform/OfficeSuite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ov;

namespace {

constexpr int kPages = 30;
constexpr int kRounds = 7;

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
        std::printf("office: making the document failed: %s\n", qPrintable(failure.text(HSL_ENG)));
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

    std::vector<double> warm, cold, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double w = 0, c = 0;
        for (int turn = 0; turn < 2; ++turn) {
            QElapsedTimer t;
            t.start();
            if ((turn == 0) == (round % 2 == 0)) {
                failure = office.convertToPdf(docx, dir.filePath(QStringLiteral("warm.pdf")));
                w = seconds(t);
                if (failure.failed()) {
                    std::printf("office: %s\n", qPrintable(failure.text(HSL_ENG)));
                    return 1;
                }
            } else {
                const bool ok = oneShot(program, profileUrl, docx, outDir);
                c = seconds(t);
                if (!ok) {
                    std::printf("office: the one-shot conversion failed\n");
                    return 1;
                }
            }
        }
        warm.push_back(w);
        cold.push_back(c);
        ratios.push_back(w / c);
    }
    const auto spread = [](const std::vector<double> &v, double scale, const char *name, const char *unit) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::printf("%-44s %12.2f %s   (rounds %.2f .. %.2f)\n", name, median(v) * scale, unit, *lo * scale,
                    *hi * scale);
    };
    spread(cold, 1000, "one-shot soffice --convert-to pdf", "ms");
    spread(warm, 1000, "warm instance", "ms");
    spread(ratios, 1, "warm / one-shot", "");
    const double r = median(ratios);
    std::printf("%-44s %12.2f   (goal <= 0.50: %s)\n", "warm / one-shot, median", r, r <= 0.5 ? "met" : "NOT MET");
    return 0;
}
