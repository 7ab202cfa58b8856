/*
 * Shows the server's QR login page and turns the answer on that page into a stored login. The
 * dialog opens with a waiting label; on its first show it fetches the page path in the background,
 * then navigates the web view to server base plus path. With an embedded browser, the view
 * replaces the label and a timer reads the page's "usercode" field every 800 ms until
 * QrLoginCore::Read says the reading is no longer waiting. A good reading is stored with
 * QrLoginCore::Store, FIsLogin is set and the dialog is accepted. Without an embedded browser, or
 * when the view reports a failure, the label explains why and the timer stays stopped.
 */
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

// Each BiText pairs the Chinese and the English text, and Tr picks one by FLanguage; a %1 is
// filled with .arg(), so that "x" in kCannotStart gives "The embedded browser cannot start: x.".
constexpr BiText kCaption{"扫码登录", "QR code login"};
constexpr BiText kWaiting{"正在得到登录地址，请稍等......", "Getting the login address, please wait......"};
constexpr BiText kHint{"提示", "Hint"};
constexpr BiText kNoAddress{"得到扫码登录地址失败！", "Failed to get the QR code login address!"};
constexpr BiText kNoBrowser{
    "本机没有内嵌浏览器，扫码页面已在系统浏览器中打开。\n在那里扫码无法把登录结果交给本客户端，"
    "请关闭此窗口，用用户名和密码登录。",
    "There is no embedded browser on this system: the QR code page has been opened in your web browser.\n"
    "A login made there cannot reach this client: close this window and log in with your user name and password."};

constexpr BiText kBrowserFailed{"内嵌浏览器无法使用（%1），无法在此窗口中扫码登录。请用用户名和密码登录。",
                                "The embedded browser cannot be used (%1): the QR code login cannot complete in "
                                "this window. Log in with your user name and password."};
constexpr BiText kCannotStart{"内嵌浏览器无法启动：%1。", "The embedded browser cannot start: %1."};

} // namespace

TQrLoginFrm::TQrLoginFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QDialog(parent), FConfig(config), FServices(services), FLanguage(config.SysLanguage())
{
    setWindowTitle(Tr(kCaption, FLanguage));
    setFont(WindowFont(FLanguage));
    setFixedSize(QrLoginCore::ClientSize(config.EnableQR()));
    lbWait = new QLabel(Tr(kWaiting, FLanguage), this);
    lbWait->setAlignment(Qt::AlignCenter);
    lbWait->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbWait);
    // A view that the services create belongs to this dialog through m_ownView; otherwise the
    // shared services view is borrowed. m_view may stay null when the services offer neither.
    if (FServices.newWebView)
        m_ownView = FServices.newWebView();
    m_view = m_ownView ? m_ownView.get() : FServices.webView;
    if (m_view)
        m_view->setOnFailure([this](const QString &why) { ShowBrowserFailure(why); });
    if (QWidget *view = m_view ? m_view->widget() : nullptr) {
        view->setParent(this);
        layout->addWidget(view);
        // The view stays hidden under the waiting label until ShowPage has a page to show.
        view->hide();
    }
    Timer1 = new QTimer(this);
    // The poll interval: the page field is read every 800 ms while the page is up.
    Timer1->setInterval(800);
    connect(Timer1, &QTimer::timeout, this, &TQrLoginFrm::Timer1Timer);
}

TQrLoginFrm::~TQrLoginFrm()
{
    if (m_view)
        m_view->setOnFailure(nullptr);
}

void TQrLoginFrm::ShowBrowserFailure(const QString &why)
{
    Timer1->stop();
    if (QWidget *w = m_view ? m_view->widget() : nullptr)
        w->hide();
    lbWait->setText(Tr(kBrowserFailed, FLanguage).arg(why));
    lbWait->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbWait->show();
}

void TQrLoginFrm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only the first show loads the page. The zero-delay single shot lets the window paint before
    // the fetch starts.
    if (!m_loaded) {
        m_loaded = true;
        QTimer::singleShot(0, this, &TQrLoginFrm::LoadPage);
    }
}

void TQrLoginFrm::LoadPage()
{
    FIsLogin = false;
    const bool ssl = FConfig.IsSSL();
    const QString base = LoginDialogCore::ServerBase(FConfig.ServerHost(), FConfig.ServerPort(), ssl);
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    // The fetch captures only copied values and not the dialog, so the work never touches widgets;
    // its path reaches ShowPage together with the same base.
    RunWaiting(
        this, Tr(kWaiting, FLanguage), [base, ssl, tls] { return QrLoginCore::FetchPagePath(base, ssl, tls); },
        [this, base](const QString &path) { ShowPage(base, path); });
}

void TQrLoginFrm::ShowPage(const QString &base, const QString &path)
{
    // An empty path is the failed fetch. The label is cleared, the error is shown, and the dialog
    // stays open without a page.
    if (path.isEmpty()) {
        lbWait->clear();
        FServices.prompts->show(this, ShellPrompts::Error, Tr(kHint, FLanguage), Tr(kNoAddress, FLanguage));
        return;
    }
    WebView *view = m_view;
    if (!view)
        return;
    // The result of navigate matters only without an embedded browser. True means the address went
    // to the system browser (kNoBrowser); false means the text from NoBrowserText, built with the
    // full address, is shown instead.
    const bool opened = view->navigate(base + path);
    if (!view->embedded()) {
        // Without a browser the address is there to copy; the reason the embedded one is not
        // there comes first.
        const QString why = view->failure().isEmpty()
                                ? QString()
                                : Tr(kCannotStart, FLanguage).arg(view->failure()) + QLatin1Char('\n');
        lbWait->setText(why + (opened ? Tr(kNoBrowser, FLanguage) : NoBrowserText(FLanguage, base + path)));
        lbWait->setWordWrap(true);
        // The text becomes selectable so that the address or the reason can be copied.
        lbWait->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return;
    }
    if (QWidget *w = view->widget())
        w->show();
    lbWait->hide();
    // Polling starts only once the embedded page is visible.
    Timer1->start();
}

void TQrLoginFrm::Timer1Timer()
{
    // The reading comes from the page's "usercode" input on every tick; a Waiting reading just
    // waits for the next tick.
    const QrLoginCore::Reading r = QrLoginCore::Read(m_view->inputValue(QStringLiteral("usercode")), FLanguage);
    if (r.kind == QrLoginCore::Reading::Waiting)
        return;
    // The timer stops before any message box, because the box's modal loop would otherwise keep
    // firing ticks and start more reads.
    Timer1->stop();
    if (r.kind == QrLoginCore::Reading::Failed) {
        FServices.prompts->show(this, ShellPrompts::Error, Tr(kHint, FLanguage), r.error);
        return;
    }
    // When the store fails, the save error is shown and the dialog stays open with FIsLogin still
    // false.
    if (!QrLoginCore::Store(FConfig, r)) {
        FServices.prompts->show(this, ShellPrompts::Error, Tr(kHint, FLanguage), LoginService::SaveFailedText(FConfig));
        return;
    }
    // FIsLogin is set before accept(), so a caller checking it after exec() sees the login.
    FIsLogin = true;
    accept();
}

} // namespace ov
