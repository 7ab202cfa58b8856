#pragma once
// The login dialog: server address, port and TLS, user name and password, automatic login,
// start with the system, desktop shortcut, and the switch to QR-code login.
#include "foundation/Helper.h"
#include "shell/ShellUi.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ov {

class TClientConfigX;

using TDoLogin = std::function<bool()>;

class TLoginFrm : public QDialog {
    Q_OBJECT
public:
    TLoginFrm(TClientConfigX &config, ShellServices &services, QWidget *owner);

    TDoLogin FOnLogin;
    bool FIsLogined = false;
    // The window that gets the QR-code login request (the owner).
    QPointer<QObject> FOwner;

    QLineEdit *edtIp;
    QLineEdit *edtPort;
    QCheckBox *chbSSL;
    QLineEdit *edtNickName;
    QLineEdit *edtPass;
    QCheckBox *chkAutoLogin;
    QCheckBox *chbAutoRun;
    QLabel *lbShortcut;
    QWidget *plQR;
    QPushButton *btWeixin;
    QPushButton *Button1;
    QPushButton *Button2;

    QString HintTitle() const;

    void chbSSLClick();
    void chkAutoLoginClick();
    void Button1Click();
    void btWeixinClick();
    void lbShortcutClick();
    // The QR availability check; runs in the background.
    void CheckQR();
    // Whether a QR check is still on its way (for tests).
    bool CheckingQR() const { return m_qrChecks > 0; }

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FHS_Language;
    int m_qrChecks = 0;
};

} // namespace ov
