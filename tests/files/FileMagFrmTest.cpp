// The file management window against the reference server: owner tree, the owner's folders,
// a folder's list with checks, sorting and the check-out user, a list folder opened, the way back.
#include "files/FileMagFrm.h"
#include "files/ButtonStrip.h"
#include "files/FileDialogs.h"
#include "files/FileDownloadFrm.h"
#include "files/FileTexts.h"
#include "files/FileUploadFrm.h"
#include "foundation/ClientMessage.h"
#include "protocol/ShowFolder.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"
#include "uikit/GetPathFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

using namespace ov;
using namespace ov::test;

namespace {

// The main window's work area at the main window's normal size.
constexpr QSize kWorkArea(736, 588);

// Captions in model order, so that list order can be compared directly.
QStringList captions(const FileListModel &m)
{
    QStringList out;
    for (const FileListItem &i : m.items())
        out << i.caption;
    return out;
}

// Searches only the direct children, in order, for the first whose column-0 text matches; returns
// nullptr when none does.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

// The file window in a host of the default size, its message boxes recorded.
struct HostedFileWindow {
    // prompts is wired into services before the window is built, because the window takes services
    // in its constructor. ToFront then starts the first load of the owners.
    HostedFileWindow()
    {
        services.prompts = &prompts;
        host.resize(900, 600);
        frm = std::make_unique<TFileMagFrm>(ClientConfig(), services, &host);
        host.show();
        frm->ToFront();
    }
    RecordingPrompts prompts;
    ShellServices services;
    QWidget host;
    std::unique_ptr<TFileMagFrm> frm;
};

// Shows the last owner of the organisation tree and, of its folders, the one of that name with
// its files; the folder's item, or nullptr when the owner has no such folder.
QTreeWidgetItem *openOwnFolder(TFileMagFrm &frm, const QString &name)
{
    // The owner tree lists the groups first and the user's own space last.
    WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(frm.OrgTree->topLevelItemCount() - 1);
    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    // Item 0 of the folder tree is the way back to the owners, and item 1 is the owner itself.
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    WaitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    QTreeWidgetItem *folder = childNamed(owner, name);
    if (!folder)
        return nullptr;
    frm.FolderTree->setCurrentItem(folder);
    WaitUntil([&] { return !frm.IsLoading(); });
    return folder;
}

} // namespace

class FileMagFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void browsesOwnerFolderAndFiles();
    void summaryDeleteAndFolderOperations();
    void dropsAndSingleUploads();
    void downloadsReportEveryFile();
    void downloadAsksBeforeReplacingAChangedFile();
    void previewRoutes();
    void listMenuAndBatchTasks();
    void toolbarActionsInReach();

private:
    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    // Server ids of the seeded user and folders, set in initTestCase; 0 until then, which the
    // check at its end rejects.
    qint64 m_alice = 0, m_docs = 0, m_sub = 0, m_plan = 0, m_work = 0, m_gone = 0;
    QMap<QString, qint64> m_keys;
};

void FileMagFrmTest::initTestCase()
{
    // plan.txt is 3000 bytes and memo.txt is 1 byte, so sorting by size puts memo.txt first.
    const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
    const QString memo = m_seed.filePath(QStringLiteral("memo.txt"));
    const QString deep = m_seed.filePath(QStringLiteral("deep.txt"));
    WriteFileBytes(plan, QByteArray(3000, 'p'));
    WriteFileBytes(memo, "m");
    WriteFileBytes(deep, "d");
    ServerProcess::Options o;
    // The user belongs to the group Team. Work/Gone, Inbox and Out are folders, created empty
    // before the files below arrive. The upload limit is 1 MB.
    o.args = QStringList{QStringLiteral("--no-demo"),
                         QStringLiteral("--add-user"),
                         QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs:") + plan,
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs:") + memo,
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs/Sub:") + deep,
                         QStringLiteral("--add-folder"),
                         QStringLiteral("alice:Work/Gone"),
                         QStringLiteral("--add-folder"),
                         QStringLiteral("alice:Inbox"),
                         QStringLiteral("--add-folder"),
                         QStringLiteral("alice:Out"),
                         QStringLiteral("--set"),
                         QStringLiteral("upload_limit_mb=1")};
    for (const char *name : {"w1.txt", "w2.txt", "w3.txt", "o1.txt", "o2.txt", "o3.txt", "notes.rtf", "plan.dwg"}) {
        const QString path = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(path, name);
        // The first letter chooses the folder: "w" goes to Work, "o" to Out, and anything else,
        // such as notes.rtf or plan.dwg, to Views. Each file's content is its own name, which the
        // downloads later compare.
        const char folder = name[0];
        o.args << QStringLiteral("--add-file")
               << (folder == 'w'   ? QStringLiteral("alice:Work:")
                   : folder == 'o' ? QStringLiteral("alice:Out:")
                                   : QStringLiteral("alice:Views:")) +
                      path;
    }
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    m_alice = m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"));
    m_docs = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
    m_sub = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Sub"));
    m_plan = m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
    m_work = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Work"));
    m_gone = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Work/Gone"));
    for (const char *name : {"w1.txt", "w2.txt", "w3.txt", "o1.txt", "o2.txt", "o3.txt", "notes.rtf", "plan.dwg"})
        m_keys[QString::fromLatin1(name)] = m_server->idOf(QStringLiteral("file"), QString::fromLatin1(name));
    QVERIFY(m_alice > 0 && m_docs > 0 && m_sub > 0 && m_plan > 0 && m_work > 0 && m_gone > 0);
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    auto client = TRobotTcpClient::FromConfig();
    // Locks plan.txt for the logged-in user, so the list has a check-out user to show; 1 is the
    // answer expected.
    QCOMPARE(client->LockFile(m_plan), 1);
}

void FileMagFrmTest::cleanupTestCase()
{
    m_server.reset();
}

void FileMagFrmTest::browsesOwnerFolderAndFiles()
{
    RecordingPrompts prompts;
    ShellServices services;
    services.prompts = &prompts;
    QWidget host;
    host.resize(900, 600);
    TFileMagFrm frm(ClientConfig(), services, &host);
    host.show();
    frm.ToFront(); // the first showing loads the owners
    // The window fills its host exactly.
    QCOMPARE(frm.geometry(), host.rect());
    WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
    QVERIFY(prompts.shown.empty());

    // The groups, then the user's own space, which is the owner while none was chosen.
    QCOMPARE(frm.OrgTree->topLevelItemCount(), 2);
    QCOMPARE(frm.OrgTree->topLevelItem(0)->text(0), QStringLiteral("Team"));
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(1);
    QCOMPARE(own->data(0, Qt::UserRole).toLongLong(), m_alice);
    // With no group chosen, the group id equals the user's id.
    QCOMPARE(frm.GroupId(), int(m_alice));

    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    QVERIFY(frm.FolderTree->isVisible());
    // Once the owner is chosen, the folder tree replaces the owner tree: a way-back item and the
    // owner.
    QCOMPARE(frm.FolderTree->topLevelItemCount(), 2);
    QTreeWidgetItem *back = frm.FolderTree->topLevelItem(0);
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    QCOMPARE(back->text(0), QStringLiteral("Select the working group!"));
    WaitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    QVERIFY(owner->isExpanded());
    QTreeWidgetItem *docs = childNamed(owner, QStringLiteral("Docs"));
    QVERIFY(docs);

    frm.FolderTree->setCurrentItem(docs);
    QCOMPARE(frm.FolderId(), m_docs);
    WaitUntil([&] { return !frm.IsLoading(); });
    FileListModel &model = *frm.Model();
    // Docs holds the folder Sub and the two files; the files' order among themselves is not fixed,
    // so they are compared as a set.
    QCOMPARE(model.rowCount(), 3);
    // Folders above the files.
    const QStringList loaded = captions(model);
    QCOMPARE(loaded.first(), QStringLiteral("Sub"));
    QCOMPARE(QSet<QString>(loaded.begin(), loaded.end()),
             (QSet<QString>{QStringLiteral("Sub"), QStringLiteral("plan.txt"), QStringLiteral("memo.txt")}));
    QVERIFY(frm.plWait->isHidden());
    // The check-out user, in red.
    const int planRow = int(captions(model).indexOf(QStringLiteral("plan.txt")));
    const QModelIndex holder = model.index(planRow, FileListModel::CheckOutColumn);
    QCOMPARE(model.data(holder, Qt::DisplayRole).toString(), ClientConfig().UserName());
    QCOMPARE(model.data(holder, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    // Sub is row 0 and the files are rows 1 and 2, so 3 - planRow is the other file's row (1
    // becomes 2, and 2 becomes 1). That file is memo.txt, which has no check-out user.
    QCOMPARE(model.data(model.index(3 - planRow, FileListModel::CheckOutColumn), Qt::DisplayRole).toString(),
             QString());

    // By size, then the other way round; the name column shows no arrow.
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::SizeColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("Sub"), QStringLiteral("memo.txt"), QStringLiteral("plan.txt")}));
    QVERIFY(frm.FsList->header()->isSortIndicatorShown());
    // A second click on the same column reverses the whole list, so the folder moves from first
    // place to last.
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::SizeColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("plan.txt"), QStringLiteral("memo.txt"), QStringLiteral("Sub")}));
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::NameColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("Sub"), QStringLiteral("memo.txt"), QStringLiteral("plan.txt")}));
    QVERIFY(!frm.FsList->header()->isSortIndicatorShown());

    // Selecting a file checks it, deselecting unchecks it; the box checks all.
    QItemSelectionModel *selection = frm.FsList->selectionModel();
    // ClearAndSelect drops the previous selection, and the check of the previously selected row
    // goes with it.
    selection->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(model.isChecked(1));
    QVERIFY(!model.isChecked(2));
    selection->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(!model.isChecked(1));
    QVERIFY(model.isChecked(2));
    // The all-box also checks the folder row: three flags for three rows.
    frm.chbAllFile->click();
    QCOMPARE(model.checkedFlags(), (QList<bool>{true, true, true}));

    // A folder of the list opens that folder in the tree.
    selection->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    WaitUntil([&] { return frm.FolderId() == m_sub && !frm.IsLoading(); });
    QCOMPARE(frm.FolderTree->currentItem()->text(0), QStringLiteral("Sub"));
    QCOMPARE(captions(model), QStringList{QStringLiteral("deep.txt")});
    QVERIFY(!frm.chbAllFile->isChecked());

    // Back to the owners.
    frm.FolderTree->setCurrentItem(back);
    QVERIFY(frm.OrgTree->isVisible());
    QCOMPARE(frm.FolderId(), 0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(prompts.shown.empty());

    // Every showing asks for the owners again (groups made meanwhile appear); the owner stays.
    frm.OrgTree->topLevelItem(0)->setText(0, QStringLiteral("stale"));
    frm.hide();
    frm.ToFront();
    WaitUntil([&] { return !frm.IsLoading(); });
    QCOMPARE(frm.OrgTree->topLevelItem(0)->text(0), QStringLiteral("Team"));
    QCOMPARE(frm.GroupId(), int(m_alice));
}

void FileMagFrmTest::summaryDeleteAndFolderOperations()
{
    HostedFileWindow hosted;
    TFileMagFrm &frm = *hosted.frm;
    RecordingPrompts &prompts = hosted.prompts;
    QTreeWidgetItem *work = openOwnFolder(frm, QStringLiteral("Work"));
    QVERIFY(work);
    FileListModel &model = *frm.Model();
    // Work holds the folder Gone and w1.txt to w3.txt.
    QCOMPARE(model.rowCount(), 4);
    // The row of a caption, or -1 when it is not in the list.
    auto rowOf = [&](const char *name) { return int(captions(model).indexOf(QString::fromLatin1(name))); };

    // Summary: two checked items ask the server nothing.
    model.setChecked(rowOf("w1.txt"), true);
    model.setChecked(rowOf("w2.txt"), true);
    // With two rows checked, the summary is refused before anything is sent, so no loading starts
    // and no summary window exists.
    frm.sbSummaryClick();
    QCOMPARE(prompts.lastText(), QStringLiteral("You can only select a file!"));
    QVERIFY(!frm.IsLoading());
    QVERIFY(!frm.findChild<TFrmSummary *>());
    model.setChecked(rowOf("w2.txt"), false);
    frm.sbSummaryClick();
    // The summary window appears once the file's description has loaded; saving it writes the new
    // text to the server.
    WaitUntil([&] { return frm.findChild<TFrmSummary *>() != nullptr; });
    TFrmSummary *summary = frm.findChild<TFrmSummary *>();
    summary->Memo->setPlainText(QStringLiteral("first draft"));
    summary->btnModify->click();
    WaitUntil([&] { return !frm.IsLoading(); });
    {
        auto client = TRobotTcpClient::FromConfig();
        QString text;
        // 60 is the return value expected when the description is read back by a separate client.
        QCOMPARE(client->RetrieveFileDesc(text, m_keys[QStringLiteral("w1.txt")]), 60);
        QCOMPARE(text, QStringLiteral("first draft"));
    }

    // Deleting two checked files removes both, whatever their positions.
    model.setChecked(rowOf("w3.txt"), true);
    const int before = int(prompts.shown.size());
    frm.sbDeleteClick();
    QCOMPARE(prompts.shown.at(before).text, QStringLiteral("Confirm deleting the selected files?"));
    TFileDelFrm *deletion = frm.findChild<TFileDelFrm *>();
    QVERIFY(deletion);
    // After the deletion, the list reloads to the folder Gone and w2.txt.
    WaitUntil([&] { return !frm.IsLoading() && model.rowCount() == 2; });
    QCOMPARE(captions(model), (QStringList{QStringLiteral("Gone"), QStringLiteral("w2.txt")}));
    // The deletion window has one line per file, so two lines joined by one newline.
    WaitUntil([&] { return deletion->Memo->toPlainText().count(QLatin1Char('\n')) == 1; });
    QVERIFY(deletion->Memo->toPlainText().contains(QStringLiteral("w1.txt: Deleted successfully")));
    QVERIFY(deletion->Memo->toPlainText().contains(QStringLiteral("w3.txt: Deleted successfully")));
    deletion->close();

    // A new folder below the chosen one; an empty name is refused and the dialog stays.
    frm.sbNewFolderClick();
    TSetFoldrNameFrm *name = frm.findChild<TSetFoldrNameFrm *>();
    QVERIFY(name);
    name->btnOK->click();
    QCOMPARE(prompts.lastText(), QStringLiteral("Input Folder Name"));
    QVERIFY(name->isVisible());
    name->edtName->setText(QStringLiteral("Fresh"));
    name->btnOK->click();
    // The new folder shows up as a child of Work in the tree.
    WaitUntil([&] { return !frm.IsLoading() && childNamed(work, QStringLiteral("Fresh")); });
    QCOMPARE(prompts.lastText(), QStringLiteral("Creating folder is succeeded."));

    // A rename the server does not answer with "ok" leaves the tree and shows the answer.
    QTreeWidgetItem *gone = childNamed(work, QStringLiteral("Gone"));
    QVERIFY(gone);
    frm.FolderTree->setCurrentItem(gone);
    WaitUntil([&] { return !frm.IsLoading(); });
    {
        // Sends command 142 for the owner and the folder Gone from a separate client, expecting
        // the answer "1". The rename that follows is then not answered with "ok".
        auto client = TRobotTcpClient::FromConfig();
        QString answer;
        QVERIFY(client->Tcp_GetText(
            142,
            client->IdentityItem() +
                QStringLiteral("[OwnerId]%1[/OwnerId][FolderId]%2[/FolderId]").arg(m_alice).arg(m_gone),
            answer));
        QCOMPARE(answer.trimmed(), QStringLiteral("1"));
    }
    frm.nRenameFolderClick();
    name = frm.findChild<TSetFoldrNameFrm *>();
    QVERIFY(name);
    QCOMPARE(name->edtName->text(), QStringLiteral("Gone"));
    name->edtName->setText(QStringLiteral("Renamed"));
    // The prompts are counted first, so the wait below ends at the first new message.
    const int shown = int(prompts.shown.size());
    name->btnOK->click();
    WaitUntil([&] { return !frm.IsLoading() && int(prompts.shown.size()) > shown; });
    // A failed rename leaves the tree node with its old name, and the server's answer is what is
    // shown.
    QCOMPARE(gone->text(0), QStringLiteral("Gone"));
    QVERIFY(!prompts.lastText().isEmpty());
    QVERIFY(prompts.lastText() != QStringLiteral("Renaming folder is succeeded."));

    // Answered "ok": the node takes the name.
    frm.FolderTree->setCurrentItem(work);
    WaitUntil([&] { return !frm.IsLoading(); });
    frm.nRenameFolderClick();
    name = frm.findChild<TSetFoldrNameFrm *>();
    QVERIFY(name);
    name->edtName->setText(QStringLiteral("Work 2"));
    name->btnOK->click();
    WaitUntil([&] { return !frm.IsLoading() && work->text(0) == QStringLiteral("Work 2"); });
    QCOMPARE(prompts.lastText(), QStringLiteral("Renaming folder is succeeded."));
}

void FileMagFrmTest::dropsAndSingleUploads()
{
    HostedFileWindow hosted;
    TFileMagFrm &frm = *hosted.frm;
    RecordingPrompts &prompts = hosted.prompts;
    WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(frm.OrgTree->topLevelItemCount() - 1);
    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    WaitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    QTreeWidgetItem *inbox = childNamed(owner, QStringLiteral("Inbox"));
    // The owner's folder names go into the failure message in case Inbox is missing.
    QStringList names;
    for (int i = 0; i < owner->childCount(); ++i)
        names << owner->child(i)->text(0);
    QVERIFY2(inbox, qPrintable(names.join(QLatin1Char(','))));
    frm.FolderTree->setCurrentItem(inbox);
    WaitUntil([&] { return !frm.IsLoading(); });
    FileListModel &model = *frm.Model();
    QCOMPARE(model.rowCount(), 0);

    QTemporaryDir local;
    const QString root = local.path();
    // The local tree is Proj/top.txt, Proj/sub/deep.txt, one.txt and two.txt.
    QDir(root).mkpath(QStringLiteral("Proj/sub"));
    WriteFileBytes(root + QStringLiteral("/Proj/top.txt"), "top");
    WriteFileBytes(root + QStringLiteral("/Proj/sub/deep.txt"), "deeper");
    WriteFileBytes(root + QStringLiteral("/one.txt"), "1");
    WriteFileBytes(root + QStringLiteral("/two.txt"), "22");

    // Eleven files: ten are named, then "......"; answered no, nothing is sent.
    QList<QUrl> eleven;
    for (int i = 0; i < 11; ++i)
        eleven << QUrl::fromLocalFile(root + QStringLiteral("/f%1.txt").arg(i));
    prompts.answer = false;
    frm.DropFiles(eleven);
    // There are eleven indented lines: ten names and then "......".
    QCOMPARE(prompts.lastText().count(QStringLiteral("\r\n  ")), 11);
    QVERIFY(prompts.lastText().endsWith(QStringLiteral("/f9.txt\r\n  ......")));
    QVERIFY(!frm.UploadDialog() || !frm.UploadDialog()->isVisible());

    // Something that is not a file of this computer is refused.
    frm.DropFiles({QUrl(QStringLiteral("https://example.org/a.txt"))});
    QVERIFY(prompts.lastText().contains(QStringLiteral("https://example.org/a.txt")));

    // Only empty folders and a link to a folder: nothing goes to the server, and the user hears so.
    QDir(root).mkpath(QStringLiteral("Empty/inner"));
    QVERIFY(QFile::link(root + QStringLiteral("/Proj"), root + QStringLiteral("/ProjLink")));
    prompts.answer = true;
    frm.DropFiles({QUrl::fromLocalFile(root + QStringLiteral("/Empty")),
                   QUrl::fromLocalFile(root + QStringLiteral("/ProjLink"))});
    WaitUntil([&] { return !frm.IsLoading(); });
    QCOMPARE(prompts.lastText(), QStringLiteral("There was nothing to upload: the dropped folders hold no files "
                                                "(links to folders are not followed)."));
    QCOMPARE(model.rowCount(), 0);

    // A folder and two files: three entries asked, every file below uploaded into sub-folders.
    prompts.answer = true;
    // Prompts are counted first, so that the question about this drop can be found by its
    // position.
    const int asked = int(prompts.shown.size());
    frm.DropFiles({QUrl::fromLocalFile(root + QStringLiteral("/one.txt")),
                   QUrl::fromLocalFile(root + QStringLiteral("/Proj")),
                   QUrl::fromLocalFile(root + QStringLiteral("/two.txt"))});
    // Only the three dropped entries are listed in the question, not the files inside Proj.
    QCOMPARE(prompts.shown.at(asked).text.count(QStringLiteral("\r\n  ")), 3);
    // The list reloads with Proj, one.txt and two.txt.
    WaitUntil([&] { return !frm.IsLoading() && model.rowCount() == 3; });
    QCOMPARE(prompts.lastText(), QStringLiteral("Upload successful!"));
    QVERIFY(!frm.UploadDialog()->isVisible());
    // The last accepted file left the bar full.
    QCOMPARE(frm.UploadDialog()->pbProgress->value(), frm.UploadDialog()->pbProgress->maximum());
    const QStringList loaded = captions(model);
    QCOMPARE(QSet<QString>(loaded.begin(), loaded.end()),
             (QSet<QString>{QStringLiteral("Proj"), QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
    {
        auto client = TRobotTcpClient::FromConfig();
        TShowFolder show;
        const SubFoldersResult below =
            show.GetSubFolders(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Inbox")), int(m_alice));
        QCOMPARE(below.nodes.size(), qsizetype(1));
        const SubFoldersResult sub = show.GetSubFolders(below.nodes[0].data, int(m_alice));
        QCOMPARE(sub.nodes.size(), qsizetype(1));
        QCOMPARE(sub.nodes[0].text, QStringLiteral("sub"));
        QString text;
        QCOMPARE(client->LoadFolderFiles(int(m_alice), text, sub.nodes[0].data), 80);
        QCOMPARE(ParseFolderFiles(text).size(), qsizetype(1));
        QCOMPARE(ParseFolderFiles(text).first().name, QStringLiteral("deep.txt"));
    }

    // A single upload above the server's limit sends nothing; one within it joins the list once.
    const QString big = root + QStringLiteral("/big.bin");
    // 1048577 bytes is 1 MiB plus one byte, just over the 1 MB limit set at start.
    WriteFileBytes(big, QByteArray(1048577, 'b'));
    frm.sbUploadClick();
    TFileUploadFrm *upload = frm.UploadDialog();
    QVERIFY(upload->isVisible());
    upload->edtPath->setText(big);
    upload->btnUpload->click();
    WaitUntil([&] { return !upload->IsRunning(); });
    QCOMPARE(prompts.lastText(),
             QStringLiteral("Upload failed, because the file size exceeds the upload file size limit(1 M)!"));
    QCOMPARE(model.rowCount(), 3);
    const QString small = root + QStringLiteral("/small.txt");
    WriteFileBytes(small, "small");
    upload->edtPath->setText(small);
    upload->btnUpload->click();
    // A running transfer is work the client's exit asks about.
    QCOMPARE(frm.RunningWork(), QStringList{QStringLiteral("File management: files are being uploaded")});
    // Once the upload has finished, the window reports no running work.
    WaitUntil([&] { return !upload->IsRunning(); });
    QVERIFY(frm.RunningWork().isEmpty());
    QCOMPARE(prompts.lastText(), QStringLiteral("Upload successful!"));
    // The accepted file is added once, at the end of the list.
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.items().last().caption, QStringLiteral("small.txt"));
    // A successful upload clears the path box.
    QVERIFY(upload->edtPath->text().isEmpty());
    upload->close();
    QVERIFY(!upload->isVisible());
}

void FileMagFrmTest::downloadsReportEveryFile()
{
    HostedFileWindow hosted;
    TFileMagFrm &frm = *hosted.frm;
    RecordingPrompts &prompts = hosted.prompts;
    QTreeWidgetItem *out = openOwnFolder(frm, QStringLiteral("Out"));
    QVERIFY(out);
    FileListModel &model = *frm.Model();
    QCOMPARE(model.rowCount(), 3);

    // With nothing checked there is only a message, and no download dialog is created.
    frm.sbDownloadClick();
    QCOMPARE(prompts.lastText(), QStringLiteral("Please select at least one file!"));
    QVERIFY(!frm.DownloadDialog());

    // o2.txt goes from the server after the list was shown.
    {
        auto client = TRobotTcpClient::FromConfig();
        QString answer;
        QVERIFY(
            client->Tcp_GetText(144,
                                client->IdentityItem() + QStringLiteral("[OwnerId]%1[/OwnerId][FileKey]%2[/FileKey]")
                                                             .arg(m_alice)
                                                             .arg(m_keys[QStringLiteral("o2.txt")]),
                                answer));
        QCOMPARE(answer.trimmed(), QStringLiteral("1"));
    }
    model.setAllChecked(true);
    frm.sbDownloadClick();
    TFileDownloadFrm *download = frm.DownloadDialog();
    QVERIFY(download && download->isVisible());
    WaitUntil([&] { return !download->IsBusy(); });
    QTemporaryDir local;
    // "Select" offers the folder picker; its choice fills the path box.
    download->btnSelect->click();
    TGetPathFrm *picker = download->findChild<TGetPathFrm *>();
    QVERIFY(picker && picker->isVisible());
    QCOMPARE(picker->windowTitle(), QStringLiteral("Select folder"));
    picker->SetSelectedPath(local.path());
    // OK is clicked only once the picker has enabled it for the chosen path.
    WaitUntil([&] { return picker->BitBtn1->isEnabled(); });
    picker->BitBtn1->click();
    QCOMPARE(download->edtPath->text(), local.path());
    // The target does not exist yet, so the download first asks whether to create it.
    const QString target = local.filePath(QStringLiteral("new/place"));
    download->edtPath->setText(target);
    download->btnDownload->click();
    QCOMPARE(prompts.lastText(), QStringLiteral("The path does not exist. Create it?"));
    WaitUntil([&] { return !download->IsBusy(); });
    QVERIFY(download->isVisible());
    // There is one line per file plus the completion line. The dialog stays open because o2.txt
    // failed.
    const QStringList lines = download->Memo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[3], QStringLiteral("All tasks are completed!"));
    QCOMPARE(ReadFileBytes(target + QStringLiteral("/o1.txt")), QByteArray("o1.txt"));
    QCOMPARE(ReadFileBytes(target + QStringLiteral("/o3.txt")), QByteArray("o3.txt"));
    QVERIFY(!QFile::exists(target + QStringLiteral("/o2.txt")));
    download->btnCancel->click();
    QVERIFY(!download->isVisible());

    // Without a failure it closes by itself.
    model.setChecked(captions(model).indexOf(QStringLiteral("o2.txt")), false);
    frm.sbDownloadClick();
    QVERIFY(download->isVisible());
    WaitUntil([&] { return !download->IsBusy(); });
    download->edtPath->setText(target);
    download->btnDownload->click();
    WaitUntil([&] { return !download->IsBusy(); });
    QVERIFY(!download->isVisible());
}

// The download dialog meets a file changed here: the user is asked over the dialog while the
// download waits; "No" keeps the file byte for byte and says so, "Yes" replaces it.
void FileMagFrmTest::downloadAsksBeforeReplacingAChangedFile()
{
    HostedFileWindow hosted;
    TFileMagFrm &frm = *hosted.frm;
    RecordingPrompts &prompts = hosted.prompts;
    QTreeWidgetItem *out = openOwnFolder(frm, QStringLiteral("Out"));
    QVERIFY(out);
    FileListModel &model = *frm.Model();
    const int row = int(captions(model).indexOf(QStringLiteral("o1.txt")));
    QVERIFY(row >= 0);

    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("o1.txt"));
    // The local o1.txt is given different content, so the download finds a file that differs from
    // the server's.
    WriteFileBytes(file, "o1.txt, edited here");
    const QString question = QStringLiteral("The local file \"%1\" differs from the server's file (it may have "
                                            "been changed here).\nReplace it with the server's file?")
                                 .arg(file);
    // Checks only o1.txt and opens the dialog. It sets the path, then clears the recorded prompts
    // and sets the answer just before clicking, so that only this run's questions are counted.
    // Returns the dialog once it is idle again.
    auto download = [&](bool answer) {
        model.setAllChecked(false);
        model.setChecked(row, true);
        frm.sbDownloadClick();
        TFileDownloadFrm *dialog = frm.DownloadDialog();
        WaitUntil([&] { return !dialog->IsBusy(); });
        dialog->edtPath->setText(local.path());
        prompts.shown.clear();
        prompts.answer = answer;
        dialog->btnDownload->click();
        WaitUntil([&] { return !dialog->IsBusy(); });
        return dialog;
    };

    TFileDownloadFrm *dialog = download(false);
    QCOMPARE(prompts.shown.size(), size_t(1));
    QCOMPARE(prompts.shown[0].caption, QStringLiteral("Hint"));
    QCOMPARE(prompts.shown[0].text, question);
    QCOMPARE(ReadFileBytes(file), QByteArray("o1.txt, edited here"));
    // Hidden entries are listed too, so a partial or temporary download left beside the file would
    // show up.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("o1.txt")});
    QCOMPARE(dialog->Memo->toPlainText(),
             file + QStringLiteral(": The local file differs from the server's and was kept; not downloaded\n"
                                   "All tasks are completed!"));
    // Keeping a file is the user's choice, no failure: the dialog closes by itself.
    QVERIFY(!dialog->isVisible());

    dialog = download(true);
    QCOMPARE(prompts.shown.size(), size_t(1));
    QCOMPARE(ReadFileBytes(file), QByteArray("o1.txt"));
    QCOMPARE(dialog->Memo->toPlainText(), file + QStringLiteral(": Download success!\nAll tasks are completed!"));

    // Downloaded again, the copy it left is left alone without a question.
    dialog = download(false);
    QVERIFY(prompts.shown.empty());
    QCOMPARE(ReadFileBytes(file), QByteArray("o1.txt"));
    QVERIFY(
        dialog->Memo->toPlainText().startsWith(file + QStringLiteral(": The local file is the same as the server's")));
}

void FileMagFrmTest::previewRoutes()
{
    // Desk supplies shell and prompt services that record the URLs and files opened and the
    // messages shown.
    Desk desk;
    QWidget host;
    host.resize(900, 600);
    TFileMagFrm frm(ClientConfig(), desk.services, &host);
    host.show();
    frm.ToFront();
    QTreeWidgetItem *views = openOwnFolder(frm, QStringLiteral("Views"));
    QVERIFY(views);
    FileListModel &model = *frm.Model();
    QCOMPARE(model.rowCount(), 2);
    const QString commandFile = GetConfigFolder() + QStringLiteral("WebCmd.txt");
    // The command file is removed first, so its absence after the drawing preview shows it was not
    // used.
    QFile::remove(commandFile);

    // A drawing opens the web application's preview page.
    model.setChecked(int(captions(model).indexOf(QStringLiteral("plan.dwg"))), true);
    frm.sbPreviewClick();
    QCOMPARE(desk.shell.urls.size(), qsizetype(1));
    const QString url = desk.shell.urls.first();
    QVERIFY2(url.startsWith(ClientConfig().ServerUrl() + QStringLiteral("/previewopen?st=c&extopr=core&filekey=%1&uid=")
                                                             .arg(m_keys[QStringLiteral("plan.dwg")])),
             qPrintable(url));
    QVERIFY(url.endsWith(QStringLiteral("&c=2")));
    QVERIFY(!QFile::exists(commandFile));

    // Two checked: nothing opens.
    model.setAllChecked(true);
    frm.sbPreviewClick();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("You can only select a file!"));
    QCOMPARE(desk.shell.urls.size(), qsizetype(1));

    // A rich-text file goes through the command file to the client's own preview.
    model.setChecked(int(captions(model).indexOf(QStringLiteral("plan.dwg"))), false);
    frm.sbPreviewClick();
    QCOMPARE(desk.shell.urls.size(), qsizetype(1));
    QCOMPARE(LoadTextFile(commandFile), QStringLiteral("[code]13[/code][cmd][filekey]%1[/filekey][filever]-1[/filever]"
                                                       "[filename]notes.rtf[/filename][ctparams]Readonly=True,"
                                                       "CanPrint=False[/ctparams][/cmd]")
                                            .arg(m_keys[QStringLiteral("notes.rtf")]));
}

// The list's menu runs the toolbar's operations; the batch buttons and the folder menu hand a
// task record for the chosen owner and folder to the handler (none: nothing happens).
void FileMagFrmTest::listMenuAndBatchTasks()
{
    HostedFileWindow hosted;
    TFileMagFrm &frm = *hosted.frm;
    RecordingPrompts &prompts = hosted.prompts;
    WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });

    QStringList menu;
    for (QAction *a : frm.ListMenu->actions())
        menu << a->text();
    QCOMPARE(menu,
             (QStringList{QStringLiteral("Download file"), QStringLiteral("Upload file"),
                          QStringLiteral("Preview file"), QStringLiteral("Delete file"), QStringLiteral("Check out"),
                          QStringLiteral("Check in"), QStringLiteral("Cancel check out")}));
    QCOMPARE(frm.N5->text(), QStringLiteral("Show differences"));
    QCOMPARE(frm.sbBulkDownload->text(), QStringLiteral("Bulk download"));
    QCOMPARE(frm.N1->text(), QStringLiteral("Bulk upload"));

    // No handler: nothing, not even a message.
    frm.sbBulkUploadClick();
    frm.sbBulkDownloadClick();
    QVERIFY(prompts.shown.empty());

    QList<TBatchTransport> tasks;
    // Every task handed to the handler must come from the window itself.
    frm.SetOnBatchFileDeal([&](QObject *sender, const TBatchTransport &t) {
        QCOMPARE(sender, &frm);
        tasks << t;
    });
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(1);
    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    WaitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    // Without a folder: the upload task asks for one, the download task takes the whole owner.
    frm.sbBulkUploadClick();
    QCOMPARE(prompts.lastText(), QStringLiteral("Please select the working directory!"));
    QCOMPARE(prompts.shown.back().icon, ShellPrompts::Error);
    frm.N2->trigger();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks[0].TranStyle, TS_Download);
    QCOMPARE(int(tasks[0].FF), 2);
    QCOMPARE(tasks[0].SourceOwnerId, int(m_alice));
    QCOMPARE(tasks[0].SourceFolderId, qint64(0));
    QCOMPARE(tasks[0].SourceFolderName, QString());

    QTreeWidgetItem *out = childNamed(owner, QStringLiteral("Out"));
    QVERIFY(out);
    frm.FolderTree->setCurrentItem(out);
    WaitUntil([&] { return !frm.IsLoading(); });
    // With Out chosen, the bulk download and the upload item N1 each hand over one task with Out
    // as source and as destination respectively.
    frm.sbBulkDownloadClick();
    frm.N1->trigger();
    QCOMPARE(tasks.size(), 3);
    QCOMPARE(tasks[1].SourceFolderId, m_server->idOf(QStringLiteral("folder"), QStringLiteral("Out")));
    QCOMPARE(tasks[1].SourceFolderName, QStringLiteral("Out"));
    QCOMPARE(tasks[2].TranStyle, TS_Upload);
    QCOMPARE(int(tasks[2].FF), 2);
    QCOMPARE(tasks[2].DestOwnerId, int(m_alice));
    QCOMPARE(tasks[2].DestFolderId, tasks[1].SourceFolderId);
    QCOMPARE(tasks[2].DestFolderName, QStringLiteral("Out"));

    // The menu's download takes the checked files to the download dialog.
    frm.Model()->setChecked(0, true);
    // N17 passes the checked row to the download dialog, which is closed once it is idle.
    frm.N17->trigger();
    QVERIFY(frm.DownloadDialog() && frm.DownloadDialog()->isVisible());
    WaitUntil([&] { return !frm.DownloadDialog()->IsBusy(); });
    frm.DownloadDialog()->close();
    // Its preview with two checked files says one at a time.
    frm.Model()->setChecked(1, true);
    const int before = int(prompts.shown.size());
    frm.N7->trigger();
    QCOMPARE(int(prompts.shown.size()), before + 1);
    QCOMPARE(prompts.lastText(), QStringLiteral("You can only select a file!"));

    // Check-out, check-in and undo: usable from the toolbar and the menu alike once the editing
    // windows are there, and both run the same window with the checked files.
    const QList<QPair<QAction *, QPushButton *>> runs{
        {frm.N3, frm.sbCheckOut}, {frm.N4, frm.sbCheckIn}, {frm.nUndoCheckOut, frm.sbUndoCheckOut}};
    // These stay disabled until SetVersionWindows supplies the windows.
    for (const auto &[item, button] : runs)
        QVERIFY(!item->isEnabled() && !button->isEnabled());
    QStringList opened;
    // Returns a callback that records its kind, the keys and the names as "kind:keys:names".
    auto recorder = [&](const char *what) {
        return
            [&opened, what](QWidget *, const QStringList &keys, const QStringList &names, std::function<void()> done) {
                // The list is reloaded when done runs: left out, the checks stay for the next run.
                Q_UNUSED(done);
                opened << QString::fromLatin1(what) + QLatin1Char(':') + keys.join(QLatin1Char(',')) +
                              QLatin1Char(':') + names.join(QLatin1Char(','));
            };
    };
    TFileMagFrm::VersionWindows windows;
    windows.checkOut = recorder("out");
    windows.checkIn = recorder("in");
    windows.undoCheckOut = recorder("undo");
    frm.SetVersionWindows(windows);
    frm.Model()->setAllChecked(false);
    frm.Model()->setChecked(0, true);
    // The expected entry for the one checked row is its fourth detail and its caption.
    const QString checked =
        frm.Model()->items().at(0).details.value(3) + QLatin1Char(':') + frm.Model()->items().at(0).caption;
    // Each menu item and its button both fire, so every kind is recorded twice with the same
    // checked file. The checks stay, because done is never called.
    for (const auto &[item, button] : runs) {
        QVERIFY(item->isEnabled() && button->isEnabled());
        item->trigger();
        button->click();
    }
    QCOMPARE(opened, (QStringList{QStringLiteral("out:") + checked, QStringLiteral("out:") + checked,
                                  QStringLiteral("in:") + checked, QStringLiteral("in:") + checked,
                                  QStringLiteral("undo:") + checked, QStringLiteral("undo:") + checked}));
}

// Every action of the toolbar in reach in the work area of a main window of normal size, in both
// languages: shown whole, inside the window, over nothing else. Narrower, the buttons that do not
// fit wait in the "››" menu, which opens at every click and runs the same operations.
void FileMagFrmTest::toolbarActionsInReach()
{
    // The client configuration is shared, so the language is set for each pass and put back after
    // the loop.
    const THS_Language saved = ClientConfig().SysLanguage();
    for (const THS_Language language : {HSL_CN, HSL_ENG}) {
        ClientConfig().SetSysLanguage(language);
        RecordingPrompts prompts;
        ShellServices services;
        services.prompts = &prompts;
        QWidget host;
        host.resize(kWorkArea);
        TFileMagFrm frm(ClientConfig(), services, &host);
        host.show();
        frm.ToFront();
        WaitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
        // These thirteen buttons are every action on the toolbar.
        const QList<QAbstractButton *> actions{frm.chbAllFile,  frm.sbtReload,      frm.sbDownload,  frm.sbUpload,
                                               frm.sbPreview,   frm.sbDelete,       frm.sbSummary,   frm.sbCheckOut,
                                               frm.sbCheckIn,   frm.sbUndoCheckOut, frm.sbNewFolder, frm.sbBulkDownload,
                                               frm.sbBulkUpload};
        // The widget's rectangle in the window's coordinates, so that buttons in different parents
        // can be compared.
        auto placeOf = [&](QWidget *w) { return QRect(w->mapTo(&frm, QPoint(0, 0)), w->size()); };
        const QRect bar = placeOf(frm.FileBar);
        QList<QRect> taken;
        // Each button is visible with text, inside both the window and the bar, at least its size
        // hint, and overlapping none of the buttons placed before it.
        for (QAbstractButton *b : actions) {
            const QString what = b->objectName() + QLatin1Char(' ') + b->text();
            QVERIFY2(b->isVisible(), qPrintable(what));
            QVERIFY2(!b->text().isEmpty(), qPrintable(what));
            const QRect r = placeOf(b);
            QVERIFY2(frm.rect().contains(r) && bar.contains(r), qPrintable(what));
            QVERIFY2(b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height(), qPrintable(what));
            for (const QRect &other : taken)
                QVERIFY2(!other.intersects(r), qPrintable(what));
            taken << r;
        }
        // At the full work-area width, nothing goes to the overflow menu.
        QVERIFY(frm.FileBar->overflowed().isEmpty());
        QVERIFY(!frm.FileBar->overflowButton()->isVisible());
        QVERIFY(!bar.intersects(placeOf(frm.FsList)));
        QVERIFY(!bar.intersects(placeOf(frm.OrgTree)));

        QList<TBatchTransport> tasks;
        frm.SetOnBatchFileDeal([&](QObject *, const TBatchTransport &t) { tasks << t; });
        // At a width of 360, the buttons that do not fit move into the overflow menu starting from
        // the end, so bulk upload is the last one moved. The buttons that remain must stay inside
        // the window.
        frm.resize(360, kWorkArea.height());
        QToolButton *more = frm.FileBar->overflowButton();
        WaitUntil([&] { return more->isVisible(); });
        const QList<QAbstractButton *> waiting = frm.FileBar->overflowed();
        QVERIFY(!waiting.isEmpty());
        QCOMPARE(waiting.last(), frm.sbBulkUpload);
        QVERIFY(frm.rect().contains(placeOf(more)));
        for (QAbstractButton *b : actions) {
            QCOMPARE(b->isVisible(), !waiting.contains(b));
            if (b->isVisible())
                QVERIFY2(frm.rect().contains(placeOf(b)), qPrintable(b->objectName()));
        }
        QMenu *menu = frm.FileBar->overflowMenu();
        // The menu is opened twice to show that it opens on every click. Its entries match the
        // moved buttons' texts, in order.
        for (int click = 0; click < 2; ++click) {
            QTest::mouseClick(more, Qt::LeftButton);
            WaitUntil([&] { return menu->isVisible(); });
            QStringList entries, expected;
            for (QAction *a : menu->actions())
                entries << a->text();
            for (QAbstractButton *b : waiting)
                expected << b->text();
            QCOMPARE(entries, expected);
            menu->close();
        }
        // Its last entry is the batch upload, which without a folder asks for one.
        menu->actions().last()->trigger();
        QCOMPARE(prompts.lastText(), Tr(filemagtext::WLS_SelFolder, language));
        QVERIFY(tasks.isEmpty());
    }
    ClientConfig().SetSysLanguage(saved);
}

int main(int argc, char **argv)
{
    return RunQtTests<FileMagFrmTest>(argc, argv);
}

#include "FileMagFrmTest.moc"
