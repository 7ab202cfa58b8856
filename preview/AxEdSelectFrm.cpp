/*
 * Builds the viewer-selection dialog and keeps its answer. The constructor lays out three hidden
 * radio buttons, the "always" box and a default "Next" button. Offer shows and preselects the
 * offered viewers, and pressing Next stores the choice, marks the dialog answered and accepts it.
 * AskViewerStyle then hands that stored answer back, while TDeferredViewerQuestion only notes that
 * a choice was needed and what was offered.
 */
#include "preview/AxEdSelectFrm.h"

#include "preview/PreviewTexts.h"
#include "uikit/UiKit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ov {

TAxEdSelectFrm::TAxEdSelectFrm(THS_Language language, QWidget *parent) : QDialog(parent)
{
    using namespace previewtext;
    setWindowTitle(Tr(SelectViewerCaption, language));
    setFont(WindowFont(language));
    rbAutoVue = new QRadioButton(Tr(UseAutoVue, language), this);
    rbEDrawings = new QRadioButton(Tr(UseEDrawings, language), this);
    rbCaxa = new QRadioButton(Tr(UseCaxa, language), this);
    // Hidden until Offer shows the viewers that apply to the file.
    for (QRadioButton *b : {rbAutoVue, rbEDrawings, rbCaxa})
        b->setVisible(false);
    cbAlways = new QCheckBox(Tr(AlwaysUseViewer, language), this);
    btNext = new QPushButton(Tr(NextButton, language), this);
    btNext->setDefault(true);
    connect(btNext, &QPushButton::clicked, this, &TAxEdSelectFrm::btNextClick);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(rbAutoVue);
    layout->addWidget(rbEDrawings);
    layout->addWidget(rbCaxa);
    layout->addSpacing(8);
    layout->addWidget(cbAlways);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btNext);
    layout->addLayout(buttons);
}

void TAxEdSelectFrm::Offer(const TEngineeringViewers &offered)
{
    rbCaxa->setVisible(offered.Caxa);
    rbEDrawings->setVisible(offered.EDrawings);
    rbAutoVue->setVisible(offered.AutoVue);
    // The buttons share one parent, so checking one unchecks the others and the last call wins;
    // with all three offered, AutoVue ends up checked.
    if (offered.Caxa)
        rbCaxa->setChecked(true);
    if (offered.EDrawings)
        rbEDrawings->setChecked(true);
    if (offered.AutoVue)
        rbAutoVue->setChecked(true);
}

void TAxEdSelectFrm::btNextClick()
{
    // eDrawings, else CAXA, else AutoVue, which is also the result when no button is checked.
    Style = rbEDrawings->isChecked() ? VS_EDRAWINGS : rbCaxa->isChecked() ? VS_CAXA : VS_AUTOVUE;
    IsAlwaysOpenStyle = cbAlways->isChecked();
    FAnswered = true;
    accept();
}

bool TAxEdSelectFrm::AskViewerStyle(const QString &, const TEngineeringViewers &, int &style, bool &alwaysUse)
{
    // Before Next is pressed this reports no choice, so ChooseViewer falls back to the preselected
    // viewer and stores nothing.
    if (!FAnswered)
        return false;
    style = Style;
    alwaysUse = IsAlwaysOpenStyle;
    return true;
}

bool TDeferredViewerQuestion::AskViewerStyle(const QString &, const TEngineeringViewers &offered, int &, bool &)
{
    Asked = true;
    Offered = offered;
    // Returning false makes ChooseViewer use the preselected viewer and remember nothing, leaving
    // the real question for later.
    return false;
}

} // namespace ov
