#pragma once
// The dialog that asks which engineering viewer shows a file when more than one is installed.
// The window's thread never waits in it: the command asks it (open()), and once the user has
// pressed "Next" the viewer is chosen again with the dialog answering the question.
#include "foundation/Helper.h"
#include "preview/ChooseViewer.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace ov {

class TAxEdSelectFrm : public QDialog, public TViewerQuestion {
    Q_OBJECT
public:
    explicit TAxEdSelectFrm(THS_Language language, QWidget *parent = nullptr);

    // Shows the buttons of the offered viewers, checked in the order CAXA, eDrawings, AutoVue,
    // so that AutoVue is preselected when offered, else eDrawings.
    void Offer(const TEngineeringViewers &offered);

    // Set by "Next": 1 AutoVue, 3 eDrawings, 4 CAXA; and the "always" box.
    int Style = VS_AUTOVUE;
    bool IsAlwaysOpenStyle = false;
    bool Answered() const { return FAnswered; }

    // The user's answer, once given; false before.
    bool AskViewerStyle(const QString &ext, const TEngineeringViewers &offered, int &style, bool &alwaysUse) override;

    QRadioButton *rbAutoVue = nullptr;
    QRadioButton *rbEDrawings = nullptr;
    QRadioButton *rbCaxa = nullptr;
    QCheckBox *cbAlways = nullptr;
    QPushButton *btNext = nullptr;

private:
    void btNextClick();
    bool FAnswered = false;
};

// A question that only notes that it was asked (and what was offered), for the first pass of a
// viewer choice that must not wait for the user.
class TDeferredViewerQuestion : public TViewerQuestion {
public:
    bool AskViewerStyle(const QString &ext, const TEngineeringViewers &offered, int &style, bool &alwaysUse) override;
    bool Asked = false;
    TEngineeringViewers Offered;
};

} // namespace ov
