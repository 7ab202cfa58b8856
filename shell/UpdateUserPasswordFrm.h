#pragma once
// Changing the login password through the web application.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ov {

class TClientConfigX;

class TUpdateUserPasswordFrm : public QDialog {
    Q_OBJECT
public:
    TUpdateUserPasswordFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);

    QLineEdit *edtOldPs;
    QLineEdit *edtNewPs;
    QLineEdit *edtNewPs2;
    QPushButton *btUpdate;
    QPushButton *btCancel;

    // Sends the change in the background; the window shows it waits.
    void btUpdateClick();
    // Cancel: stops waiting for a change on its way, else closes the window.
    void btCancelClick();
    bool Waiting() const { return !m_wait.isNull(); }

private:
    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
    QLabel *lbOldPs;
    QLabel *lbNewPs;
    QLabel *lbNewPs2;
    QPointer<WindowWait> m_wait;
};

} // namespace ov
