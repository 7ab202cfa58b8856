/*
 * Builds the login dialog at fixed pixel positions, taking its texts from a two-row table chosen
 * by the configuration's language, and drives it through click handlers and a posted client
 * message. When the address or port field loses focus, a UM_CheckQR message is posted to the
 * dialog itself; event() receives it and CheckQR asks the server in the background whether QR
 * login is offered, caching the mode in the configuration. The login itself belongs to the owner:
 * Button1Click calls FOnLogin, the owner does the work through RunLogin and reports back with
 * LoginEnded, and Cancel or closing the dialog drops a login that is still running. The QR button
 * saves the server fields and hands over to the owner with UM_QRLogin.
 */
#include "shell/LoginFrm.h"

#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "platform/Shortcut.h"
#include "protocol/Tls.h"
#include "shell/Language.h"
#include "shell/LoginCore.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace ov {

namespace {

// One UTF-8 string per visible text; kTexts holds one row per text column and is indexed with
// TextColumn.
struct Texts {
    const char *caption;
    const char *serverGroup;
    const char *userGroup;
    const char *address;
    const char *port;
    const char *ssl;
    const char *userName;
    const char *userNote;
    const char *password;
    const char *autoLogin;
    const char *autoRun;
    const char *shortcut;
    const char *login;
    const char *cancel;
    const char *qr;
    const char *hint;
    const char *shortcutName;
    const char *shortcutDone;
    const char *needServer;
    const char *loggingIn;
};

// The texts are taken exactly so, trailing blanks included.
constexpr Texts kTexts[2] = {
    {"登录",
     "服务器连接参数",
     "用户登录参数",
     "地址：",
     "端口：",
     "此服务器要求安全连接SSL",
     "用户名：",
     "用户名或者电子邮件",
     "密码：",
     "用此用户信息自动登录系统",
     "开机自动启动",
     "创建桌面快捷方式",
     "登录",
     "取消",
     "扫描登录",
     "提示",
     "Orvane文档管理客户端",
     "成功创建桌面快捷方式",
     "请先设置服务器地址和端口！",
     "正在登录…"},
    {"Login",
     "Server's connection parameters",
     "User log parameters",
     "Address:",
     "Port:",
     "This server requires a secure connection (SSL). ",
     "User Name:",
     "Username or E-mail ",
     "Password:",
     "Automatically login",
     "Boot automatically activated",
     "Create shortcut",
     "Login",
     "Cancel",
     "QR code login",
     "Hint",
     "Orvane Client",
     "Create shortcut successfully",
     "Please set the server address and port first!",
     "Logging in..."},
};

} // namespace

TLoginFrm::TLoginFrm(TClientConfigX &config, ShellServices &services, QWidget *owner)
    : QDialog(owner), FOwner(owner), FConfig(config), FServices(services), FHS_Language(config.SysLanguage())
{
    // The row comes from TextColumn, while english is worked out separately with IsChinese and
    // only shifts a few labels and the port field.
    const Texts &t = kTexts[TextColumn(FHS_Language)];
    const bool english = !IsChinese(FHS_Language);
    setWindowTitle(QString::fromUtf8(t.caption));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFont(WindowFont(FHS_Language));
    // The fixed size keeps the absolute geometries below inside the window.
    setFixedSize(467, 395);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    // Labels are right-aligned and 22 pixels high, and their positions are relative to the group
    // box they are placed in.
    auto label = [](const char *text, QWidget *parent, int x, int y, int w) {
        auto *l = new QLabel(QString::fromUtf8(text), parent);
        l->setGeometry(x, y, w, 22);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };

    auto *server = new QGroupBox(QString::fromUtf8(t.serverGroup), this);
    server->setGeometry(16, 12, 435, 118);
    // In English the port label sits 20 pixels further right.
    label(t.address, server, 8, 28, 90);
    edtIp = new QLineEdit(server);
    edtIp->setGeometry(104, 28, 310, 22);
    label(t.port, server, english ? 28 : 8, 58, 90);
    edtPort = new QLineEdit(server);
    // The port field moves right by the same 20 pixels as its label in English.
    edtPort->setGeometry(english ? 124 : 104, 58, 90, 22);
    chbSSL = new QCheckBox(QString::fromUtf8(t.ssl), server);
    chbSSL->setGeometry(104, 88, 320, 22);

    auto *user = new QGroupBox(QString::fromUtf8(t.userGroup), this);
    user->setGeometry(16, 140, 435, 186);
    label(t.userName, user, 8, 28, 90);
    edtNickName = new QLineEdit(user);
    edtNickName->setGeometry(104, 28, 170, 22);
    auto *note = new QLabel(QString::fromUtf8(t.userNote), user);
    note->setGeometry(282, 28, 148, 22);
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, Qt::gray);
    note->setPalette(np);
    // In English the password label sits 5 pixels further left.
    label(t.password, user, english ? 3 : 8, 58, 90);
    edtPass = new QLineEdit(user);
    edtPass->setGeometry(104, 58, 170, 22);
    edtPass->setEchoMode(QLineEdit::Password);
    chkAutoLogin = new QCheckBox(QString::fromUtf8(t.autoLogin), user);
    chkAutoLogin->setGeometry(104, 90, 320, 22);
    chbAutoRun = new QCheckBox(QString::fromUtf8(t.autoRun), user);
    chbAutoRun->setGeometry(104, 118, 320, 22);
    // The label calls lbShortcutClick when clicked; the underline and dark blue below make it look
    // like a link.
    lbShortcut = new ClickableLabel(QString::fromUtf8(t.shortcut), user, [this] { lbShortcutClick(); });
    lbShortcut->setGeometry(104, 148, 320, 22);
    QFont link = lbShortcut->font();
    link.setUnderline(true);
    lbShortcut->setFont(link);
    QPalette lp = lbShortcut->palette();
    lp.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    lbShortcut->setPalette(lp);

    auto *pnlNormal = new QWidget(this);
    pnlNormal->setGeometry(16, 336, 435, 44);
    auto *row = new QHBoxLayout(pnlNormal);
    row->setContentsMargins(0, 6, 0, 6);
    // The QR panel stays hidden until CheckQR finds a mode above 0; the stretch keeps Login and
    // Cancel at the right edge.
    plQR = new QWidget(pnlNormal);
    auto *qrRow = new QHBoxLayout(plQR);
    qrRow->setContentsMargins(0, 0, 0, 0);
    btWeixin = new QPushButton(QString::fromUtf8(t.qr), plQR);
    qrRow->addWidget(btWeixin);
    plQR->hide();
    Button1 = new QPushButton(QString::fromUtf8(t.login), pnlNormal);
    // As the default button, Login is pressed by Enter.
    Button1->setDefault(true);
    Button1->setMinimumWidth(86);
    Button2 = new QPushButton(QString::fromUtf8(t.cancel), pnlNormal);
    Button2->setMinimumWidth(86);
    row->addWidget(plQR);
    row->addStretch();
    row->addWidget(Button1);
    row->addWidget(Button2);

    // clicked fires only on user action, so setting a box from code neither rewrites the port nor
    // saves the configuration.
    connect(chbSSL, &QCheckBox::clicked, this, &TLoginFrm::chbSSLClick);
    connect(chkAutoLogin, &QCheckBox::clicked, this, &TLoginFrm::chkAutoLoginClick);
    connect(Button1, &QPushButton::clicked, this, &TLoginFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TLoginFrm::Button2Click);
    connect(btWeixin, &QPushButton::clicked, this, &TLoginFrm::btWeixinClick);
    // The filter watches only these two fields, to notice when they lose focus.
    edtIp->installEventFilter(this);
    edtPort->installEventFilter(this);

    // The box shows the system's actual entry, not a configuration value; the entry is only
    // changed when Login is pressed.
    chbAutoRun->setChecked(LoginDialogCore::StartsWithSystem(FServices.programPath));
}

QString TLoginFrm::HintTitle() const
{
    return QString::fromUtf8(kTexts[TextColumn(FHS_Language)].hint);
}

bool TLoginFrm::event(QEvent *e)
{
    // Every client message is consumed here, including ones other than UM_CheckQR.
    if (e->type() == ClientMessageEvent::eventType()) {
        if (static_cast<ClientMessageEvent *>(e)->message() == UM_CheckQR)
            CheckQR();
        return true;
    }
    return QDialog::event(e);
}

bool TLoginFrm::eventFilter(QObject *watched, QEvent *e)
{
    // The check is posted rather than run here, so it happens after the focus change; the base
    // filter still passes the event on to the field.
    if ((watched == edtIp || watched == edtPort) && e->type() == QEvent::FocusOut)
        PostClientMessage(this, UM_CheckQR);
    return QDialog::eventFilter(watched, e);
}

void TLoginFrm::CheckQR()
{
    // Once a mode above 0 is stored, no request is sent; a stored 0 means the server is asked
    // again on every focus-out.
    if (FConfig.EnableQR() > 0) {
        plQR->show();
        return;
    }
    const QString address = edtIp->text().trimmed();
    const auto port = LoginDialogCore::ParsePort(edtPort->text());
    if (address.isEmpty() || !port)
        return;
    const bool ssl = chbSSL->isChecked();
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    // Each check increments the counter and its completion decrements it; overlapping checks all
    // run, and the last one to finish decides the stored mode.
    ++m_qrChecks;
    // The worker lambda captures copies of the fields and TLS options, so it reads no widget and
    // no configuration.
    RunInBackground(
        this, [address, port = *port, ssl, tls] { return LoginDialogCore::FetchQrMode(address, port, ssl, tls); },
        [this](int mode) {
            --m_qrChecks;
            // A mode of 0, which is what any failure returns, is stored as well and hides the
            // panel.
            FConfig.SetEnableQR(mode);
            FConfig.Save();
            plQR->setVisible(mode > 0);
        });
}

void TLoginFrm::chbSSLClick()
{
    edtPort->setText(LoginDialogCore::PortForTls(edtPort->text(), chbSSL->isChecked()));
}

void TLoginFrm::chkAutoLoginClick()
{
    // One box drives both saving the login and saving the password, and the change is saved at
    // once, before any login.
    FConfig.SetSaveLoginInfo(chkAutoLogin->isChecked());
    FConfig.SetSavePassword(chkAutoLogin->isChecked());
    FConfig.Save();
}

QString TLoginFrm::LoggingInText() const
{
    return QString::fromUtf8(kTexts[TextColumn(FHS_Language)].loggingIn);
}

void TLoginFrm::Button1Click()
{
    // A second click while a login is waiting does nothing.
    if (m_wait)
        return;
    LoginDialogCore::UpdateStartWithSystem(chbAutoRun->isChecked(), FServices.programPath);
    // The flag is reset before the owner starts, so an attempt that fails or is cancelled leaves
    // it false.
    FIsLogined = false;
    if (FOnLogin)
        FOnLogin();
}

void TLoginFrm::LoginEnded(bool ok)
{
    // A failed login keeps the dialog open with the flag false.
    FIsLogined = ok;
    if (ok)
        accept();
}

void TLoginFrm::Button2Click()
{
    // m_wait is a QPointer, so it is also null once the wait object has been destroyed.
    if (m_wait) {
        m_wait->cancel();
        m_wait.clear();
        return;
    }
    reject();
}

void TLoginFrm::reject()
{
    // Closing the dialog drops a login on its way.
    if (m_wait) {
        m_wait->cancel();
        m_wait.clear();
    }
    QDialog::reject();
}

void TLoginFrm::btWeixinClick()
{
    const QString address = edtIp->text().trimmed();
    const auto port = LoginDialogCore::ParsePort(edtPort->text());
    // The same check as CheckQR, but here a failure is shown to the user.
    if (address.isEmpty() || !port) {
        FServices.prompts->show(this, ShellPrompts::Error, HintTitle(),
                                QString::fromUtf8(kTexts[TextColumn(FHS_Language)].needServer));
        return;
    }
    // The server fields are saved before the owner is told; the dialog then closes through reject,
    // so FIsLogined stays false.
    FConfig.SetServerHost(address);
    FConfig.SetServerPort(*port);
    FConfig.SetIsSSL(chbSSL->isChecked());
    FConfig.Save();
    PostClientMessage(FOwner.data(), UM_QRLogin);
    reject();
}

void TLoginFrm::lbShortcutClick()
{
    const Texts &t = kTexts[TextColumn(FHS_Language)];
    // The shortcut is named with the product name in the dialog's language; a failure shows no
    // message.
    if (CreateShortcut(FServices.programPath, Tr(ProductName(), FHS_Language), QString(), -1))
        FServices.prompts->show(this, ShellPrompts::Information, HintTitle(), QString::fromUtf8(t.shortcutDone));
}

} // namespace ov
