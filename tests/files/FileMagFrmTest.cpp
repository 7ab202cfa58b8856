// The file management window against the reference server: owner tree, the owner's folders,
// a folder's list with checks, sorting and the check-out user, a list folder opened, the way back.
#include "files/FileMagFrm.h"
#include "foundation/ClientMessage.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

using namespace ov;
using namespace ov::test;

namespace {

// Runs the event loop until cond holds; ctest's time-out guards a hang.
template <class Cond> void waitUntil(Cond cond)
{
    while (!cond())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

QStringList captions(const FileListModel &m)
{
    QStringList out;
    for (const FileListItem &i : m.items())
        out << i.caption;
    return out;
}

QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

} // namespace

class FileMagFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void browsesOwnerFolderAndFiles();

private:
    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    qint64 m_alice = 0, m_docs = 0, m_sub = 0, m_plan = 0;
};

void FileMagFrmTest::initTestCase()
{
    const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
    const QString memo = m_seed.filePath(QStringLiteral("memo.txt"));
    const QString deep = m_seed.filePath(QStringLiteral("deep.txt"));
    WriteFileBytes(plan, QByteArray(3000, 'p'));
    WriteFileBytes(memo, "m");
    WriteFileBytes(deep, "d");
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"),
                         QStringLiteral("--add-user"),
                         QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs:") + plan,
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs:") + memo,
                         QStringLiteral("--add-file"),
                         QStringLiteral("alice:Docs/Sub:") + deep};
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    m_alice = m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"));
    m_docs = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
    m_sub = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Sub"));
    m_plan = m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
    QVERIFY(m_alice > 0 && m_docs > 0 && m_sub > 0 && m_plan > 0);
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    auto client = TRobotTcpClient::FromConfig();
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
    QCOMPARE(frm.geometry(), host.rect());
    waitUntil([&] { return !frm.IsLoading() && frm.OrgTree->topLevelItemCount() > 0; });
    QVERIFY(prompts.shown.empty());

    // The groups, then the user's own space, which is the owner while none was chosen.
    QCOMPARE(frm.OrgTree->topLevelItemCount(), 2);
    QCOMPARE(frm.OrgTree->topLevelItem(0)->text(0), QStringLiteral("Team"));
    QTreeWidgetItem *own = frm.OrgTree->topLevelItem(1);
    QCOMPARE(own->data(0, Qt::UserRole).toLongLong(), m_alice);
    QCOMPARE(frm.GroupId(), int(m_alice));

    QTest::mouseClick(frm.OrgTree->viewport(), Qt::LeftButton, {}, frm.OrgTree->visualItemRect(own).center());
    QVERIFY(frm.FolderTree->isVisible());
    QCOMPARE(frm.FolderTree->topLevelItemCount(), 2);
    QTreeWidgetItem *back = frm.FolderTree->topLevelItem(0);
    QTreeWidgetItem *owner = frm.FolderTree->topLevelItem(1);
    QCOMPARE(back->text(0), QStringLiteral("Select the working group!"));
    waitUntil([&] { return !frm.IsLoading() && owner->childCount() > 0; });
    QVERIFY(owner->isExpanded());
    QTreeWidgetItem *docs = childNamed(owner, QStringLiteral("Docs"));
    QVERIFY(docs);

    frm.FolderTree->setCurrentItem(docs);
    QCOMPARE(frm.FolderId(), m_docs);
    waitUntil([&] { return !frm.IsLoading(); });
    FileListModel &model = *frm.Model();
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
    QCOMPARE(model.data(model.index(3 - planRow, FileListModel::CheckOutColumn), Qt::DisplayRole).toString(),
             QString());

    // By size, then the other way round; the name column shows no arrow.
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::SizeColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("Sub"), QStringLiteral("memo.txt"), QStringLiteral("plan.txt")}));
    QVERIFY(frm.FsList->header()->isSortIndicatorShown());
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::SizeColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("plan.txt"), QStringLiteral("memo.txt"), QStringLiteral("Sub")}));
    Q_EMIT frm.FsList->header()->sectionClicked(FileListModel::NameColumn);
    QCOMPARE(captions(model),
             (QStringList{QStringLiteral("Sub"), QStringLiteral("memo.txt"), QStringLiteral("plan.txt")}));
    QVERIFY(!frm.FsList->header()->isSortIndicatorShown());

    // Selecting a file checks it, deselecting unchecks it; the box checks all.
    QItemSelectionModel *selection = frm.FsList->selectionModel();
    selection->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(model.isChecked(1));
    QVERIFY(!model.isChecked(2));
    selection->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(!model.isChecked(1));
    QVERIFY(model.isChecked(2));
    frm.chbAllFile->click();
    QCOMPARE(model.checkedFlags(), (QList<bool>{true, true, true}));

    // A folder of the list opens that folder in the tree.
    selection->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    waitUntil([&] { return frm.FolderId() == m_sub && !frm.IsLoading(); });
    QCOMPARE(frm.FolderTree->currentItem()->text(0), QStringLiteral("Sub"));
    QCOMPARE(captions(model), QStringList{QStringLiteral("deep.txt")});
    QVERIFY(!frm.chbAllFile->isChecked());

    // Back to the owners.
    frm.FolderTree->setCurrentItem(back);
    QVERIFY(frm.OrgTree->isVisible());
    QCOMPARE(frm.FolderId(), 0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(prompts.shown.empty());
}

int main(int argc, char **argv)
{
    return RunQtTests<FileMagFrmTest>(argc, argv);
}

#include "FileMagFrmTest.moc"
