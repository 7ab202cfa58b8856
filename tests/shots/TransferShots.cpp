// Pictures of the transfer windows in the middle of their work, for scripts/screenshots: the
// upload and download dialogs, the batch task editor, and the batch window running a task with
// each of its detail tabs. A reference server is seeded here; the windows reach it through a
// relay that slows every connection to a few megabytes a second, so that each picture is taken
// while the bytes still flow. Each window is grabbed with its frame from the screen.
//   ov_transfer_shots OUTDIR zh|en
#include "batch/AddTask.h"
#include "batch/BatchFileDealMain.h"
#include "files/FileDownloadFrm.h"
#include "files/FileMag.h"
#include "files/FileUploadFrm.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace ov;

namespace {

constexpr qint64 kBytesPerTick = 24 * 1024; // every 20 ms: about 1.2 MB/s each way
constexpr qint64 kMiB = 1024 * 1024;

// Forwards loopback connections to the server, at most kBytesPerTick each way per tick.
class ThrottledRelay : public QObject {
public:
    explicit ThrottledRelay(quint16 target) : m_target(target)
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("the relay cannot listen");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting clients, so the loop drains
            // them all.
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                auto *out = new QTcpSocket(this);
                // Reparenting to the relay ties the accepted socket's lifetime to the relay
                // instead of the QTcpServer.
                in->setParent(this);
                // Unread bytes stay with the peer: the sender waits as on a slow line.
                in->setReadBufferSize(kBytesPerTick);
                out->setReadBufferSize(kBytesPerTick);
                // The connect is asynchronous. Until it completes, forward() skips this pipe, so
                // the client's bytes wait in its buffers.
                out->connectToHost(QHostAddress::LocalHost, m_target);
                m_pipes.append(Pipe{in, out});
            }
        });
        // Every 20 ms each pipe moves at most kBytesPerTick per direction. That is 24 KiB × 50 =
        // 1,228,800 bytes a second, so the 12 MiB video takes about 10 s.
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start(20);
    }
    // Valid from construction on, because the constructor throws when listen fails.
    quint16 port() const { return m_server.serverPort(); }

private:
    struct Pipe {
        QTcpSocket *in, *out;
    };
    // Sends nothing until the destination is connected. Any unread rest stays in the source socket
    // and its peer until the next tick.
    static void forward(QTcpSocket *from, QTcpSocket *to)
    {
        if (to->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray data = from->read(kBytesPerTick);
        if (!data.isEmpty())
            to->write(data);
    }
    // A socket that has closed but still holds unread bytes is not gone yet, so its tail is still
    // forwarded before the pipe is torn down.
    static bool gone(QTcpSocket *s) { return s->state() == QAbstractSocket::UnconnectedState && !s->bytesAvailable(); }
    void tick()
    {
        // Walks backwards so that removeAt(i) does not shift a pipe that has not been visited yet.
        for (qsizetype i = m_pipes.size() - 1; i >= 0; --i) {
            Pipe &p = m_pipes[i];
            forward(p.in, p.out);
            forward(p.out, p.in);
            if (gone(p.in) || gone(p.out)) {
                // Only one side has ended. Its remaining bytes get one more forward, and then the
                // other side is closed, half-close style.
                if (!gone(p.in) || !gone(p.out)) {
                    // The rest still flows out of the side that ended; then the other ends too.
                    forward(p.in, p.out);
                    forward(p.out, p.in);
                    if (gone(p.in) && p.out->state() == QAbstractSocket::ConnectedState)
                        p.out->disconnectFromHost();
                    if (gone(p.out) && p.in->state() == QAbstractSocket::ConnectedState)
                        p.in->disconnectFromHost();
                }
                // Both sides are closed and drained. deleteLater leaves destruction to the event
                // loop, and the pipe leaves the list.
                if (gone(p.in) && gone(p.out)) {
                    p.in->deleteLater();
                    p.out->deleteLater();
                    m_pipes.removeAt(i);
                }
            }
        }
    }

    // The server's port that every accepted client is relayed to.
    quint16 m_target;
    QTcpServer m_server;
    QTimer m_tick;
    // One entry per relayed client, each holding the raw pointers of two sockets parented to the
    // relay.
    QList<Pipe> m_pipes;
};

// Messages are printed: nothing waits for a click.
class PrintedPrompts : public ShellPrompts {
public:
    // Prints only the text to stderr, ignoring the parent, icon and title, and returns at once.
    void show(QWidget *, Icon, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    // Answers yes synchronously, before returning, whenever a callback is given.
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(true);
    }
};

// Pumps events in slices of up to 20 ms until done() holds. After 120 s it throws, which main
// turns into exit code 1.
void waitFor(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000)
            throw std::runtime_error(std::string("timed out: ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Runs the event loop for ms milliseconds whatever happens, with no condition to stop early.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Set from argv in main. grab names each picture OUTDIR/name-suffix.png, e.g.
// out/upload-dialog-zh.png.
QString g_out, g_suffix;

// The window with its frame, as it stands on the screen.
void grab(QWidget *window, const char *name)
{
    window->raise();
    window->activateWindow();
    // Gives the window system 700 ms to bring the window forward and paint it before the screen is
    // read.
    settle(700);
    const QRect r = window->frameGeometry();
    const QString file = QStringLiteral("%1/%2-%3.png").arg(g_out, QLatin1String(name), g_suffix);
    // Grabs the screen area under the frame geometry, title bar included, rather than rendering
    // the widget itself.
    if (!QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file))
        throw std::runtime_error("cannot write " + file.toStdString());
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
}

// Creates the parent folders, then writes size bytes of 'x' in 64 KiB blocks with a shorter last
// block. For example, 100 KiB gives 64 KiB + 36 KiB, and 384 KiB gives six full blocks.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block(64 * 1024, 'x');
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
}

// True while the value lies between 30 % and 70 % of the maximum, compared in integers. With a
// maximum of 1000, any value from 300 to 700 passes. A maximum of 0 or 1 never passes.
bool midway(const QProgressBar *bar)
{
    return bar->maximum() > 1 && bar->value() * 10 >= bar->maximum() * 3 && bar->value() * 10 <= bar->maximum() * 7;
}

} // namespace

int main(int argc, char **argv)
{
    // Both OUTDIR and the language are required. Otherwise the program prints the usage and exits
    // with 2.
    if (argc < 3) {
        std::fprintf(stderr, "usage: ov_transfer_shots OUTDIR zh|en\n");
        return 2;
    }
    QApplication app(argc, argv);
    // The windows' titles name the client, as in its own runs.
    QApplication::setApplicationName(QStringLiteral("ovclient"));
    g_out = QString::fromLocal8Bit(argv[1]);
    g_suffix = QString::fromLocal8Bit(argv[2]);
    // Only "zh" selects Chinese, and any other suffix gives English. The suffix still goes into
    // every file name as given.
    const THS_Language language = g_suffix == QLatin1String("zh") ? HSL_CN : HSL_ENG;
    try {
        // The seed files live in this temporary folder, which is removed when the try block ends.
        QTemporaryDir files;
        const QString seed = files.filePath(QStringLiteral("seed"));
        // The batch folder: documents in two sub-folders.
        const QString documents = QDir::homePath() + QStringLiteral("/Documents");
        const QString batch = documents + QStringLiteral("/Reports 2026");
        // 96 files of 384 KiB each (36 MiB in all), 48 each in Q1 and Q2. They are named report-01
        // to report-96 by two-digit zero padding.
        for (int i = 0; i < 96; ++i)
            writeFile(QStringLiteral("%1/%2/report-%3.docx")
                          .arg(batch, QLatin1String(i < 48 ? "Q1" : "Q2"))
                          .arg(i + 1, 2, 10, QLatin1Char('0')),
                      384 * 1024);
        const QString big = documents + QStringLiteral("/site-survey-video.mp4");
        writeFile(big, 12 * kMiB);
        QStringList args{
            QStringLiteral("--no-demo"),   QStringLiteral("--add-group"),       QStringLiteral("Team"),
            QStringLiteral("--add-user"),  QStringLiteral("alice:alice:Team"),  QStringLiteral("--add-folder"),
            QStringLiteral("alice:Inbox"), QStringLiteral("--add-folder"),      QStringLiteral("alice:Archive"),
            QStringLiteral("--set"),       QStringLiteral("upload_limit_mb=32")};
        // Each seeded file is 3 MiB and is handed to the server as alice:Projects:path.
        for (const char *name : {"contract-draft.docx", "budget-2026.xlsx", "floor-plan.pdf"}) {
            const QString path = seed + QLatin1Char('/') + QLatin1String(name);
            writeFile(path, 3 * kMiB);
            args << QStringLiteral("--add-file") << QStringLiteral("alice:Projects:") + path;
        }
        test::ServerProcess::Options options;
        options.args = args;
        test::ServerProcess server(options);
        // The server process must be up before the relay can point at its port.
        if (!server.start())
            throw std::runtime_error("ovserver: " + server.error().toStdString());
        // The relay forwards to the server's real port, and only the client config is pointed at
        // the relay.
        ThrottledRelay relay(server.port());

        // alice logged in, the client set to the relay.
        QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
        RecreateClientConfig();
        TClientConfigX &config = ClientConfig();
        config.SetSysLanguage(language);
        config.SetServerHost(QStringLiteral("127.0.0.1"));
        config.SetServerPort(server.port());
        // Logs in straight to the server, not through the relay, to get the user id and token. Any
        // result other than 86 aborts the run.
        TRobotTcpClient login;
        login.Host = QStringLiteral("127.0.0.1");
        login.Port = server.port();
        QString name, token;
        int id = 0;
        if (login.Login(QStringLiteral("alice"), QStringLiteral("alice"), QString(), login.Host,
                        QString::number(login.Port), name, token, id) != 86)
            throw std::runtime_error("login refused: " + login.GetLastError().toStdString());
        config.SetUserId(id);
        config.SetEncryptUserID(token);
        config.SetUserName(name);
        // From here on the windows' connections go through the relay, so transfers run at its
        // throttled rate. Save() stores the config before any window reads it.
        config.SetServerPort(relay.port());
        config.SetIsIncludeRoot(false);
        config.Save();
        // Ids are looked up on the seeded server by kind and name, for the dialogs' Init calls and
        // the batch task.
        const int alice = int(server.idOf(QStringLiteral("user"), QStringLiteral("alice")));
        const qint64 inbox = server.idOf(QStringLiteral("folder"), QStringLiteral("Inbox"));
        const qint64 archive = server.idOf(QStringLiteral("folder"), QStringLiteral("Archive"));

        PrintedPrompts prompts;
        ShellServices services;
        services.prompts = &prompts;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        {
            // The upload dialog sending one file.
            TFileUploadFrm upload(language, prompts);
            upload.Init(alice, nullptr, inbox);
            upload.move(screen.center() - QPoint(200, 80));
            upload.show();
            upload.edtPath->setText(big);
            upload.btnUpload->click();
            // The dialog is grabbed only once the bar shows the upload between 30 % and 70 %.
            waitFor([&] { return midway(upload.pbProgress); }, "upload under way");
            grab(&upload, "upload-dialog");
            upload.close();
            // Waits until the transfer has stopped, so the dialog is not destroyed at the end of
            // the block while it still runs.
            waitFor([&] { return !upload.IsRunning(); }, "upload stopped");
        }
        {
            // The download dialog on its second file of three, the first one's line in its memo.
            TFileDownloadFrm download(config, prompts);
            QList<TSelectedInfo> selection;
            int index = 0;
            for (const char *file : {"contract-draft.docx", "budget-2026.xlsx", "floor-plan.pdf"})
                selection.append(
                    {server.idOf(QStringLiteral("file"), QLatin1String(file)), QLatin1String(file), index++, false});
            download.Init(selection);
            download.move(screen.center() - QPoint(250, 200));
            download.show();
            // The dialog must be idle before the download button is clicked.
            waitFor([&] { return !download.IsBusy(); }, "download path");
            download.btnDownload->click();
            waitFor(
                [&] {
                    // Needs a line in the memo as well as a midway bar, so the picture shows a
                    // later file in progress rather than the first.
                    return download.Memo->blockCount() >= 1 && !download.Memo->toPlainText().isEmpty() &&
                           midway(download.pbProgress);
                },
                "second download under way");
            grab(&download, "download-dialog");
            download.btnCancel->click();
            // As with the upload, the dialog may only go out of scope once it is idle.
            waitFor([&] { return !download.IsBusy(); }, "download stopped");
        }
        {
            // The task editor of a bulk upload from the file window, then the task running.
            TBatchFileDealMainFrm window(services);
            // A pause of 0 at the end of a run.
            window.Controller().setEndOfRunPause(0);
            window.resize(1000, 660);
            window.move(screen.center() - QPoint(500, 330));
            window.show();
            PostClientMessage(&window, UM_BatchShow);
            // Handles the posted UM_BatchShow before the task is appended.
            QCoreApplication::processEvents();
            TBatchTransport task = BatchUploadTask(alice, archive, QStringLiteral("Archive"));
            task.SourceFolderName = batch;
            window.AppendTask(task);
            TTaskAddFrm *editor = window.Editor();
            // Without an editor there is nothing to photograph or save, so the run stops.
            if (!editor)
                throw std::runtime_error("no task editor");
            waitFor([&] { return editor->isVisible(); }, "task editor");
            grab(editor, "task-editor");
            editor->btnSave->click();
            // Saving closes the editor, and Editor() then returns null.
            waitFor([&] { return !window.Editor(); }, "task stored");
            // QPointer becomes null if the worker is deleted, so the check never reads a destroyed
            // worker.
            QPointer<TCustomBathFileDeal> worker;
            waitFor(
                [&] {
                    const auto all = window.Controller().workers();
                    worker = all.isEmpty() ? nullptr : all.first();
                    // Ten of the 96 files done shows the task well under way, with most of it
                    // still to come.
                    return worker && worker->FinishedCount() >= 10;
                },
                "batch task under way");
            // The same running task is grabbed once per detail tab, four pictures in all.
            window.pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabDetails);
            grab(&window, "batch-window");
            window.pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabConditions);
            grab(&window, "batch-conditions");
            window.pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
            grab(&window, "batch-log");
            window.pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabErrors);
            grab(&window, "batch-errors");
            // Stops the batch workers before the window is destroyed at the end of the block.
            window.Controller().shutdown(true);
        }
    } catch (const std::exception &e) {
        // Any failure above, from a missing executable to a timeout, ends the run with exit code
        // 1.
        std::fprintf(stderr, "transfer shots: %s\n", e.what());
        return 1;
    }
    return 0;
}
