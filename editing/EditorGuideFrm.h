#pragma once
// The editing tip shown beside a document opened in its local application: edit, save, close,
// and the client uploads it. "Show no more" turns it off for good.
#include "foundation/Helper.h"

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ov {

class TEditorGuideFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEditorGuideFrm(THS_Language language, QWidget *parent = nullptr);

    QPlainTextEdit *Memo1;
    QCheckBox *CheckBox1;
    QPushButton *btClose;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    QTimer *FTimer;
};

} // namespace ov
