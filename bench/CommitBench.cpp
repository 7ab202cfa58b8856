// Storing uploads that complete together: parallel uploads of 1 KiB files through ovserver,
// which stores them in groups (their data kept in the database beside their rows, one synced
// transaction), beside the same uploads through a second ovserver started with --commit-each (a
// data file, syncs and commits of their own for every upload), in interleaved rounds of the same
// run.
#include "bench/BenchSupport.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "foundation/TidyFile.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ov;

namespace {

// 8 threads of 100 uploads give 800 files per round, the count that round divides by.
constexpr int kThreads = 8;
constexpr int kFilesPerThread = 100;
constexpr int kRounds = 5;

// One server being measured, with its login and the rate of each counted round; warm-up rates are
// not stored.
struct Target {
    const char *name;
    std::unique_ptr<bench::Server> server;
    QString token;
    int userId = 0;
    std::vector<double> rates;
};

std::unique_ptr<TRobotTcpClient> client(quint16 port, const QString &token)
{
    // Each caller gets a client of its own, so threads never share one; the token is set as the
    // user's encrypted id for the requests that follow.
    auto c = std::make_unique<TRobotTcpClient>();
    c->Host = QStringLiteral("127.0.0.1");
    c->Port = port;
    c->SetLanguage(HSL_ENG);
    c->SetUserEncryptId(token);
    return c;
}

void login(Target &t)
{
    QString name, token;
    int id2 = 0;
    auto c = client(t.server->port(), QString());
    // Both servers start with demo data, so the demo user exists; only a result of 86 counts as a
    // login.
    if (c->Login(QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("M"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("8088"), name, token, id2) != 86)
        throw std::runtime_error("the demo login failed");
    t.token = token;
    t.userId = id2;
}

// Gives the file the absolute path, a 32-bit hash of that path, its size, a type code from the
// suffix, and its modification time.
TTidyFile describe(const QString &path)
{
    const QFileInfo info(path);
    TTidyFile f;
    f.Path = info.absoluteFilePath();
    f.NameHash = std::int32_t(TextHash32(f.Path));
    f.Size = info.size();
    f.Kind = FileTypeCode(info.suffix());
    f.ModifyDT = DateTime::fromQDateTime(info.lastModified());
    return f;
}

// One round: every thread uploads its files into a folder new to this round; files per second.
double round(Target &t, const std::vector<std::vector<TTidyFile>> &files, int number)
{
    // All threads add to this one counter, so it is atomic; failed uploads are printed but still
    // count in the rate.
    std::atomic<int> failed{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto c = client(t.server->port(), t.token);
            // The folder is new for each round and thread on a server, e.g. round 3, thread 5
            // gives round3\t5, with a backslash before t5.
            const QString folder = QStringLiteral("round%1\\t%2").arg(number).arg(i);
            for (const TTidyFile &f : files[size_t(i)]) {
                std::int64_t key = 0;
                // An upload succeeds only with result 3 and a positive key.
                if (c->UploadFile(t.userId, folder, key, f, 0) != 3 || key <= 0)
                    ++failed;
            }
        });
    }
    // The clock stops after the last join, so a round lasts as long as its slowest thread.
    for (std::thread &th : threads)
        th.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (failed)
        std::printf("    %s: %d uploads failed\n", t.name, failed.load());
    // The count includes failed uploads, e.g. 800 files in 0.4 s give 2000 files per second.
    return kThreads * kFilesPerThread / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir local;
    // The files are made once and shared by both servers and every round; thread i always uploads
    // the same 100 files.
    std::vector<std::vector<TTidyFile>> files(kThreads);
    const QByteArray block(1024, 'x');
    for (int i = 0; i < kThreads; ++i) {
        for (int j = 0; j < kFilesPerThread; ++j) {
            const QString path = local.filePath(QStringLiteral("t%1-f%2.bin").arg(i).arg(j));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(block);
            f.close();
            files[size_t(i)].push_back(describe(path));
        }
    }
    // Both servers run at the same time, each with its own data folder, so rounds can alternate
    // without restarts.
    Target group{"grouped", std::make_unique<bench::Server>(), {}, 0, {}};
    Target each{"each on its own",
                std::make_unique<bench::Server>(nullptr, QStringList{QStringLiteral("--commit-each")}),
                {},
                0,
                {}};
    login(group);
    login(each);
    std::printf("%d threads upload %d files of 1 KiB each per round, %d rounds, interleaved\n", kThreads,
                kFilesPerThread, kRounds);
    // A warm-up round each, then the rounds alternate which server goes first.
    round(group, files, 0);
    round(each, files, 0);
    for (int r = 1; r <= kRounds; ++r) {
        // Odd rounds start with group and even ones with each: of 5 rounds, group goes first 3
        // times and each 2 times.
        Target &first = r % 2 ? group : each;
        Target &second = r % 2 ? each : group;
        first.rates.push_back(round(first, files, r));
        second.rates.push_back(round(second, files, r));
    }
    for (Target *t : {&each, &group}) {
        const auto [lo, hi] = std::minmax_element(t->rates.begin(), t->rates.end());
        // Each server's line shows the median of its round rates and the lowest and highest round.
        std::printf("%-44s %12.1f files/s   (rounds %.1f .. %.1f)\n",
                    (QByteArray("uploads stored ") + t->name).constData(), bench::Median(t->rates), *lo, *hi);
    }
    std::vector<double> ratios;
    // Each ratio pairs the same round on both servers, e.g. 1500 and 600 files per second give
    // 2.50; both lists hold kRounds rates, so i is valid in each.
    for (size_t i = 0; i < group.rates.size(); ++i)
        ratios.push_back(group.rates[i] / each.rates[i]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-44s %12.2f   (rounds %.2f .. %.2f)\n", "grouped / each on its own", bench::Median(ratios), *lo, *hi);
    return 0;
}
