/*
 * Dialog for choosing an owner from the organisation. GetOrgStructure asks the server through a
 * TRobotTcpClient in the background, then parses the answer and shows it as a tree, or shows the
 * error; loaded() follows either way. Clicking a node with a nonzero id stores the id, and Next
 * closes the window and sends UM_OwnerChosen with that id to the window given to SetHandle. The
 * dialog deletes itself on close, so the choice is copied out before close().
 */
#include "uikit/SelectOwnerFrm.h"

#include "foundation/ClientMessage.h"
#include "protocol/OrgStructure.h"
#include "protocol/RobotTcpClient.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <memory>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *hint;
    const char *next;
    const char *cancel;
    const char *select;
    const char *members;
};

// TextColumn(language) picks the row; both rows keep the same six fields in the same order.
constexpr Texts kTexts[2] = {
    {"选择", "提示", "下一步", "取消", "选择：", "组成员"},
    {"Select", "Hint", "Next", "Cancel", "Select:", "Members"},
};

struct OrgAnswer {
    bool ok = false;
    QString text; // the document, or what went wrong
};

// 0 the organisation, 1 a group, 2 a person, 3 a group's members.
QIcon orgImage(int index)
{
    QPixmap pm(24, 30);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(0x2e, 0x5c, 0x9a), QColor(0x3d, 0x8b, 0x5a), QColor(0xc2, 0x7c, 0x2a),
                              QColor(0x77, 0x77, 0x77)};
    // qBound keeps any index inside the four colours; indexes other than 2 and 3 also take the
    // last branch.
    const QColor c = colours[qBound(0, index, 3)];
    p.setPen(c.darker(130));
    p.setBrush(c);
    if (index == 2) {
        p.drawEllipse(QRectF(7, 5, 10, 10));
        p.drawRoundedRect(QRectF(3, 16, 18, 10), 4, 4);
    } else if (index == 3) {
        p.drawEllipse(QRectF(3, 8, 8, 8));
        p.drawEllipse(QRectF(13, 8, 8, 8));
        p.drawRoundedRect(QRectF(1, 17, 22, 8), 3, 3);
    } else {
        p.drawRect(QRectF(3, 7, 18, 18));
        p.setBrush(Qt::white);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(6 + col * 7, 10 + row * 7, 5, 5));
        // The line above the building tells the organisation apart from a group.
        if (index == 0)
            p.drawLine(QPointF(12, 2), QPointF(12, 7));
    }
    return QIcon(pm);
}

// Builds the subtree depth-first, keeping the children's order; node.data goes into Qt::UserRole,
// where tvOrgClick reads it back.
QTreeWidgetItem *addNode(QTreeWidgetItem *item, const OwnerTreeNode &node)
{
    item->setText(0, node.text);
    item->setData(0, Qt::UserRole, node.data);
    item->setIcon(0, orgImage(node.imageIndex));
    for (const OwnerTreeNode &child : node.children)
        addNode(new QTreeWidgetItem(item), child);
    return item;
}

} // namespace

TSelectOwnerFrm::TSelectOwnerFrm(THS_Language language, ShellServices &services, QWidget *parent)
    : QDialog(parent), FServices(services), FLanguage(language)
{
    const Texts &t = kTexts[TextColumn(language)];
    // close() has Qt delete the window, so nothing may use it once its event loop has run after a
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(language));
    setFixedSize(472, 443);

    auto *label = new QLabel(QString::fromUtf8(t.select), this);
    label->setGeometry(12, 14, 60, 22);
    edtName = new QLineEdit(this);
    edtName->setReadOnly(true);
    edtName->setGeometry(IsChinese(language) ? 56 : 96, 14, IsChinese(language) ? 404 : 364, 22);
    tvOrg = new QTreeWidget(this);
    tvOrg->setHeaderHidden(true);
    tvOrg->setIconSize(QSize(24, 30));
    tvOrg->setGeometry(12, 44, 448, 344);
    BitBtn1 = new QPushButton(QString::fromUtf8(t.next), this);
    BitBtn1->setGeometry(286, 400, 84, 28);
    BitBtn1->setEnabled(false);
    BitBtn2 = new QPushButton(QString::fromUtf8(t.cancel), this);
    BitBtn2->setGeometry(376, 400, 84, 28);

    connect(tvOrg, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { tvOrgClick(item); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

    // Centres the dialog on the parent's top-level window frame.
    if (parent) {
        const QRect r = parent->window()->frameGeometry();
        move(r.center() - rect().center());
    }
}

void TSelectOwnerFrm::GetOrgStructure(int TranStyle)
{
    // The client is made here, from this thread's configuration; only the exchange runs aside.
    std::shared_ptr<TRobotTcpClient> client(TRobotTcpClient::FromConfig());
    setCursor(Qt::WaitCursor);
    // The client is shared into the worker, so it outlives this function.
    RunInBackground(
        this,
        [client, TranStyle] {
            OrgAnswer a;
            try {
                const int type = client->GetOrgStructure(a.text, TranStyle);
                a.ok = type == answer::Success;
                // The server's text is kept as the error when it has one; only an empty text falls
                // back to GetLastError(). An exception also ends as an error text with ok false.
                if (!a.ok && a.text.isEmpty())
                    a.text = client->GetLastError();
            } catch (const std::exception &e) {
                a.text = QString::fromUtf8(e.what());
            }
            return a;
        },
        [this](const OrgAnswer &a) {
            unsetCursor();
            // Either way the wait cursor is gone and loaded() is emitted after it.
            if (!a.ok) {
                FServices.prompts->show(this, ShellPrompts::Error,
                                        QString::fromUtf8(kTexts[TextColumn(FLanguage)].hint), a.text);
            } else {
                TOrgStructure org;
                org.ParseOrgStructure(a.text);
                ShowTree(BuildOwnerTree(org, QString::fromUtf8(kTexts[TextColumn(FLanguage)].members)));
            }
            Q_EMIT loaded();
        });
}

void TSelectOwnerFrm::ShowTree(const OwnerTreeNode &root)
{
    // A second call replaces the tree instead of adding a second root.
    tvOrg->clear();
    QTreeWidgetItem *top = addNode(new QTreeWidgetItem(tvOrg), root);
    top->setExpanded(true);
}

void TSelectOwnerFrm::tvOrgClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const std::int32_t id = item->data(0, Qt::UserRole).toInt();
    // Nodes whose data is 0 or not an integer cannot be chosen; the earlier choice stays.
    if (id == 0)
        return;
    FOwnerId = id;
    edtName->setText(item->text(0));
    BitBtn1->setEnabled(true);
}

void TSelectOwnerFrm::BitBtn1Click()
{
    // Target and id are copied before close(), after which the window is scheduled for deletion;
    // the QPointer is null if the receiver is gone.
    QPointer<QObject> target = FOtherHandle;
    const std::int32_t owner = FOwnerId;
    close();
    if (target) {
        // sendEvent delivers at once, before this method returns; the second parameter is always
        // 0.
        ClientMessageEvent message(UM_OwnerChosen, owner, 0);
        QCoreApplication::sendEvent(target, &message);
    }
}

void TSelectOwnerFrm::BitBtn2Click()
{
    // -1, as at construction, means no owner was chosen.
    FOwnerId = -1;
    close();
}

} // namespace ov
