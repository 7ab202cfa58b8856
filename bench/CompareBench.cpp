// A work folder of 10,000 files compared with its server folder (the comparison of the window and
// of ovc compare: the server's list, the local folder, both sorted and paired row by row), set
// beside what the comparison cannot do without: `ovc ls` of the folder (a whole process that
// asks the server and prints the list) plus a plain walk of the local folder that reads every
// entry's size and times. Rounds alternate which goes first; the median ratio and its spread are
// reported (goal: at most 1.5). The same for `ovc compare`, the comparison as a whole process.
#include "bench/BenchSupport.h"
#include "editing/FolderCompare.h"
#include "foundation/ClientConfig.h"
#include "platform/DirScan.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace ov;

namespace {

constexpr int kFiles = 10000;
constexpr int kRounds = 7;

// Every entry of the folder with its size and times; the count of entries read.
int statWalk(const QString &folder)
{
    DirScan scan(QFile::encodeName(folder));
    if (!scan.isOpen())
        throw std::runtime_error("the work folder cannot be read");
    int n = 0;
    DirScan::Kind kind;
    FileFacts facts;
    while (const char *name = scan.next(kind)) {
        if (scan.facts(name, facts))
            ++n;
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::UsePrivateHome(home);
    QCoreApplication app(argc, argv);
    try {
        // The server's copies, and the work folder: the same files, a tenth of them changed since.
        QTemporaryDir files, work;
        const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("file%1.txt").arg(i, 5, 10, QLatin1Char('0'));
            QFile f(files.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::number(i));
            f.flush(); // before the time is set: a later write would move it
            f.setFileTime(then, QFileDevice::FileModificationTime);
            QFile w(work.filePath(name));
            w.open(QIODevice::WriteOnly);
            w.write(QByteArray::number(i));
            w.flush();
            if (i % 10 != 0)
                w.setFileTime(then, QFileDevice::FileModificationTime);
        }
        bench::SeededServer server(files.path());
        bench::RunOvc({QStringLiteral("login"), QStringLiteral("--server"),
                       QStringLiteral("127.0.0.1:%1").arg(server.port), QStringLiteral("--user"),
                       QStringLiteral("bench"), QStringLiteral("--password-stdin")},
                      "bench\n");
        RecreateClientConfig();
        const QString owner = server.user;
        const QString folder = server.folder;
        std::printf("a work folder of %d files compared with its server folder, beside ovc ls and a stat walk, %d "
                    "rounds\n",
                    kFiles, kRounds);
        std::fflush(stdout);

        auto compare = [&](int) -> std::optional<double> {
            return bench::Timed([&] {
                TFolderCompare c(HSL_ENG);
                c.Init(owner.toInt(), folder.toLongLong());
                c.SetLocalPath(work.path());
                if (!c.Refresh() || c.Rows().size() != kFiles)
                    throw std::runtime_error("the comparison did not pair every file");
                int newer = 0;
                for (const CompareRow &row : c.Rows())
                    newer += row.kind == DT_LocalNewer;
                if (newer != kFiles / 10) {
                    int kinds[5] = {};
                    for (const CompareRow &row : c.Rows())
                        ++kinds[row.kind];
                    std::printf("kinds %d %d %d %d %d\n", kinds[0], kinds[1], kinds[2], kinds[3], kinds[4]);
                    throw std::runtime_error("the comparison did not find the changed files");
                }
                return true;
            });
        };
        auto baseline = [&](int) -> std::optional<double> {
            return bench::Timed([&] {
                const QByteArray out = bench::RunOvc({QStringLiteral("ls"), owner, folder});
                if (out.count('\n') < kFiles)
                    throw std::runtime_error("ovc ls listed too few files");
                return statWalk(work.path()) == kFiles;
            });
        };
        const auto rounds = bench::AlternateRounds(kRounds, compare, baseline);
        if (!rounds)
            throw std::runtime_error("a round failed");
        bench::ReportSpread("ovc ls + stat walk", rounds->baseline, "ms");
        bench::ReportSpread("comparison of the folder", rounds->subject, "ms");
        bench::ReportSpread("comparison / (ovc ls + stat walk)", rounds->ratios, "", 2);
        bench::ReportMedianAtMost("comparison / (ovc ls + stat walk), median", rounds->ratios, 1.5);

        // The same comparison as a whole process, as a script runs it.
        auto ovcCompare = [&](int) -> std::optional<double> {
            return bench::Timed([&] {
                const QByteArray out = bench::RunOvc({QStringLiteral("compare"), owner, folder, work.path()});
                return out.count("local-newer\t") == kFiles / 10;
            });
        };
        const auto whole = bench::AlternateRounds(kRounds, ovcCompare, baseline);
        if (!whole)
            throw std::runtime_error("a round of ovc compare failed");
        bench::ReportSpread("ovc compare of the folder", whole->subject, "ms");
        bench::ReportSpread("ovc compare / (ovc ls + stat walk)", whole->ratios, "", 2);
        bench::ReportMedianAtMost("ovc compare / (ovc ls + stat walk), median", whole->ratios, 1.5);
    } catch (const std::exception &e) {
        std::printf("comparison benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
