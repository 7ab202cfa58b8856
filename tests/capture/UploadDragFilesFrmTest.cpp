// The clipboard upload window against the reference server: command 22 opens it, uploads what was
// copied (an empty file fails with its reason), empties the clipboard, and is reused.
#include "capture/UploadDragFilesFrm.h"
#include "capture/ClipboardUploadCommand.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

using namespace ov;
using namespace ov::test;

namespace {

} // namespace

// Qt test class whose test functions share one server process: initTestCase starts it and logs in
// as alice, cleanupTestCase stops it, and the ids of alice and her Docs folder feed each command's
// parameters.
class UploadDragFilesFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void command22UploadsTheCopiedFiles();

private:
    // Owns the server process, so resetting it in cleanupTestCase stops the server.
    std::unique_ptr<ServerProcess> m_server;
    // Looked up after the server starts; a failed lookup leaves a value that is not above zero,
    // and the QVERIFY in initTestCase then fails.
    qint64 m_owner = 0;
    qint64 m_folder = 0;
};

void UploadDragFilesFrmTest::initTestCase()
{
    ServerProcess::Options o;
    // Seeds the server with user alice (password secret) and her folder Docs, which every upload
    // in the test targets.
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                         QStringLiteral("--add-folder"), QStringLiteral("alice:Docs")};
    m_server = std::make_unique<ServerProcess>(o);
    // A failed start aborts initTestCase with the server's own error text, so no test function
    // runs without a server.
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    m_owner = m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"));
    m_folder = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
    QVERIFY(m_owner > 0 && m_folder > 0);
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
}

void UploadDragFilesFrmTest::cleanupTestCase()
{
    m_server.reset();
}

void UploadDragFilesFrmTest::command22UploadsTheCopiedFiles()
{
    // Three files: 1500 bytes, an empty one that the server refuses, and 1024 bytes.
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("first notes.txt"));
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    const QString c = dir.filePath(QStringLiteral("table.csv"));
    WriteFileBytes(a, QByteArray(1500, 'a'));
    WriteFileBytes(empty, QByteArray());
    WriteFileBytes(c, QByteArray(1024, 'c'));

    FakeClipboard clipboard;
    RecordingPrompts prompts;
    RecordedMessages messages;
    TWebCommand queue;
    QWidget owner;
    owner.resize(900, 700);
    // The module reads commands from queue; DoWebMessage processes whatever has been added to it.
    TWebModule module(ClientConfig(), &clipboard, &messages, queue);
    // The upload window is created as a child of owner, which is how findChild locates it below.
    RegisterClipboardUploadCommand(module, &owner, clipboard, &prompts);
    // Owner and folder ids are wrapped in tags; for example, ids 1 and 2 give
    // "[ownerId]1[/ownerId][folderId]2[/folderId]".
    const QString params = QStringLiteral("[ownerId]%1[/ownerId][folderId]%2[/folderId]").arg(m_owner).arg(m_folder);
    // Each call queues one clipboard upload command and processes it at once, as a click on
    // command 22 would.
    auto command22 = [&] {
        queue.Add(TWebCmd{webcmd::ClipboardUpload, params});
        module.DoWebMessage();
    };

    clipboard.files.files = {{a, true}, {empty, true}, {c, true}};
    command22();
    auto *frm = owner.findChild<TUploadDragFilesFrm *>();
    QVERIFY(frm);
    QVERIFY(frm->isVisible());
    QCOMPARE(frm->windowTitle(), QStringLiteral("Upload Clipboard Files"));
    QCOMPARE(frm->size(), QSize(580, 337));
    // Running is already true when command22 returns, so the upload must still be going on after
    // the command handler has finished.
    QVERIFY(frm->Running()); // on a worker: the window's thread is free meanwhile
    WaitUntil([frm] { return !frm->Running(); });

    // Only the failed file's line carries a reason; lines for uploaded files are the bare paths,
    // in clipboard order.
    const QStringList expected{
        a, empty + QStringLiteral("  --  Upload failed error: The size of uploaded file cannot be 0 !"), c};
    QCOMPARE(frm->MemoLines(), expected);
    // The failed file still counts as completed: 3 of 3 are done, and 1 of them failed.
    QCOMPARE(frm->lbT->text(), QStringLiteral("There are 3 files, has completed 3, Upload Failed number: 1"));
    QCOMPARE(frm->lbCurrent->text(), QStringLiteral("Current: ") + c + QStringLiteral("(2 K)"));
    QCOMPARE(frm->ProgressBar1->value(), 100);
    // The clipboard is emptied after the run, so the next command finds nothing to upload.
    QVERIFY(clipboard.files.files.isEmpty());
    QVERIFY(messages.shown.isEmpty());

    // A separate client lists the folder on the server, checking what was actually stored,
    // independent of what the window reports.
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = m_server->port();
    client.SetUserEncryptId(ClientConfig().EncryptUserID());
    QString list;
    client.GetFileList(int(m_owner), list, m_folder);
    QVERIFY2(list.contains(QStringLiteral("first notes.txt")), qPrintable(list));
    QVERIFY2(list.contains(QStringLiteral("table.csv")), qPrintable(list));
    QVERIFY2(!list.contains(QStringLiteral("empty.txt")), qPrintable(list));

    // Nothing copied since: the hint, and no run.
    command22();
    // The second command reuses the existing window instead of creating another.
    QCOMPARE(owner.findChildren<TUploadDragFilesFrm *>().size(), 1);
    QVERIFY(!frm->Running());
    // Exactly one prompt has been shown in the whole test: this hint.
    QCOMPARE(prompts.shown.size(), size_t(1));
    QCOMPARE(prompts.shown.back().caption, QStringLiteral("Hint"));
    QCOMPARE(prompts.lastText(), QString::fromUtf8(WLS_NoFile.en));
    QCOMPARE(frm->MemoLines().size(), 3);

    // A command while a run goes: the new files wait for it, then follow; the memo keeps the
    // lines of earlier runs.
    const QString d = dir.filePath(QStringLiteral("later.txt"));
    WriteFileBytes(d, "later");
    // The first command starts a run with the empty file; the second arrives while that run is
    // still going and must wait.
    clipboard.files.files = {{empty, true}};
    command22();
    clipboard.files.files = {{d, true}};
    command22();
    QVERIFY(frm->Running());
    QCOMPARE(frm->WaitingRuns(), 1);
    WaitUntil([frm] { return !frm->Running(); });
    const QStringList lines = frm->MemoLines();
    // Three lines from the first run, the waiting notice, then one line each for the empty file
    // and later.txt.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[3], QStringLiteral("The previous files are still uploading; these 1 files follow"));
    QVERIFY(lines[4].startsWith(empty + QStringLiteral("  --  ")));
    QCOMPARE(lines[5], d);
    // The label describes only the latest run, and with no failures it leaves out the failure
    // count.
    QCOMPARE(frm->lbT->text(), QStringLiteral("There are 1 files, has completed 1"));
    client.GetFileList(int(m_owner), list, m_folder);
    QVERIFY2(list.contains(QStringLiteral("later.txt")), qPrintable(list));

    // Closing the window stops the run and drops the files that waited for it; the window stays
    // for the next command.
    QStringList many;
    clipboard.files.files.clear();
    // Twenty 4096-byte files keep the run busy long enough for the next command to queue behind
    // it.
    for (int i = 0; i < 20; ++i) {
        many << dir.filePath(QStringLiteral("many%1.txt").arg(i));
        WriteFileBytes(many.back(), QByteArray(4096, 'm'));
        clipboard.files.files << CopiedFile{many.back(), true};
    }
    command22();
    const QString dropped = dir.filePath(QStringLiteral("dropped.txt"));
    WriteFileBytes(dropped, "dropped");
    clipboard.files.files = {{dropped, true}};
    command22();
    QCOMPARE(frm->WaitingRuns(), 1);
    // Closing the window drops the waiting run at once, before the current upload has stopped.
    frm->close();
    QVERIFY(!frm->isVisible());
    QCOMPARE(frm->WaitingRuns(), 0);
    WaitUntil([frm] { return !frm->Running(); });
    client.GetFileList(int(m_owner), list, m_folder);
    QVERIFY2(!list.contains(QStringLiteral("dropped.txt")), qPrintable(list));
    // The waiting line and at most the file in flight when the window closed, not all twenty.
    QVERIFY(frm->MemoLines().size() < 6 + 1 + 20);
    QCOMPARE(owner.findChildren<TUploadDragFilesFrm *>().size(), 1);

    clipboard.files.files = {{dropped, true}};
    // A command after close shows the same window again and uploads normally.
    command22();
    QVERIFY(frm->isVisible());
    WaitUntil([frm] { return !frm->Running(); });
    QCOMPARE(frm->MemoLines().last(), dropped);
}

int main(int argc, char **argv)
{
    // RunQtTests runs every private slot of the class as a test.
    return RunQtTests<UploadDragFilesFrmTest>(argc, argv);
}

#include "UploadDragFilesFrmTest.moc"
