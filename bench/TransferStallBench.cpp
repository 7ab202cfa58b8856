// The window thread while transfers run, measured by a timer that records the longest gap
// between its ticks (goal: under 100 ms), beside the same transfer by ovc in interleaved rounds:
//  (a) the upload dialog sending one file of 200 MiB to ovserver, beside `ovc upload`;
//  (c) the batch window showing a task of 10,000 files of 1 KiB running (its detail tabs
//      switched every 250 ms, the task selected), beside `ovc batch run` of the same folder.
// The baseline of the gaps is the longest gap of the idle event loop in the same run.
//   bench_transfer_stall [SECONDS] [PARTS, e.g. a,c]
// (SECONDS, which scripts/bench gives every benchmark, is not used: each measurement is a whole
// transfer.)
#include "batch/BatchFileDealMain.h"
#include "batch/BatchTranConfig.h"
#include "bench/BenchSupport.h"
#include "bench/LongestGap.h"
#include "bench/Rounds.h"
#include "files/FileUploadFrm.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "protocol/ProtocolCodes.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace ov;

namespace {

// Rounds per part; each round runs the window and ovc once, in alternating order, then takes one
// idle gap.
constexpr int kRounds = 3;
// 200 MiB, printed as kBigFile >> 20 = 200.
constexpr qint64 kBigFile = 200LL * 1024 * 1024;
constexpr int kSmallFiles = 10000;
// Ten minutes in milliseconds, handed as the limit to each LongestGap wait for a window transfer.
constexpr int kLimitMs = 600000;

// Messages are recorded: nothing waits for a click.
class RecordedPrompts : public ShellPrompts {
public:
    // Only the latest text is kept; uploadDialog clears it before each upload and checks it
    // afterwards.
    void show(QWidget *, Icon, const QString &, const QString &text) override { last = text; }
    // Every question is answered at once with false, so nothing waits on the event loop for an
    // answer.
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(false);
    }
    QString last;
};

// Logs ovc in; the windows of this process read the configuration it wrote.
void login(quint16 port, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    // The password goes to ovc on stdin; env lets the batch part log in a second ovc with a home
    // of its own.
    bench::RunOvc({QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(port),
                   QStringLiteral("--user"), QStringLiteral("bench"), QStringLiteral("--password-stdin")},
                  "bench\n", env);
    RecreateClientConfig();
}

// Builds one --add-folder pair per folder: folderArgs("U", 6) gives bench:U0 to bench:U5.
QStringList folderArgs(const char *prefix, int count)
{
    QStringList args;
    for (int i = 0; i < count; ++i)
        args << QStringLiteral("--add-folder") << QStringLiteral("bench:%1%2").arg(QLatin1String(prefix)).arg(i);
    return args;
}

// Looks up the seeded id by name, e.g. prefix "U" and i 3 look up "U3"; a missing name throws,
// which ends the run through main's catch.
QString folderId(const bench::SeededServer &server, const char *prefix, int i)
{
    const QString id = server.folders.value(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
    if (id.isEmpty())
        throw std::runtime_error("a seeded folder is missing");
    return id;
}

// Lets the event loop run with nothing to do for just over 500 ms and returns the longest gap of
// that stretch, each round's baseline.
double idleGap()
{
    QElapsedTimer t;
    t.start();
    return bench::LongestGap([&] { return t.elapsed() > 500; }, 10000);
}

struct Figures {
    // One entry per round in each vector; stalls holds the window's longest gaps and idle the idle
    // loop's.
    std::vector<double> ovc, window, ratios, stalls, idle;
};

void report(const char *part, const Figures &f)
{
    // Prefixes each label with the part, e.g. "(a) ovc".
    auto name = [part](const char *what) { return QByteArray(part) + ' ' + what; };
    bench::ReportSpread(name("ovc").constData(), f.ovc, "ms");
    bench::ReportSpread(name("window").constData(), f.window, "ms");
    bench::ReportSpread(name("window / ovc").constData(), f.ratios, "", 2);
    bench::ReportSpread(name("longest gap, idle window thread").constData(), f.idle, "ms", 2);
    bench::ReportSpread(name("longest gap while it runs").constData(), f.stalls, "ms", 2);
    bench::ReportWorstBelow(name("longest gap, worst round").constData(), f.stalls, 100);
}

// ---- (a) ----

void uploadDialog()
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("the file cannot be written");
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // A fixed pattern, the same on every run; the file is 200 such 1 MiB blocks.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + (i >> 9));
        for (qint64 left = kBigFile; left > 0; left -= block.size())
            f.write(block);
    }
    // 2 * kRounds folders, so every upload lands in a folder of its own.
    bench::SeededServer server({}, QStringList{QStringLiteral("--set"), QStringLiteral("upload_limit_mb=1024")} +
                                       folderArgs("U", 2 * kRounds));
    login(server.port);
    std::printf("(a) one file of %lld MiB by the upload dialog and by ovc upload, %d rounds\n", kBigFile >> 20,
                kRounds);
    std::fflush(stdout);

    RecordedPrompts prompts;
    TFileUploadFrm dialog(ClientConfig().SysLanguage(), prompts);
    dialog.show();
    Figures f;
    for (int round = 0; round < kRounds; ++round) {
        double w = 0, o = 0, s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds run the dialog first and odd rounds ovc first: round 1, turn 0 compares
            // true with false, so ovc goes first.
            if ((turn == 0) == (round % 2 == 0)) {
                // Round r's dialog upload goes to folder U(2r), ovc's to U(2r+1).
                dialog.Init(server.user.toInt(), nullptr, folderId(server, "U", 2 * round).toLongLong());
                dialog.edtPath->setText(big);
                prompts.last.clear();
                QElapsedTimer t;
                bool started = false;
                // Pressed once the watchdog's loop runs.
                QMetaObject::invokeMethod(
                    &dialog,
                    [&] {
                        // started keeps the wait going until the click has happened; before it,
                        // IsRunning is false and the condition alone would end the wait at once.
                        t.start();
                        started = true;
                        dialog.btnUpload->click();
                    },
                    Qt::QueuedConnection);
                // s is the longest gap while the upload runs, and w the time from the click to the
                // end.
                s = bench::LongestGap([&] { return started && !dialog.IsRunning(); }, kLimitMs);
                w = double(t.nsecsElapsed()) / 1e6;
                // Either of the two success texts counts, since the dialog's language comes from
                // ClientConfig().SysLanguage().
                if (prompts.last != QLatin1String("Upload successful!") && prompts.last != QStringLiteral("上传成功！"))
                    throw std::runtime_error(("the dialog's upload failed: " + prompts.last).toStdString());
                // The bar went through the whole file (in KiB).
                if (dialog.pbProgress->maximum() < kBigFile / 1024 ||
                    dialog.pbProgress->value() != dialog.pbProgress->maximum())
                    throw std::runtime_error("the dialog's bar did not reach the end");
            } else {
                QElapsedTimer t;
                t.start();
                const QByteArray out =
                    bench::RunOvc({QStringLiteral("upload"), server.user, folderId(server, "U", 2 * round + 1), big});
                // Only the ovc process is timed, from its start to its exit.
                o = double(t.nsecsElapsed()) / 1e6;
                if (!out.contains("uploaded"))
                    throw std::runtime_error(("ovc upload: " + out).toStdString());
            }
        }
        f.window.push_back(w);
        f.ovc.push_back(o);
        f.stalls.push_back(s);
        // max(o, 1.0) keeps the ratio finite if o is 0; w of 3000 ms and o of 2000 ms give 1.5.
        f.ratios.push_back(w / std::max(o, 1.0));
        // The idle baseline is taken after both turns of the round.
        f.idle.push_back(idleGap());
    }
    report("(a)", f);
}

// ---- (c) ----

void batchWindow()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    // 500 files per directory, d0 to d19, each directory made before its first file.
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = QStringLiteral("%1/d%2").arg(src).arg(i / 500);
        if (i % 500 == 0)
            QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/f%2.bin").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, char('a' + i % 26)));
    }
    bench::SeededServer server({}, folderArgs("B", 2 * kRounds));
    login(server.port);
    // ovc keeps its tasks in a home of its own: the window's store is not shared.
    QTemporaryDir ovcHome;
    QProcessEnvironment ovcEnv = QProcessEnvironment::systemEnvironment();
    ovcEnv.insert(QStringLiteral("HOME"), ovcHome.path());
    ovcEnv.insert(QStringLiteral("XDG_DATA_HOME"), ovcHome.path() + QStringLiteral("/.local/share"));
    ovcEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), ovcHome.path() + QStringLiteral("/.config"));
    // This second login writes ovc's configuration into ovcHome, apart from the window's.
    login(server.port, ovcEnv);
    std::printf("(c) a batch upload of %d files of 1 KiB shown running in the batch window, beside ovc batch "
                "run, %d rounds\n",
                kSmallFiles, kRounds);
    std::fflush(stdout);

    ShellServices services;
    RecordedPrompts prompts;
    services.prompts = &prompts;
    TBatchFileDealMainFrm window(services);
    window.Controller().setEndOfRunPause(0);
    window.resize(1000, 700);
    window.show();
    // The posted message is delivered by the processEvents call that follows, before any round
    // starts.
    PostClientMessage(&window, UM_BatchShow);
    QCoreApplication::processEvents();
    QTimer tabs;
    QObject::connect(&tabs, &QTimer::timeout, &window,
                     [&] { window.pcDetail->setCurrentIndex((window.pcDetail->currentIndex() + 1) % 4); });

    Figures f;
    for (int round = 0; round < kRounds; ++round) {
        double w = 0, o = 0, s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                TBatchTransport task = TBatchTranConfig::NewTaskRecord();
                task.TranStyle = TS_Upload;
                task.FF = taskform::Folder;
                task.DestOwnerId = server.user.toInt();
                task.DestFolderId = folderId(server, "B", 2 * round).toLongLong();
                task.DestFolderName = QStringLiteral("B%1").arg(2 * round);
                task.SourceFolderName = src;
                task.IncludeRootPath = false;
                QElapsedTimer t;
                std::int32_t id = 0;
                // True once the task with this id is among the finished uploads; id stays 0 until
                // appendTask has run.
                auto done = [&] {
                    for (const TBatchTransport &d : window.Controller().tasksOf(BatchController::UploadDone))
                        if (d.Id == id)
                            return true;
                    return false;
                };
                // Added once the watchdog's loop runs, then shown selected as a user would watch it.
                QMetaObject::invokeMethod(
                    &window,
                    [&] {
                        t.start();
                        id = window.Controller().appendTask(task);
                        window.ShowList(BatchController::UploadList);
                        const int row = window.RowOf(id);
                        // A negative row means the task is not in the shown list, and then nothing
                        // is selected.
                        if (row >= 0)
                            window.SelectRow(row);
                        tabs.start(250);
                    },
                    Qt::QueuedConnection);
                // id is tested first, so the wait cannot end before the task has been appended.
                s = bench::LongestGap([&] { return id != 0 && done(); }, kLimitMs);
                // Stopped so the tab switching does not run during ovc's turn or the idle
                // measurement.
                tabs.stop();
                w = double(t.nsecsElapsed()) / 1e6;
                if (id == 0 || !done())
                    throw std::runtime_error("the window's task did not complete");
            } else {
                // ovc batch add prints the new task's id, which is trimmed and passed to batch
                // run; the add itself is not timed.
                const QString task = QString::fromLatin1(
                    bench::RunOvc({QStringLiteral("batch"), QStringLiteral("add"), QStringLiteral("upload"),
                                   QStringLiteral("--source"), src, QStringLiteral("--owner"), server.user,
                                   QStringLiteral("--folder"), folderId(server, "B", 2 * round + 1)},
                                  {}, ovcEnv)
                        .trimmed());
                QElapsedTimer t;
                t.start();
                const QByteArray out =
                    bench::RunOvc({QStringLiteral("batch"), QStringLiteral("run"), task}, {}, ovcEnv);
                o = double(t.nsecsElapsed()) / 1e6;
                // Success is the text "10000/10000" anywhere in ovc's output.
                if (!out.contains(QByteArray::number(kSmallFiles) + '/' + QByteArray::number(kSmallFiles)))
                    throw std::runtime_error(("ovc batch run: " + out).toStdString());
            }
        }
        f.window.push_back(w);
        f.ovc.push_back(o);
        f.stalls.push_back(s);
        f.ratios.push_back(w / std::max(o, 1.0));
        f.idle.push_back(idleGap());
    }
    report("(c)", f);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The private home is set before QApplication exists.
    bench::UsePrivateHome(home);
    // Offscreen unless QT_QPA_PLATFORM is already set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // PARTS is the second argument, "a,c" by default; a part runs if its letter occurs anywhere in
    // the string, and the first argument is not read.
    const QString parts = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("a,c");
    try {
        if (parts.contains(QLatin1Char('a')))
            uploadDialog();
        if (parts.contains(QLatin1Char('c')))
            batchWindow();
    } catch (const std::exception &e) {
        // An exception from either part ends the run with 1; if (a) throws, (c) does not run.
        std::printf("transfer stall benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
