#include "shell/QrLoginFrm.h"

#include "foundation/ClientConfig.h"
#include "platform/WebView.h"
#include "protocol/Tls.h"
#include "shell/LoginCore.h"
#include "shell/LoginService.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *waiting;
    const char *hint;
    const char *noAddress;
    const char *noBrowser;
};

constexpr Texts kTexts[2] = {
    {"扫码登录", "正在得到登录地址，请稍等......", "提示", "得到扫码登录地址失败！",
     "本机没有内嵌浏览器，扫码页面已在系统浏览器中打开。\n在那里扫码无法把登录结果交给本客户端，"
     "请关闭此窗口，用用户名和密码登录。"},
    {"扫码登录", "正在得到登录地址，请稍等......", "提示", "得到扫码登录地址失败！",
     "There is no embedded browser on this system: the QR code page has been opened in your web browser.\n"
     "A login made there cannot reach this client: close this window and log in with your user name and password."},
};

} // namespace

TQrLoginFrm::TQrLoginFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QDialog(parent), FConfig(config), FServices(services), FLanguage(config.SysLanguage())
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(FLanguage));
    setFixedSize(QrLoginCore::ClientSize(config.EnableQR()));
    lbWait = new QLabel(QString::fromUtf8(t.waiting), this);
    lbWait->setAlignment(Qt::AlignCenter);
    lbWait->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbWait);
    if (QWidget *view = FServices.webView ? FServices.webView->widget() : nullptr) {
        view->setParent(this);
        layout->addWidget(view);
        view->hide();
    }
    Timer1 = new QTimer(this);
    Timer1->setInterval(800);
    connect(Timer1, &QTimer::timeout, this, &TQrLoginFrm::Timer1Timer);
}

void TQrLoginFrm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!m_loaded) {
        m_loaded = true;
        QTimer::singleShot(0, this, &TQrLoginFrm::LoadPage);
    }
}

void TQrLoginFrm::LoadPage()
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    FIsLogin = false;
    const bool ssl = FConfig.IsSSL();
    const QString base = LoginDialogCore::ServerBase(FConfig.ServerHost(), FConfig.ServerPort(), ssl);
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    RunWaiting(this, QString::fromUtf8(t.waiting), [base, ssl, tls] { return QrLoginCore::FetchPagePath(base, ssl, tls); },
               [this, base](const QString &path) { ShowPage(base, path); });
}

void TQrLoginFrm::ShowPage(const QString &base, const QString &path)
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    if (path.isEmpty()) {
        lbWait->clear();
        FServices.prompts->show(this, ShellPrompts::Error, QString::fromUtf8(t.hint), QString::fromUtf8(t.noAddress));
        return;
    }
    WebView *view = FServices.webView;
    if (!view)
        return;
    const bool opened = view->navigate(base + path);
    if (!view->embedded()) {
        // Without a browser the address is there to copy.
        lbWait->setText(opened ? QString::fromUtf8(t.noBrowser) : NoBrowserText(FLanguage, base + path));
        lbWait->setWordWrap(true);
        lbWait->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return;
    }
    if (QWidget *w = view->widget())
        w->show();
    lbWait->hide();
    Timer1->start();
}

void TQrLoginFrm::Timer1Timer()
{
    const QrLoginCore::Reading r = QrLoginCore::Read(FServices.webView->inputValue(QStringLiteral("usercode")));
    if (r.kind == QrLoginCore::Reading::Waiting)
        return;
    Timer1->stop();
    if (r.kind == QrLoginCore::Reading::Failed) {
        FServices.prompts->show(this, ShellPrompts::Error, QStringLiteral("提示"), r.error);
        return;
    }
    if (!QrLoginCore::Store(FConfig, r)) {
        FServices.prompts->show(this, ShellPrompts::Error, QStringLiteral("提示"), LoginService::SaveFailedText(FConfig));
        return;
    }
    FIsLogin = true;
    accept();
}

} // namespace ov
