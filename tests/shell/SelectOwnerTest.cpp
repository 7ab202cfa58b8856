// The owner-selection window against the reference server's demo organisation.
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "protocol/RobotTcpClient.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/shell/UiTests.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"
#include "uikit/SelectOwnerFrm.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace ov;
using namespace ov::test;

namespace {

// Records the message, wParam and lParam of every ClientMessageEvent it is sent, and consumes that
// event. Every other event goes to QObject::event.
class ChoiceReceiver : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() != ClientMessageEvent::eventType())
            return QObject::event(e);
        const auto *m = static_cast<ClientMessageEvent *>(e);
        received << QList<qint64>{m->message(), m->wParam(), m->lParam()};
        return true;
    }
    QList<QList<qint64>> received;
};

// The texts of a node and its descendants, indented by depth.
QStringList outline(const QTreeWidgetItem *item, int depth = 0)
{
    // Each line is two spaces per depth level, the item's text, '#', then 1 when the item's
    // UserRole data is non-zero, else 0. For example, "  Engineering#1" is a depth-1 node with
    // non-zero data.
    QStringList lines{QString(depth * 2, QLatin1Char(' ')) + item->text(0) + QLatin1Char('#') +
                      QString::number(item->data(0, Qt::UserRole).toInt() != 0)};
    // Children follow their parent in preorder, so the list reads like the tree drawn top to
    // bottom.
    for (int i = 0; i < item->childCount(); ++i)
        lines += outline(item->child(i), depth + 1);
    return lines;
}

// Returns the first item in the iterator's preorder whose text begins with prefix, or null when
// none does.
QTreeWidgetItem *find(QTreeWidget *tree, const QString &prefix)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(prefix))
            return *it;
    return nullptr;
}

} // namespace

void SelectOwnerTest::chooseFromTheOrganisation()
{
    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    TClientConfigX &config = ConfigFor(server);
    // The demo session is stored in the configuration before the window is built, so the window's
    // request carries a valid session.
    HandOver(config, server, QStringLiteral("demo"), QStringLiteral("demo"));
    Desk desk;
    ChoiceReceiver receiver;

    QPointer<TSelectOwnerFrm> window = new TSelectOwnerFrm(HSL_ENG, desk.services);
    QCOMPARE(window->windowTitle(), QStringLiteral("Select"));
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!window->BitBtn1->isEnabled());
    window->SetHandle(&receiver);
    QSignalSpy loaded(window.data(), &TSelectOwnerFrm::loaded);
    window->show();
    // The structure loads in the background. The loaded signal ends the wait, and no prompt may
    // have been shown.
    window->GetOrgStructure(0);
    QVERIFY(loaded.wait(30000));
    QVERIFY(desk.prompts.shown.empty());

    // Sub-groups in document order, then the members of each group after its sub-groups.
    QCOMPARE(window->tvOrg->topLevelItemCount(), 1);
    const QStringList tree = outline(window->tvOrg->topLevelItem(0));
    QVERIFY2(tree.first().startsWith(QStringLiteral("Demo Company#")), qPrintable(tree.join('\n')));
    QVERIFY(window->tvOrg->topLevelItem(0)->isExpanded());
    const qsizetype engineering = tree.indexOf(QStringLiteral("  Engineering#1"));
    QVERIFY2(engineering > 0, qPrintable(tree.join('\n')));
    // Inside Engineering, its sub-group Design comes first with its own members, and then
    // Engineering's members node. Members nodes carry 0 as their data, while groups and people
    // carry non-zero data.
    QCOMPARE(tree.mid(engineering, 7), (QStringList{QStringLiteral("  Engineering#1"), QStringLiteral("    Design#1"),
                                                    QStringLiteral("      Members#0"),
                                                    QStringLiteral("        Alice Chen - alice@example.com - E002#1"),
                                                    QStringLiteral("    Members#0"),
                                                    QStringLiteral("      Demo User - demo@example.com - E001#1"),
                                                    QStringLiteral("      Alice Chen - alice@example.com - E002#1")}));

    // A members' node chooses nothing; a person or a group does.
    window->tvOrg->itemClicked(find(window->tvOrg, QStringLiteral("Members")), 0);
    QVERIFY(!window->BitBtn1->isEnabled());
    QVERIFY(window->edtName->text().isEmpty());
    QTreeWidgetItem *alice = find(window->tvOrg, QStringLiteral("Alice Chen"));
    window->tvOrg->itemClicked(alice, 0);
    QVERIFY(window->BitBtn1->isEnabled());
    QCOMPARE(window->edtName->text(), QStringLiteral("Alice Chen - alice@example.com - E002"));
    // The server's own id for alice is the value OwnerId must report after she is clicked.
    const qint64 aliceId = server.idOf(QStringLiteral("user"), QStringLiteral("alice"));
    QVERIFY(aliceId > 0);
    QCOMPARE(window->OwnerId(), aliceId);

    // OK posts UM_OwnerChosen with the chosen id as wParam to the handle given by SetHandle, then
    // the window deletes itself, which the QPointer shows.
    window->BitBtn1->click();
    QCOMPARE(receiver.received, (QList<QList<qint64>>{{UM_OwnerChosen, aliceId, 0}}));
    QTRY_VERIFY(window.isNull());

    // Cancel forgets the choice and tells nobody.
    auto *again = new TSelectOwnerFrm(HSL_CN, desk.services);
    QCOMPARE(again->windowTitle(), QStringLiteral("选择"));
    again->SetHandle(&receiver);
    again->show();
    // Cancel resets OwnerId to -1 and posts nothing, so the receiver still holds only the first
    // message.
    again->BitBtn2->click();
    QCOMPARE(again->OwnerId(), -1);
    QCOMPARE(receiver.received.size(), 1);
}

void SelectOwnerTest::refusalIsShown()
{
    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    // A session token the server does not know makes the request refused. loaded is still emitted,
    // a single error prompt captioned Hint is shown and the tree stays empty.
    ConfigFor(server).SetEncryptUserID(QStringLiteral("no-such-session"));
    Desk desk;
    auto *window = new TSelectOwnerFrm(HSL_ENG, desk.services);
    QSignalSpy loaded(window, &TSelectOwnerFrm::loaded);
    window->GetOrgStructure(0);
    QVERIFY(loaded.wait(30000));
    QCOMPARE(desk.prompts.shown.size(), size_t(1));
    QCOMPARE(desk.prompts.shown.back().caption, QStringLiteral("Hint"));
    QCOMPARE(desk.prompts.shown.back().icon, ShellPrompts::Error);
    QVERIFY(!desk.prompts.lastText().isEmpty());
    QCOMPARE(window->tvOrg->topLevelItemCount(), 0);
    window->close();
}
