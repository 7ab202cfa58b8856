// The batch download window of command 25 against the reference server: the named files into the
// chosen folder with a log line each, the counters, a failed file in front in the log, and what
// is opened afterwards (never a program).
#include "files/BatchDownloadFrm.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

using namespace ov;
using namespace ov::test;

namespace {

// A TransferLog that keeps each entry as "file | hint" and counts ShowOnTop calls, so a test can
// check every logged line and whether the log was brought forward.
struct RecordingLog : TransferLog {
    void AddLog(const QString &fileName, const QString &hintInfo) override { lines << fileName + " | " + hintInfo; }
    void ShowOnTop() override { ++shownOnTop; }
    QStringList lines;
    int shownOnTop = 0;
};

} // namespace

class BatchDownloadFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void command25DownloadsLogsAndOpensTheFolder();
    void oneFileOpensOnlyWhenNoProgram();

private:
    // Runs command 25 and waits until its window has gone; the texts it showed at the end.
    struct Run {
        QString count, current, openText;
        int overall = 0;
        // Receives the counters that downloadFinished reports: successes, failures and the keys of
        // the files that succeeded.
        BatchDownloadResult result;
    };
    Run runCommand(const QString &keys, const QString &names, const QString &folder, bool open);

    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    // The key the server assigned to each seeded file, by file name; filled after the server has
    // started.
    QMap<QString, qint64> m_keys;
    Desk m_desk;
    RecordingLog m_log;
};

// Starts a server with one user who owns four files in Docs. Each file is 70000 copies of its
// name's first letter, except run.sh, which holds a shell script. The client is then logged in as
// that user.
void BatchDownloadFrmTest::initTestCase()
{
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret")};
    for (const char *name : {"a b.txt", "tool.exe", "run.sh", "plain.txt"}) {
        const QString path = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(path,
                       name == QByteArray("run.sh") ? QByteArray("#!/bin/sh\necho hi\n") : QByteArray(70000, name[0]));
        o.args << QStringLiteral("--add-file") << QStringLiteral("alice:Docs:") + path;
    }
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    // Keys are looked up only after start, because the server assigns them; every key must be
    // positive.
    for (const char *name : {"a b.txt", "tool.exe", "run.sh", "plain.txt"}) {
        m_keys[QString::fromLatin1(name)] = m_server->idOf(QStringLiteral("file"), QString::fromLatin1(name));
        QVERIFY(m_keys[QString::fromLatin1(name)] > 0);
    }
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
}

void BatchDownloadFrmTest::cleanupTestCase()
{
    m_server.reset();
}

// Registers the batch download command on a fresh web module and queues command 25 with the
// "|"-separated keys and names. DoWebMessage then creates the window as a child of owner. The
// window gets its folder and its "open" choice, and the download is clicked. The function waits
// until the QPointer goes null, which means the window has deleted itself.
BatchDownloadFrmTest::Run BatchDownloadFrmTest::runCommand(const QString &keys, const QString &names,
                                                           const QString &folder, bool open)
{
    Run run;
    RecordedMessages messages;
    TWebCommand queue;
    QWidget owner;
    TWebModule module(ClientConfig(), &m_desk.clipboard, &messages, queue);
    RegisterBatchDownloadCommand(module, &owner, ClientConfig(), m_desk.services, m_log);
    queue.Add(TWebCmd{webcmd::BatchDownload, QStringLiteral("[keys]%1[/keys][names]%2[/names]").arg(keys, names)});
    module.DoWebMessage();
    QPointer<TBatchDownloadFrm> frm = owner.findChild<TBatchDownloadFrm *>();
    // If no window was created, the empty Run makes the caller's comparisons fail.
    if (!frm)
        return run;
    run.openText = frm->chbOpen->text();
    frm->edtPath->setText(folder);
    frm->chbOpen->setChecked(open);
    // The labels are read in this handler, which runs before the window goes away. run is captured
    // by reference, which is valid because this function does not return before the window is
    // gone.
    connect(frm.data(), &TBatchDownloadFrm::downloadFinished, this, [&run, frm](const BatchDownloadResult &r) {
        run.result = r;
        run.count = frm->lbNum->text();
        run.current = frm->lbCurrent->text();
        run.overall = frm->pbAll->value();
    });
    frm->btnDownloadClick();
    // QVERIFY returns from the function it is in; wrapping it in a lambda lets it fail here even
    // though runCommand returns a Run.
    [&] { QVERIFY(frm->IsRunning()); }();
    WaitUntil([&] { return frm.isNull(); });
    return run;
}

void BatchDownloadFrmTest::command25DownloadsLogsAndOpensTheFolder()
{
    QTemporaryDir target;
    m_log = RecordingLog();
    m_desk.shell.folders.clear();
    m_desk.shell.files.clear();
    // A stale copy beside a file goes; a missing key fails with the server's reason; "&nbsp;" is a blank.
    WriteFileBytes(target.filePath(QStringLiteral("a b.txt.1")), "old");
    // The key 999999 has no file, so the third entry fails with the server's reason.
    const Run run = runCommand(QStringLiteral("%1|%2|999999").arg(m_keys["a b.txt"]).arg(m_keys["tool.exe"]),
                               QStringLiteral("Docs/a&nbsp;b.txt|Docs/tool.exe|Docs/missing.txt"), target.path(), true);
    QCOMPARE(run.openText, QStringLiteral("Open the path"));
    QCOMPARE(run.result.successes, 2);
    QCOMPARE(run.result.failures, 1);
    // Only the keys of the successful files are given, each followed by a comma.
    QCOMPARE(run.result.keys, QStringLiteral("%1,%2,").arg(m_keys["a b.txt"]).arg(m_keys["tool.exe"]));
    // The count reflects the successes only. The "current" label still names the last file
    // attempted, the one that failed, and the bar stands at 2.
    QCOMPARE(run.count, QStringLiteral("There are 3 files needed to download. 2 of them have been downloaded."));
    QCOMPARE(run.current, QStringLiteral("The currently downloading file is \"missing.txt\""));
    QCOMPARE(run.overall, 2);
    QCOMPARE(ReadFileBytes(target.filePath(QStringLiteral("a b.txt"))), QByteArray(70000, 'a'));
    QCOMPARE(QFileInfo(target.filePath(QStringLiteral("tool.exe"))).size(), 70000);
    // The stale "a b.txt.1" beside the downloaded file has been removed.
    QVERIFY(!QFile::exists(target.filePath(QStringLiteral("a b.txt.1"))));
    QCOMPARE(m_log.lines.size(), 3);
    const QString folder = target.path() + QLatin1Char('/');
    QCOMPARE(m_log.lines[0], folder + QStringLiteral("a b.txt | Successfully downloaded"));
    // The failed file's line must go on past " | ", which means a reason was given.
    QVERIFY2(m_log.lines[2].startsWith(folder + QStringLiteral("missing.txt | ")) &&
                 m_log.lines[2].size() > (folder + QStringLiteral("missing.txt | ")).size(),
             qPrintable(m_log.lines[2]));
    // A failure with a reason brings the log to the front; two files open their folder.
    QCOMPARE(m_log.shownOnTop, 1);
    // With more than one file, the chosen folder is opened (with a trailing slash), and no file is
    // opened.
    QCOMPARE(m_desk.shell.folders, QStringList{folder});
    QVERIFY(m_desk.shell.files.isEmpty());
}

void BatchDownloadFrmTest::oneFileOpensOnlyWhenNoProgram()
{
    struct Case {
        const char *name;
        bool open;
        bool opensFile;
        bool opensFolder;
    };
    // Each case is a file name, the "open" choice, and whether the file or its folder is expected
    // to be opened.
    const Case cases[] = {
        {"plain.txt", true, true, false},
        {"tool.exe", true, false, true},
        {"run.sh", true, false, true}, // a script by its content
        {"plain.txt", false, false, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir target;
        m_log = RecordingLog();
        m_desk.shell.folders.clear();
        m_desk.shell.files.clear();
        const QString name = QString::fromLatin1(c.name);
        const Run run =
            runCommand(QString::number(m_keys[name]), QStringLiteral("Docs/") + name, target.path(), c.open);
        // With a single file, the check box speaks of the file instead of the path.
        QCOMPARE(run.openText, QStringLiteral("Open the file"));
        QCOMPARE(run.result.successes, 1);
        const QString file = target.path() + QLatin1Char('/') + name;
        // plain.txt with "open" ticked opens the file itself. tool.exe and run.sh open their
        // folder instead. With "open" off, nothing is opened.
        QCOMPARE(m_desk.shell.files, c.opensFile ? QStringList{file} : QStringList{});
        QCOMPARE(m_desk.shell.folders, c.opensFolder ? QStringList{target.path() + QLatin1Char('/')} : QStringList{});
        // No file failed, so the log is not brought forward.
        QCOMPARE(m_log.shownOnTop, 0);
        // A downloaded file is never made a program.
        QVERIFY(!(QFileInfo(file).permissions() & QFileDevice::ExeOwner));
    }
}

int main(int argc, char **argv)
{
    return RunQtTests<BatchDownloadFrmTest>(argc, argv);
}

#include "BatchDownloadFrmTest.moc"
