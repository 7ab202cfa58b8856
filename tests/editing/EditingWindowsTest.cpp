// The editing windows against the reference server, opened by their web commands: check-out
// into a bound folder with the lines in the status monitor, check-in and undo without the
// dialog, and the work path dialog for a folder and for the work root; an editor deleted during
// its upload does not wait for it, and the upload keeps the typed text on its own.
#include "editing/CheckoutRecords.h"
#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/EditingCommands.h"
#include "editing/EditorGuideFrm.h"
#include "editing/GetNewVerFrm.h"
#include "editing/HintFrmXe.h"
#include "editing/OfficeFileEditFrm.h"
#include "editing/SetCheckOutPathFrm.h"
#include "editing/ShowDiffFrm.h"
#include "editing/ShowEditInfoFrm.h"
#include "editing/TextFileEditFrm.h"
#include "editing/VersionControlFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/CodePage.h"
#include "platform/FileInUse.h"
#include "platform/WindowList.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/Loopback.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <sys/socket.h>
#include <unistd.h>

using namespace ov;
using namespace ov::test;

namespace {

// A window list that is never available and holds no titles; localEditMonitor installs it so the
// watch sees no application window.
class NoWindows : public WindowList {
public:
    bool available() const override { return false; }
    QStringList titles() const override { return {}; }
};

// An in-use check that gives the same answer for every path: the test sets held to stand for the
// application holding the document, and clears it to let go.
class HeldFiles : public FileInUse {
public:
    bool held = false;
    bool inUse(const QString &) const override { return held; }
};

// The text editor whose new version goes to another port, and whose rescue copy goes to a folder
// of the test's own.
class RedirectedEditor : public TTextFileEditFrm {
public:
    using TTextFileEditFrm::TTextFileEditFrm;
    // Replaces the session's client factory so each new client keeps its settings from the
    // configuration but connects to port, and sends the rescue copy to documents; called before
    // saving so the upload reaches the test's listener.
    void SendTo(quint16 port, const QString &documents)
    {
        // The port is captured by value, so the factory does not depend on the caller's variable
        // after SendTo returns.
        FSession->MakeClient = [port](int readTimeoutMs) {
            auto client = TRobotTcpClient::FromConfig(readTimeoutMs);
            client->Port = port;
            return client;
        };
        FSession->DocumentsFolder = documents;
    }
};

} // namespace

// QtTest runs these slots in the order declared, and later ones build on earlier state:
// workPathDialog expects the binding made in versionControlCommands, newerVersionsWindow expects
// the "changed a" checked in there, and comparisonWindow expects the new/place binding made in
// workPathDialog.
class EditingWindowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void versionControlCommands();
    void workPathDialog();
    void newerVersionsWindow();
    void textEditorKeepsTheEncoding();
    void comparisonWindow();
    void localEditMonitor();
    void officeControlWindow();
    void uploadOutlivesItsDeletedWindow();

private:
    // Feeds one web command to the module and has it handle its messages at once, so each test
    // sees the command's window right after this call.
    void command(int code, const QString &cmd)
    {
        m_module->Receive(TWebCmd{code, cmd});
        m_module->DoWebMessage();
    }
    // The server's id for the named file, as a decimal string: the commands take it inside their
    // key tags, and the tests turn it back with toLongLong for the records and downloads.
    QString key(const char *name) const
    {
        return QString::number(m_server->idOf(QStringLiteral("file"), QString::fromLatin1(name)));
    }

    // m_seed holds the files handed to the server at its start; m_work is the local side: bound
    // folders, downloaded copies and the new work root.
    QTemporaryDir m_seed;
    QTemporaryDir m_work;
    std::unique_ptr<ServerProcess> m_server;
    FakeClipboard m_clipboard;
    RecordedMessages m_messages;
    TWebCommand m_queue;
    FakeShellOpen m_opener;
    RecordingPrompts m_prompts;
    // Parent of the windows the commands open, which the tests find again with findChild.
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<TWebModule> m_module;
    // The status monitor returned by RegisterEditingCommands; its rows (column 0 a path or name,
    // column 1 a status) are how the tests see each command's outcome.
    THintFrmXe *m_monitor = nullptr;
};

// Starts the reference server with one user, alice, in the group Team, and the seeded files, then
// logs in and builds the module whose commands open the editing windows.
void EditingWindowsTest::initTestCase()
{
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--add-folder"), QStringLiteral("Team:Docs/Reports")};
    // a.txt and b.txt go into Docs/Reports with the bodies "first a.txt" and "first b.txt".
    for (const char *name : {"a.txt", "b.txt"}) {
        const QString path = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(path, QByteArray("first ") + name);
        o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Docs/Reports:") + path;
    }
    TextFileEncoding gbk = TextFileEncoding::Ansi, utf8 = TextFileEncoding::Utf8, utf16 = TextFileEncoding::Utf16Le;
    const QString text = QStringLiteral("原来的文本\r\n第二行");
    // The same two-line text in three encodings, so textEditorKeepsTheEncoding can check that each
    // one is detected and written back; audited.txt repeats the UTF-8 bytes.
    for (auto [name, bytes] :
         {std::pair{"gbk.txt", EncodeEditText(text, gbk)}, std::pair{"utf8.txt", EncodeEditText(text, utf8)},
          std::pair{"utf16.txt", EncodeEditText(text, utf16)}, std::pair{"audited.txt", EncodeEditText(text, utf8)}}) {
        const QString path = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(path, bytes);
        o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Texts:") + path;
    }
    // A new version of this one waits for approval.
    o.args << QStringLiteral("--audit-file") << QStringLiteral("Team:Texts:audited.txt");
    // held.txt is the file uploadOutlivesItsDeletedWindow edits; report.docx is the one
    // officeControlWindow edits.
    const QString held = m_seed.filePath(QStringLiteral("held.txt"));
    WriteFileBytes(held, "held text");
    o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Texts:") + held;
    const QString report = m_seed.filePath(QStringLiteral("report.docx"));
    WriteFileBytes(report, "PK first report");
    o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Texts:") + report;
    m_server = std::make_unique<ServerProcess>(o);
    // A failed start stops the whole test case with the server's error text.
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    m_owner = std::make_unique<QWidget>();
    // The module gets the fake clipboard, message log and command queue; the editing commands then
    // answer through m_opener and m_prompts instead of the shell and real dialogs.
    m_module = std::make_unique<TWebModule>(ClientConfig(), &m_clipboard, &m_messages, m_queue);
    m_monitor = RegisterEditingCommands(*m_module, m_owner.get(), HSL_ENG, m_opener, &m_prompts);
}

// Torn down in reverse of construction: the module and the windows go while the server is still
// running, and the server goes last.
void EditingWindowsTest::cleanupTestCase()
{
    m_module.reset();
    m_owner.reset();
    m_server.reset();
}

// Checks two files out into a folder bound beforehand, checks them in, then undoes a check-out
// that no longer exists.
void EditingWindowsTest::versionControlCommands()
{
    const qint64 reports = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Reports"));
    const QString bound = m_work.filePath(QStringLiteral("bound/"));
    TCheckoutRecords records;
    // Binds Docs/Reports to m_work/bound/ before the command, so the dialog below shows this path
    // in place of a default.
    QVERIFY(records.SetWorkPath(reports, bound));
    // The keys are joined with commas in the same order as the names in fileName: a.txt first,
    // then b.txt.
    const QString keys = key("a.txt") + QLatin1Char(',') + key("b.txt");

    command(webcmd::CheckOut, QStringLiteral("[fileKeys]%1[/fileKeys][fileName]a.txt,b.txt[/fileName]").arg(keys));
    auto *frm = m_owner->findChild<TVersionControlFrm *>();
    QVERIFY(frm);
    QVERIFY(frm->isVisible());
    // The path field fills in after the dialog is shown, hence the wait rather than a direct
    // comparison.
    WaitUntil([&] { return frm->Edit1->text() == bound; });
    // With CheckBox1 cleared, the checked-out files are not opened: m_opener records no file
    // below.
    frm->CheckBox1->setChecked(false);
    // A QPointer turns null once the dialog is deleted, which is how the wait below sees it close
    // after OK.
    QPointer<TVersionControlFrm> gone(frm);
    frm->btOk->click();
    // One monitor row per checked-out file, and the dialog gone.
    WaitUntil([&] { return m_monitor->RowCount() == 2 && gone.isNull(); });
    QVERIFY(m_monitor->isVisible());
    // Its owner is hidden here: it comes up in the middle of the screen, not in a corner.
    const QPoint off = m_monitor->geometry().center() - m_monitor->screen()->availableGeometry().center();
    QVERIFY2(off.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
    QCOMPARE(m_monitor->RowText(0, 0), bound + QStringLiteral("a.txt"));
    QCOMPARE(m_monitor->RowText(0, 1), Tr(edittext::CheckOut, HSL_ENG));
    // The record keeps the full local path: the bound folder plus the file name.
    QCOMPARE(records.CheckoutPath(key("a.txt").toLongLong()), bound + QStringLiteral("a.txt"));
    QVERIFY(m_opener.files.isEmpty());

    // Only a.txt changes, so b.txt goes in unchanged and gets the server's refusal in the fourth
    // row.
    WriteFileBytes(bound + QStringLiteral("a.txt"), "changed a");
    command(webcmd::CheckIn, QStringLiteral("[fileKeys]%1[/fileKeys][fileName]a.txt,b.txt[/fileName]").arg(keys));
    WaitUntil([&] { return m_monitor->RowCount() == 4; });
    QCOMPARE(m_monitor->RowText(2, 1), Tr(edittext::CheckIn, HSL_ENG));
    QVERIFY(!m_monitor->RowText(3, 1).isEmpty()); // b.txt unchanged: the server's reason
    // Both records are gone after the check-in, the unchanged b.txt's included.
    QVERIFY(records.AllCheckouts().isEmpty());

    // Nothing is checked out any more: the undo reports the server's refusal per file.
    command(webcmd::UndoCheckOut,
            QStringLiteral("[fileKeys]%1[/fileKeys][fileName]a.txt[/fileName]").arg(key("a.txt")));
    // One new row for the single file named in the command.
    WaitUntil([&] { return m_monitor->RowCount() == 5; });
    QCOMPARE(m_monitor->RowText(4, 0), QStringLiteral("a.txt"));
    // Column 0 holds the bare file name here, and column 1 a status other than the success text.
    QVERIFY(m_monitor->RowText(4, 1) != Tr(edittext::CancelCheckOut, HSL_ENG));
    // Check-in and undo open no dialog, and no version control window is left over.
    WaitUntil([&] { return m_owner->findChildren<TVersionControlFrm *>().isEmpty(); });
}

// Sets a work path for a bound folder, then for the work root, through the same dialog.
void EditingWindowsTest::workPathDialog()
{
    const qint64 reports = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Reports"));
    // Saved to show below that binding a folder leaves the work root as it was.
    const QString root = ClientConfig().WorkRoot();
    command(webcmd::CheckOutFolder, QStringLiteral("[folderId]%1[/folderId]").arg(reports));
    auto *frm = m_owner->findChild<TSetCheckOutPathFrm *>();
    QVERIFY(frm);
    // Bound by the test before: the binding shows.
    WaitUntil([&] { return !frm->Edit1->text().isEmpty(); });
    // The binding made by versionControlCommands is what the dialog shows.
    QCOMPARE(frm->Edit1->text(), m_work.filePath(QStringLiteral("bound/")));
    const QString fresh = m_work.filePath(QStringLiteral("new/place"));
    frm->Edit1->setText(fresh);
    // new/place does not exist yet; the yes answer lets the dialog create it, as the isDir check
    // confirms.
    m_prompts.answer = true;
    frm->btConfirm->click();
    QVERIFY(QFileInfo(fresh).isDir());
    QCOMPARE(TCheckoutRecords().WorkPath(reports), fresh);
    QCOMPARE(ClientConfig().WorkRoot(), root);

    // Folder 0: the work root itself, which needs a restart.
    command(webcmd::CheckOutFolder, QStringLiteral("[folderId]0[/folderId]"));
    // Waits for a visible dialog, since findChildren may also return the first dialog, which is
    // still a child of m_owner.
    WaitUntil([&] {
        const auto all = m_owner->findChildren<TSetCheckOutPathFrm *>();
        for (auto *f : all)
            if (f->isVisible())
                return true;
        return false;
    });
    // The last visible dialog in the list is taken as the one for the work root.
    TSetCheckOutPathFrm *rootFrm = nullptr;
    for (auto *f : m_owner->findChildren<TSetCheckOutPathFrm *>())
        if (f->isVisible())
            rootFrm = f;
    QCOMPARE(rootFrm->Edit1->text(), root);
    const QString newRoot = m_work.filePath(QStringLiteral("root"));
    QDir().mkpath(newRoot);
    rootFrm->Edit1->setText(newRoot);
    rootFrm->btConfirm->click();
    // The root is stored with a trailing separator: ".../root" comes back as ".../root/".
    QCOMPARE(ClientConfig().WorkRoot(), IncludeTrailingSeparator(newRoot));
    // The last prompt shown asks for a restart, as the new root needs one.
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::Restart, HSL_ENG));
}

// Gets the newer versions of Docs into a new folder, then has a newer local copy met by the
// question window twice: cancel, then keep both.
void EditingWindowsTest::newerVersionsWindow()
{
    const qint64 docs = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
    const qint64 owner = m_server->idOf(QStringLiteral("group"), QStringLiteral("Team"));
    const int before = m_monitor->RowCount();
    command(webcmd::NewerVersions, QStringLiteral("[ownerId]%1[/ownerId][folderId]%2[/folderId]").arg(owner).arg(docs));
    auto *frm = m_owner->findChild<TGetNewVerFrm *>();
    QVERIFY(frm);
    const QString target = m_work.filePath(QStringLiteral("newer"));
    frm->Edit1->setText(target);
    frm->CheckBox1->setChecked(true);
    // The target folder does not exist yet; the yes answer lets it be created.
    m_prompts.answer = true; // create the missing folder
    QPointer<TGetNewVerFrm> gone(frm);
    frm->btConfirm->click();
    WaitUntil([&] { return gone.isNull(); });
    // The last row is the closing row whose column 0 holds ProcessOk; with a.txt and b.txt that
    // makes three new rows.
    QCOMPARE(m_monitor->RowText(m_monitor->RowCount() - 1, 0), Tr(edittext::ProcessOk, HSL_ENG));
    QCOMPARE(m_monitor->RowCount() - before, 3); // two files and the end
    // The copy has the sub-folder's path under target and the body checked in by
    // versionControlCommands.
    QCOMPARE(ReadFileBytes(target + QStringLiteral("/Reports/a.txt")), QByteArray("changed a"));

    // A newer local copy: the question window decides; "cancel" keeps it.
    const QString mine = target + QStringLiteral("/Reports/a.txt");
    WriteFileBytes(mine, "mine");
    {
        QFile f(mine);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // An hour ahead of now, so the local copy is newer than the server's version and the
        // question window comes up.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    }
    // Runs the newer versions into target up to the question window; null when none came.
    auto question = [&]() -> TGetNewVerHintFrm * {
        command(webcmd::NewerVersions,
                QStringLiteral("[ownerId]%1[/ownerId][folderId]%2[/folderId]").arg(owner).arg(docs));
        frm = m_owner->findChild<TGetNewVerFrm *>();
        if (!frm)
            return nullptr;
        frm->Edit1->setText(target);
        frm->CheckBox1->setChecked(true);
        gone = frm;
        frm->btConfirm->click();
        TGetNewVerHintFrm *ask = nullptr;
        // The assignment inside the predicate keeps the window found on the poll that ends the
        // wait.
        WaitUntil([&] { return (ask = frm->findChild<TGetNewVerHintFrm *>()) != nullptr; });
        return ask;
    };
    TGetNewVerHintFrm *ask = question();
    QVERIFY(ask);
    // The label ends with the local copy's full path.
    QVERIFY(ask->FileNameLabel->text().endsWith(mine));
    // Every answer's button shows its whole text.
    for (QPushButton *b : {ask->btOk, ask->btAll, ask->btBoth, ask->btCancel})
        QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()), qPrintable(b->text()));
    // Saves a picture of the question window only when OV_SHOT_DIR is set and not empty.
    if (!qEnvironmentVariableIsEmpty("OV_SHOT_DIR"))
        ask->grab().save(QDir(qEnvironmentVariable("OV_SHOT_DIR")).filePath(QStringLiteral("newer-question.png")));
    // Cancel closes the whole run and leaves the local copy untouched.
    ask->btCancel->click();
    WaitUntil([&] { return gone.isNull(); });
    QCOMPARE(ReadFileBytes(mine), QByteArray("mine"));

    // "Keep both": the local copy stays, the server's goes beside it.
    ask = question();
    QVERIFY(ask);
    ask->btBoth->click();
    WaitUntil([&] { return gone.isNull(); });
    QCOMPARE(ReadFileBytes(mine), QByteArray("mine"));
    // The server's version goes beside the local one with " (2)" before the extension: a.txt
    // becomes "a (2).txt".
    QCOMPARE(ReadFileBytes(target + QStringLiteral("/Reports/a (2).txt")), QByteArray("changed a"));
}

// Edits the same text in each of the seeded encodings and checks that the bytes sent back keep
// that encoding.
void EditingWindowsTest::textEditorKeepsTheEncoding()
{
    struct Case {
        const char *name;
        TextFileEncoding encoding;
        bool audited = false;
    };
    const QString original = QStringLiteral("原来的文本\r\n第二行");
    for (const Case &c :
         {Case{"gbk.txt", TextFileEncoding::Ansi}, Case{"utf8.txt", TextFileEncoding::Utf8},
          Case{"utf16.txt", TextFileEncoding::Utf16Le}, Case{"audited.txt", TextFileEncoding::Utf8, true}}) {
        const QString name = QString::fromLatin1(c.name);
        command(webcmd::Edit, QStringLiteral("[filekey]%1[/filekey][filename]%2[/filename]").arg(key(c.name), name));
        // The editor is a top-level window, not a child of m_owner; the last visible one is taken.
        TTextFileEditFrm *frm = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *e = qobject_cast<TTextFileEditFrm *>(w); e && e->isVisible())
                frm = e;
        QVERIFY2(frm, c.name);
        QVERIFY(frm->plToolbar->isVisible());
        WaitUntil([&] { return frm->Editing(); });
        // The editor shows the line breaks as "\n"; the check-out bytes had "\r\n".
        QCOMPARE(frm->Editor->toPlainText(), QString(original).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(frm->FFileEncoding, c.encoding);
        // The open edit counts as running work in the module; the check after the loop needs it
        // empty once every editor has closed.
        QVERIFY(!m_module->RunningWork().isEmpty());
        frm->Editor->moveCursor(QTextCursor::End);
        frm->Editor->insertPlainText(QStringLiteral("，加上一句"));
        QPointer<TTextFileEditFrm> gone(frm);
        frm->spbSave->click();
        WaitUntil([&] { return gone.isNull(); });
        // A version that waits for approval is not called plain success.
        QCOMPARE(m_prompts.lastText(), c.audited ? Tr(edittext::Audit, HSL_ENG) : Tr(edituitext::UpladeOver, HSL_ENG));
        if (c.audited)
            continue;

        const QString back = m_work.filePath(QStringLiteral("back-") + name);
        auto client = TRobotTcpClient::FromConfig();
        QCOMPARE(int(client->DownloadFile(back, QString(), key(c.name).toLongLong())), 10);
        // Passed as a variable and checked afterwards, so the expected bytes are made with the
        // case's own encoding.
        TextFileEncoding encoding = c.encoding;
        // The downloaded bytes hold the original text plus the added words, with "\r\n" restored
        // and in the case's encoding, so the save kept both the line breaks and the encoding.
        QCOMPARE(ReadFileBytes(back), EncodeEditText(QStringLiteral("原来的文本\r\n第二行，加上一句"), encoding));
        QCOMPARE(encoding, c.encoding);
    }
    QVERIFY(m_module->RunningWork().isEmpty());
}

// Compares Docs on the server with its local folders, walks into Reports and back, filters the
// lists and uploads a local-only file.
void EditingWindowsTest::comparisonWindow()
{
    const qint64 docs = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
    const qint64 owner = m_server->idOf(QStringLiteral("group"), QStringLiteral("Team"));
    // Docs/Reports is bound (by the work path test) to this folder.
    const QString reportsLocal = m_work.filePath(QStringLiteral("new/place"));
    WriteFileBytes(reportsLocal + QStringLiteral("/z-local.txt"), "only here");

    TShowDiffFrm frm(HSL_ENG, m_prompts);
    frm.Init(int(owner), docs);
    // Init loads in the background; the window is only used once Busy is false.
    WaitUntil([&] { return !frm.Busy(); });
    // The server path is shown with backslashes and ends with one.
    QVERIFY2(frm.LbServerPath->text().endsWith(QStringLiteral("Docs\\")), qPrintable(frm.LbServerPath->text()));
    frm.show();
    // Each new listing emits Shown once, so the spy's count tells each step's listing apart.
    QSignalSpy shown(&frm, &TShowDiffFrm::Shown);
    frm.BtShowDiff->click();
    WaitUntil([&] { return shown.count() == 1; });
    QVERIFY(frm.Panel1->isVisible());
    auto rowOf = [&](QTreeWidget *list, const QString &name) -> QTreeWidgetItem * {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == name)
                return list->topLevelItem(i);
        return nullptr;
    };
    QTreeWidgetItem *reports = rowOf(frm.LVServerFiles, QStringLiteral("Reports"));
    QVERIFY(reports);
    // Folders are black and bold, in contrast with the kind colours of files.
    QCOMPARE(reports->foreground(0).color(), QColor(Qt::black)); // folders are black
    QVERIFY(reports->font(0).bold());

    // Into the sub-folder: its bound local folder, and ".." to come back.
    Q_EMIT frm.LVServerFiles->itemDoubleClicked(reports, 0);
    WaitUntil([&] { return shown.count() == 2; });
    QVERIFY(frm.LbServerPath->text().endsWith(QStringLiteral("Reports\\")));
    // The ".." row comes first and leads back up.
    QCOMPARE(frm.LVServerFiles->topLevelItem(0)->text(0), QStringLiteral(".."));
    QTreeWidgetItem *a = rowOf(frm.LVServerFiles, QStringLiteral("a.txt"));
    QVERIFY(a);
    // new/place has no a.txt, so on the server side it has the server-only colour.
    QCOMPARE(a->foreground(0).color(), TShowDiffFrm::KindColor(DT_ServerOnly));
    QTreeWidgetItem *mine = rowOf(frm.LVLocalFiles, QStringLiteral("z-local.txt"));
    QVERIFY(mine);
    QCOMPARE(mine->foreground(0).color(), TShowDiffFrm::KindColor(DT_LocalOnly));
    const int rows = frm.LVServerFiles->topLevelItemCount();

    // Differences only keeps the placeholder rows aligned; "show all" brings every row back.
    frm.N7->trigger();
    QCOMPARE(frm.LVServerFiles->topLevelItemCount(), frm.LVLocalFiles->topLevelItemCount());
    QVERIFY(frm.N8->isEnabled());
    frm.N8->trigger();
    QCOMPARE(frm.LVServerFiles->topLevelItemCount(), rows);

    // Nothing selected: the user is told; then the local file goes up.
    frm.N1->trigger();
    QCOMPARE(m_prompts.lastText(), Tr(edittext::NotSel, HSL_ENG));
    mine = rowOf(frm.LVLocalFiles, QStringLiteral("z-local.txt"));
    // Selecting a local row selects the server row at the same index.
    mine->setSelected(true); // the server list follows
    QVERIFY(frm.LVServerFiles->topLevelItem(frm.LVLocalFiles->indexOfTopLevelItem(mine))->isSelected());
    frm.N1->trigger();
    // The upload ends with a new listing; the hint memo has the file name followed by UploadOK.
    WaitUntil([&] { return shown.count() == 3; });
    QVERIFY2(frm.MemoHint->toPlainText().contains(QStringLiteral("z-local.txt") + Tr(edittext::UploadOK, HSL_ENG)),
             qPrintable(frm.MemoHint->toPlainText()));
    // Looked up again after the new listing, where z-local.txt now has the same-file colour.
    mine = rowOf(frm.LVLocalFiles, QStringLiteral("z-local.txt"));
    QCOMPARE(mine->foreground(0).color(), TShowDiffFrm::KindColor(DT_Same));

    Q_EMIT frm.LVServerFiles->itemDoubleClicked(frm.LVServerFiles->topLevelItem(0), 0);
    WaitUntil([&] { return shown.count() == 4; });
    QVERIFY(frm.LbServerPath->text().endsWith(QStringLiteral("Docs\\")));
}

// Opens b.txt with a fake application, uploads once it is let go, notes a close without a change,
// and keeps the check-out when no application opens the file.
void EditingWindowsTest::localEditMonitor()
{
    TShowEditInfoFrm frm(HSL_ENG);
    frm.Windows = std::make_unique<NoWindows>();
    auto held = std::make_unique<HeldFiles>();
    HeldFiles *inUse = held.get();
    frm.InUse = std::move(held);
    // No quiet time, so the watch acts as soon as the file is let go.
    frm.QuietMs = 0;
    bool change = true;
    QStringList opened;
    // The application: it changes the document (or not) and keeps it until the test lets go.
    frm.OpenWithApplication = [&](const QString &path) {
        opened << path;
        if (change)
            WriteFileBytes(path, "edited in its application");
        inUse->held = true;
        return true;
    };
    QSignalSpy notices(&frm, &TShowEditInfoFrm::Notice);
    frm.EditFile(QStringLiteral("[Key]%1[/Key][FileName]b.txt[/FileName]").arg(key("b.txt")));
    // The file stays watched while the fake application holds it.
    WaitUntil([&] { return frm.WatchedCount() == 1; });
    QCOMPARE(opened.size(), 1);
    // The path opened is the check-out copy, and its record exists during the edit.
    QCOMPARE(TCheckoutRecords().CheckoutPath(key("b.txt").toLongLong()), opened[0]);
    inUse->held = false;
    // Letting go leads to one notice; its arguments are the text and a flag that is true here,
    // when the change went up.
    WaitUntil([&] { return notices.count() == 1; });
    QCOMPARE(notices[0][0].toString(), Tr(edittext::UpdateOk, HSL_ENG));
    QVERIFY(notices[0][1].toBool());
    QCOMPARE(frm.WatchedCount(), 0);
    // After the upload the local copy and its check-out record are both removed.
    QVERIFY(!QFileInfo::exists(opened[0]));
    QVERIFY(TCheckoutRecords().CheckoutPath(key("b.txt").toLongLong()).isEmpty());
    const QString back = m_work.filePath(QStringLiteral("back-b.txt"));
    QCOMPARE(int(TRobotTcpClient::FromConfig()->DownloadFile(back, QString(), key("b.txt").toLongLong())), 10);
    QCOMPARE(ReadFileBytes(back), QByteArray("edited in its application"));

    // Closed without a change: nothing goes up, and the notice says so.
    change = false;
    frm.EditFile(QStringLiteral("[Key]%1[/Key][FileName]b.txt[/FileName]").arg(key("b.txt")));
    WaitUntil([&] { return frm.WatchedCount() == 1; });
    inUse->held = false;
    WaitUntil([&] { return notices.count() == 2; });
    // Without a change the notice names the file, "b.txt," followed by NoChange, and its flag is
    // false.
    QCOMPARE(notices[1][0].toString(), QStringLiteral("b.txt,") + Tr(edittext::NoChange, HSL_ENG));
    QVERIFY(!notices[1][1].toBool());
    QVERIFY(frm.Memo1->toPlainText().contains(Tr(edittext::NoChange, HSL_ENG)));

    // No application could open it: the copy and its check-out record stay for a later check-in.
    frm.OpenWithApplication = [&](const QString &path) {
        opened << path;
        return false;
    };
    frm.EditFile(QStringLiteral("[Key]%1[/Key][FileName]b.txt[/FileName]").arg(key("b.txt")));
    WaitUntil([&] { return frm.Memo1->toPlainText().contains(QStringLiteral("stays checked out")); });
    QCOMPARE(frm.WatchedCount(), 0);
    QVERIFY(QFileInfo::exists(opened.last()));
    QCOMPARE(TCheckoutRecords().CheckoutPath(key("b.txt").toLongLong()), opened.last());
    // The test erases the record and the copy itself, so later tests start without this check-out.
    QVERIFY(TCheckoutRecords().EraseCheckoutRecord(key("b.txt").toLongLong(), opened.last()));
    QFile::remove(opened.last());

    // The tip window: "show no more" turns it off in the configuration.
    QVERIFY(ClientConfig().DisplayEditGuide());
    QPointer<TEditorGuideFrm> guide(new TEditorGuideFrm(HSL_ENG));
    guide->show();
    guide->CheckBox1->setChecked(true);
    guide->btClose->click();
    WaitUntil([&] { return guide.isNull(); });
    QVERIFY(!ClientConfig().DisplayEditGuide());
}

// Edits report.docx with no office bridge: the window decides from the copy's modification time
// whether it was saved in the office program.
void EditingWindowsTest::officeControlWindow()
{
    QPointer<TOfficeFileEditFrm> frm(new TOfficeFileEditFrm(HSL_ENG, m_prompts));
    // WA_DeleteOnClose lets the QPointer turn null when the window closes after the upload.
    frm->setAttribute(Qt::WA_DeleteOnClose);
    // No bridge to the office program: the window follows the copy's time and lock file.
    frm->NewOfficeSession = [] { return std::unique_ptr<OfficeEditSession>(); };
    QStringList opened;
    frm->OpenInOffice = [&](const QString &path) {
        opened << path;
        return true;
    };
    frm->show();
    frm->plToolbar->setVisible(true);
    frm->Edit(QStringLiteral("report.docx"), QStringLiteral("docx"), key("report.docx").toLongLong());
    WaitUntil([&] { return frm->Editing(); });
    QCOMPARE(opened.size(), 1);
    // The working copy's name starts with the file name and an underscore.
    QVERIFY(QFileInfo(opened[0]).fileName().startsWith(QStringLiteral("report.docx_")));
    QVERIFY(!frm->SavedInOffice());

    // Not saved in the office program yet: the window asks, and "no" sends nothing.
    m_prompts.answer = false;
    frm->spbSave->click();
    // Before any save in the office program, the window asks first; with the no answer it keeps
    // editing and starts no work.
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::UploadUnsaved, HSL_ENG));
    QVERIFY(frm->Editing() && !frm->Working());

    // The user saves in the office program (a later time), then closes the document there.
    WriteFileBytes(opened[0], "PK second report");
    {
        QFile f(opened[0]);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Five seconds ahead of now, a later time than the copy had at check-out, so SavedInOffice
        // turns true.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    QVERIFY(frm->SavedInOffice());
    frm->spbSave->click();
    WaitUntil([&] { return frm.isNull(); });
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::UpladeOver, HSL_ENG));
    // After the upload the working copy and its check-out record are removed.
    QVERIFY(!QFileInfo::exists(opened[0]));
    const QString back = m_work.filePath(QStringLiteral("back-report.docx"));
    QCOMPARE(int(TRobotTcpClient::FromConfig()->DownloadFile(back, QString(), key("report.docx").toLongLong())), 10);
    QCOMPARE(ReadFileBytes(back), QByteArray("PK second report"));
    QVERIFY(TCheckoutRecords().CheckoutPath(key("report.docx").toLongLong()).isEmpty());
}

// Deletes an editor while its upload waits on a peer that never answers, then has the peer reset
// the connection and checks the typed text is rescued.
void EditingWindowsTest::uploadOutlivesItsDeletedWindow()
{
    const std::int64_t file = key("held.txt").toLongLong();
    // Not parented to m_owner: the test deletes it itself below.
    auto *frm = new RedirectedEditor(HSL_ENG, m_prompts);
    frm->Edit(QStringLiteral("held.txt"), QStringLiteral("txt"), file);
    WaitUntil([frm] { return frm->Editing(); });
    const QString copy = frm->FEditFileName;
    // The edit records the working copy as checked out.
    QCOMPARE(TCheckoutRecords().CheckoutPath(file), copy);

    // The new version goes to a peer that takes the connection and never answers.
    quint16 port = 0;
    // ListenLoopback fills port with the listener's port, which SendTo then gives to the editor.
    const int listener = ListenLoopback(port);
    QTemporaryDir documents;
    frm->SendTo(port, documents.path());
    frm->Editor->moveCursor(QTextCursor::End);
    frm->Editor->insertPlainText(QStringLiteral(", and what was typed"));
    frm->spbSave->click();
    // Waits up to 30 seconds for the upload's connection; the editor is then still working.
    const int peer = AcceptWithin(listener, 30000);
    QVERIFY(peer >= 0);
    QVERIFY(frm->Working());

    // The window goes while the upload waits for the server: deleting it returns with the upload
    // still waiting (it keeps the typed text in its rescue copy only once it has failed).
    delete frm;
    const QString rescued = QDir(documents.path()).filePath(QFileInfo(copy).fileName());
    QVERIFY(!QFileInfo::exists(rescued));

    // The peer drops the connection: the upload fails on its own and nothing typed is lost; the
    // check-out stays recorded for the next start.
    const linger reset{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(peer);
    ::close(listener);
    WaitUntil([&] { return QFileInfo::exists(rescued); });
    // Waits for the pool's work to end, then delivers its posted events before the files are read.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    // The rescue copy decodes to the original text plus what was typed, matches the working copy
    // byte for byte, and the check-out record is kept.
    QCOMPARE(DecodeEditText(ReadFileBytes(rescued)).text, QStringLiteral("held text, and what was typed"));
    QCOMPARE(ReadFileBytes(copy), ReadFileBytes(rescued));
    QCOMPARE(TCheckoutRecords().CheckoutPath(file), copy);
}

int main(int argc, char **argv)
{
    return RunQtTests<EditingWindowsTest>(argc, argv);
}

#include "EditingWindowsTest.moc"
