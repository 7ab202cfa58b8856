#pragma once
// Changing the login password through the web application.
#include "foundation/Helper.h"
#include "shell/ShellUi.h"

#include <QDialog>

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

    void btUpdateClick();

private:
    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
    QLabel *lbOldPs;
    QLabel *lbNewPs;
    QLabel *lbNewPs2;
};

} // namespace ov
