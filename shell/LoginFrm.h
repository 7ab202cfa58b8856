#pragma once
// The login dialog: server address, port and TLS, user name and password, automatic login,
// start with the system, desktop shortcut, and the switch to QR-code login.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace ov {

class TClientConfigX;

// The login the owner makes with the dialog's fields: it starts the work with RunLogin and ends
// with LoginEnded.
using TDoLogin = std::function<void()>;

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
    // Cancel: stops waiting for a login on its way (the dialog stays), else closes the dialog.
    void Button2Click();
    // Runs the login's work in the background while the dialog shows that it waits; Cancel stops
    // the waiting at once and drops the late answer.
    template <class Work, class Done> void RunLogin(Work work, Done done)
    {
        m_wait = RunWaiting(this, LoggingInText(), std::move(work), std::move(done), {Button2});
    }
    bool Waiting() const { return !m_wait.isNull(); }
    // The end of a login: the dialog closes when it succeeded and stays for another try if not.
    void LoginEnded(bool ok);
    void reject() override;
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
    QString LoggingInText() const;

    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FHS_Language;
    int m_qrChecks = 0;
    QPointer<WindowWait> m_wait;
};

} // namespace ov
