#pragma once
// Choosing a group or a person of the organisation, as the owner of a transfer's source.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ov {

struct OwnerTreeNode;

class TSelectOwnerFrm : public QDialog {
    Q_OBJECT
public:
    // The window frees itself when closed.
    TSelectOwnerFrm(THS_Language language, ShellServices &services, QWidget *parent = nullptr);

    // Asks the server for the organisation; the tree fills when the answer arrives.
    void GetOrgStructure(int TranStyle);
    // The window that learns the choice (message 1138, the owner id as the first parameter).
    void SetHandle(QObject *OtherHandle) { FOtherHandle = OtherHandle; }

    std::int32_t OwnerId() const { return FOwnerId; }

    QLineEdit *edtName;
    QTreeWidget *tvOrg;
    QPushButton *BitBtn1; // next
    QPushButton *BitBtn2; // cancel

Q_SIGNALS:
    // The organisation has been shown, or its error reported.
    void loaded();

private:
    void ShowTree(const OwnerTreeNode &root);
    void tvOrgClick(QTreeWidgetItem *item);
    void BitBtn1Click();
    void BitBtn2Click();

    ShellServices &FServices;
    THS_Language FLanguage;
    QPointer<QObject> FOtherHandle;
    std::int32_t FOwnerId = -1;
};

} // namespace ov
