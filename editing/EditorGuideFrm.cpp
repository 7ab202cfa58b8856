/*
 * Shows a stay-on-top dialog with the two editing tips and a check box to stop showing it; the
 * dialog deletes itself on close.
 */
#include "editing/EditorGuideFrm.h"

#include "editing/EditUiTexts.h"
#include "foundation/ClientConfig.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ov {

TEditorGuideFrm::TEditorGuideFrm(THS_Language language, QWidget *parent) : QDialog(parent)
{
    using namespace edituitext;
    setObjectName(QStringLiteral("EditorGuideFrm"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // Chinese UI languages get a CJK font at 10 points; all others get Tahoma at 9.
    setFont(IsChinese(language) ? QFont(QStringLiteral("宋体"), 10) : QFont(QStringLiteral("Tahoma"), 9));
    setWindowTitle(Tr(TipHeading, language));
    auto *heading = new QLabel(Tr(TipHeading, language), this);
    Memo1 = new QPlainTextEdit(Tr(Tip1, language) + QStringLiteral("\n\n") + Tr(Tip2, language), this);
    Memo1->setReadOnly(true);
    CheckBox1 = new QCheckBox(Tr(GuideNoMore, language), this);
    btClose = new QPushButton(Tr(Close, language), this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(Memo1, 1);
    layout->addWidget(CheckBox1);
    layout->addWidget(btClose, 0, Qt::AlignRight);
    resize(420, 220);
    connect(btClose, &QPushButton::clicked, this, &QWidget::close);
    // Stays in view while the document's application opens over it.
    FTimer = new QTimer(this);
    FTimer->setInterval(800);
    // Every 800 ms the dialog is shown and raised again, so only closing it keeps it out of view.
    connect(FTimer, &QTimer::timeout, this, [this] {
        setVisible(true);
        raise();
    });
    FTimer->start();
}

void TEditorGuideFrm::closeEvent(QCloseEvent *e)
{
    // The timer stops first so that its next tick cannot show the dialog again while it closes.
    FTimer->stop();
    if (CheckBox1->isChecked()) {
        // Only a ticked box changes the setting, and it is saved at once. Closing with the box
        // unticked leaves the setting as it was.
        ClientConfig().SetDisplayEditGuide(false);
        ClientConfig().Save();
    }
    QDialog::closeEvent(e);
}

} // namespace ov
