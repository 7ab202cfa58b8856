// The file window's check-out, check-in and comparison items against the reference server: the
// editing windows they open, the lines in the file window's own status monitor, the list shown
// again afterwards; and the web commands' monitor as the batch download's transfer log.
#include "editing/FileWindowEditing.h"
#include "editing/EditTexts.h"
#include "editing/HintFrmXe.h"
#include "editing/ShowDiffFrm.h"
#include "editing/VersionControlFrm.h"
#include "files/BatchDownloadFrm.h"
#include "files/FileMagFrm.h"
#include "files/FileTexts.h"
#include "foundation/ClientConfig.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

using namespace ov;
using namespace ov::test;

namespace {

// Scans the model's items in order and returns the first row whose caption matches, or -1 when
// none does; with the two seeded files, "a.txt" and "b.txt" are rows 0 and 1 in either order, so
// callers look rows up by caption and never by position.
int rowOf(const FileListModel &m, const QString &caption)
{
    for (int i = 0; i < m.rowCount(); ++i)
        if (m.items()[i].caption == caption)
            return i;
    return -1;
}

// Reads the display text of the check-out column on the caption's row; the test expects an empty
// string while nobody holds the file and the configured user name once it is checked out.
QString checkOutUser(const FileListModel &m, const QString &caption)
{
    return m.data(m.index(rowOf(m, caption), FileListModel::CheckOutColumn), Qt::DisplayRole).toString();
}

} // namespace

// QtTest runs initTestCase before the two cases and cleanupTestCase after them, so both cases
// share the one server and its seeded files.
class FileWindowEditingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void checkOutCheckInAndCompareFromTheFileWindow();
    void monitorAsTransferLog();

private:
    QTemporaryDir m_seed;
    QTemporaryDir m_work;
    // Started once in initTestCase and destroyed in cleanupTestCase; both cases talk to this one
    // process.
    std::unique_ptr<ServerProcess> m_server;
};

void FileWindowEditingTest::initTestCase()
{
    ServerProcess::Options o;
    o.args =
        QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team")};
    // Two files with the contents "first a.txt" and "first b.txt" go into alice's Docs folder; the
    // later waits for exactly two rows depend on this count.
    for (const char *name : {"a.txt", "b.txt"}) {
        const QString path = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(path, QByteArray("first ") + name);
        o.args << QStringLiteral("--add-file") << QStringLiteral("alice:Docs:") + path;
    }
    m_server = std::make_unique<ServerProcess>(o);
    // QVERIFY2 stops the case with the server's own error text when it does not start.
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
}

void FileWindowEditingTest::cleanupTestCase()
{
    m_server.reset();
}

void FileWindowEditingTest::checkOutCheckInAndCompareFromTheFileWindow()
{
    // The expected prompt and monitor texts are translated with the same configured language the
    // window uses, so the comparisons hold in any language.
    const THS_Language language = ClientConfig().SysLanguage();
    RecordingPrompts prompts;
    FakeShellOpen opener;
    ShellServices services;
    services.prompts = &prompts;
    QWidget host;
    host.resize(900, 600);
    TFileMagFrm frm(ClientConfig(), services, &host);
    // Without the editing windows the three items do nothing.
    QVERIFY(!frm.N3->isEnabled() && !frm.N4->isEnabled() && !frm.N5->isEnabled());
    THintFrmXe *monitor = ConnectFileWindowEditing(frm, &host, language, opener, &prompts);
    QVERIFY(monitor && frm.N3->isEnabled() && frm.N4->isEnabled() && frm.N5->isEnabled());
    QVERIFY(frm.ListMenu->actions().contains(frm.N3) && frm.ListMenu->actions().contains(frm.N4));
    QVERIFY(frm.FolderTree->actions().contains(frm.N5));
    host.show();
    frm.ToFront();
    // The window loads asynchronously; the organisation tree is only usable once loading ends and
    // at least one top-level item exists.
    WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });

    // Clicking the last organisation entry loads the folder tree, whose second top-level item is
    // expected to gain child folders.
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(frm.OrgTree->topLevelItemCount() - 1);
    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    WaitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    // The comparison needs a folder.
    frm.N5->trigger();
    QCOMPARE(prompts.lastText(), Tr(filemagtext::WLS_SelFolder, language));
    QVERIFY(frm.findChildren<TShowDiffFrm *>().isEmpty());

    frm.FolderTree->setCurrentItem(owner->child(0));
    // Selecting the first child folder lists its files; two rows means both seeded files arrived.
    WaitUntil([&] { return !frm.IsLoading() && frm.Model()->rowCount() == 2; });
    FileListModel &model = *frm.Model();
    QCOMPARE(checkOutUser(model, QStringLiteral("a.txt")), QString());

    // Nothing checked: the window says so and opens nothing.
    const size_t before = prompts.shown.size();
    frm.N3->trigger();
    QCOMPARE(prompts.shown.size(), before + 1);
    QCOMPARE(prompts.lastText(), Tr(filemagtext::WLS_SelOne2, language));
    QVERIFY(frm.findChildren<TVersionControlFrm *>().isEmpty());

    // Check-out: the dialog, modal, over the checked file; its line goes to the monitor and the
    // list shows the new check-out user.
    model.setChecked(rowOf(model, QStringLiteral("a.txt")), true);
    frm.N3->trigger();
    auto *dialog = frm.findChild<TVersionControlFrm *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible() && dialog->isModal());
    // Without a saved default: the folder's own place under the work root, where the comparison
    // below looks too.
    const QString docsLocal = ClientConfig().WorkRoot() + QStringLiteral("alice/Docs/");
    // The dialog fills its path field asynchronously; the wait ends once it shows the work root
    // plus "alice/Docs/".
    WaitUntil([&] { return dialog->Edit1->text() == docsLocal; });
    const QString folder = m_work.filePath(QStringLiteral("out/"));
    dialog->SetCheckoutPath(folder);
    QVERIFY(ClientConfig().LastCheckoutPath().isEmpty()); // a folder for this check-out only
    dialog->CheckBox1->setChecked(false);
    // QPointer turns null when the dialog is deleted, so the wait can test for its end without
    // touching a freed object.
    QPointer<TVersionControlFrm> gone(dialog);
    dialog->btOk->click();
    // Row 0 of the monitor then holds the full local path of the checked-out file in column 0 and
    // the check-out text in column 1.
    WaitUntil([&] { return gone.isNull() && monitor->RowCount() == 1; });
    QVERIFY(monitor->isVisible());
    QCOMPARE(monitor->RowText(0, 0), folder + QStringLiteral("a.txt"));
    QCOMPARE(monitor->RowText(0, 1), Tr(edittext::CheckOut, language));
    WaitUntil([&] { return !frm.IsLoading() && model.rowCount() == 2; });
    QCOMPARE(checkOutUser(model, QStringLiteral("a.txt")), ClientConfig().UserName());
    QVERIFY(opener.files.isEmpty());

    // Check-in at once, without the dialog, the monitor in front.
    WriteFileBytes(folder + QStringLiteral("a.txt"), "second a.txt");
    // Hiding the monitor first lets the next check prove that the check-in item brings it to the
    // front again.
    monitor->hide();
    model.setChecked(rowOf(model, QStringLiteral("a.txt")), true);
    frm.N4->trigger();
    QVERIFY(monitor->isVisible());
    // The check-in finishes with a second monitor row and no version-control dialog ever present.
    WaitUntil([&] { return monitor->RowCount() == 2 && frm.findChildren<TVersionControlFrm *>().isEmpty(); });
    QCOMPARE(monitor->RowText(1, 1), Tr(edittext::CheckIn, language));
    WaitUntil([&] { return !frm.IsLoading() && model.rowCount() == 2; });
    QCOMPARE(checkOutUser(model, QStringLiteral("a.txt")), QString());

    // The comparison window over the chosen folder.
    frm.N5->trigger();
    auto *diff = frm.findChild<TShowDiffFrm *>();
    QVERIFY(diff);
    QVERIFY(diff->isVisible());
    WaitUntil([&] { return !diff->Busy(); });
    QVERIFY2(diff->LbServerPath->text().contains(QStringLiteral("Docs")), qPrintable(diff->LbServerPath->text()));
    // The comparison uses the folder's default place under the work root, not the "out/" folder,
    // because that path was never saved.
    QCOMPARE(diff->EdtLocalPath->text(), docsLocal);
    diff->close();
}

void FileWindowEditingTest::monitorAsTransferLog()
{
    // The monitor has no parent so the case can delete it itself while the log still exists.
    auto *monitor = new THintFrmXe(HSL_ENG);
    const std::unique_ptr<TransferLog> log = MonitorTransferLog(monitor);
    log->AddLog(QStringLiteral("/tmp/x.txt"), QStringLiteral("Successfully downloaded"));
    QCOMPARE(monitor->RowCount(), 1);
    QCOMPARE(monitor->RowText(0, 0), QStringLiteral("/tmp/x.txt"));
    QCOMPARE(monitor->RowText(0, 1), QStringLiteral("Successfully downloaded"));
    // Adding a line does not show the monitor; only ShowOnTop does, with the stays-on-top flag.
    QVERIFY(!monitor->isVisible());
    log->ShowOnTop();
    QVERIFY(monitor->isVisible());
    QVERIFY(monitor->windowFlags() & Qt::WindowStaysOnTopHint);
    // A monitor gone before the log takes no more lines.
    delete monitor;
    log->AddLog(QStringLiteral("/tmp/y.txt"), QStringLiteral("late"));
    log->ShowOnTop();
}

int main(int argc, char **argv)
{
    return RunQtTests<FileWindowEditingTest>(argc, argv);
}

#include "FileWindowEditingTest.moc"
