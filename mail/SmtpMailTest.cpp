/*
 * Dialog for trying SMTP settings: btMailTestClick sends one SendEx on a QtConcurrent worker with
 * a fresh TSmtpEx kept in FSmtp. The worker's log lines are posted back through HandOffTarget and
 * appended to meLog. The result comes back through a QFutureWatcher whose finished signal calls
 * sendOver, which re-enables the buttons and emits sendFinished. A non-null FWatcher means a send
 * is running: it blocks a second click, and it lets Cancel and done abort the send.
 */
#include "mail/SmtpMailTest.h"

#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "mail/Smtp.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

// Field order must match the initializer order in kTexts, because kTexts is filled by aggregate
// initialization.
struct Texts {
    const char *caption, *smtp, *host, *port, *user, *password, *auth, *test, *recipients, *subject, *body, *send, *log,
        *cancel;
    const char *authNone, *authDefault, *authSsl;
    const char *portError, *hint, *testSubject, *testBody;
};

// Row 0 holds the Chinese texts and row 1 the English ones, chosen by TextColumn.
constexpr Texts kTexts[2] = {
    {"Mail测试",
     "SMTP设置",
     "服务器地址或者IP：",
     "服务器端口：",
     "邮件地址：",
     "密码：",
     "验证方式：",
     "邮件测试",
     "收件人：",
     "邮件标题：",
     "邮件内容：",
     "发送测试邮件",
     "测试日志",
     "取消",
     "空验证",
     "默认验证",
     "服务器要求安全链接(SSL)",
     "输入正确的服务器端口号",
     "提示",
     "文档管理系统邮件测试消息",
     "在测试您的SMTP设置时, 文档管理系统会自动发送该电子邮件。"},
    {"Mail test",
     "SMTP settings",
     "Host or IP:",
     "Port:",
     "Email:",
     "Password:",
     "Authentication:",
     "Mail test",
     "Recipients:",
     "Subject:",
     "Body:",
     "Send Mail",
     "Test Log",
     "Cancel",
     "None",
     "Default",
     "SSL",
     "Port Error",
     "Hint",
     "E-mail test message from Document Management System",
     "The document management system will automatically send an e-mail message while testing your SMTP settings."},
};

// The texts in kTexts are UTF-8, so they are read as UTF-8.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TSmtpTestFrm::TSmtpTestFrm(QWidget *parent, ShellPrompts *prompts)
    : QDialog(parent), FEffCode(QStringLiteral("none")), FPrompts(prompts ? prompts : &StandardPrompts())
{
    setFixedSize(781, 508);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    gbSmtp = new QGroupBox(this);
    gbSmtp->setGeometry(8, 8, 370, 200);
    auto label = [](QWidget *parent, int x, int y, int w) {
        auto *l = new QLabel(parent);
        l->setGeometry(x, y, w, 22);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto edit = [](QWidget *parent, int x, int y, int w) {
        auto *e = new QLineEdit(parent);
        e->setGeometry(x, y, w, 22);
        return e;
    };
    lbHost = label(gbSmtp, 6, 26, 130);
    edtHost = edit(gbSmtp, 140, 26, 220);
    lbPort = label(gbSmtp, 6, 58, 130);
    edtPort = edit(gbSmtp, 140, 58, 80);
    edtPort->setText(QStringLiteral("25"));
    lbUserName = label(gbSmtp, 6, 90, 130);
    edtUserName = edit(gbSmtp, 140, 90, 220);
    lbPassword = label(gbSmtp, 6, 122, 130);
    edtPassword = edit(gbSmtp, 140, 122, 220);
    edtPassword->setEchoMode(QLineEdit::Password);
    lbAuth = label(gbSmtp, 6, 154, 130);
    cbAuthenticationType = new QComboBox(gbSmtp);
    cbAuthenticationType->setGeometry(140, 154, 220, 24);
    // Three items whose indexes equal SAT_NONE, SAT_DEFAULT and SAT_TLS, so currentIndex can be
    // used as AuthType directly. SetLanguage fills in their texts.
    cbAuthenticationType->addItems({QString(), QString(), QString()});
    cbAuthenticationType->setCurrentIndex(SAT_DEFAULT);

    gbTest = new QGroupBox(this);
    gbTest->setGeometry(386, 8, 387, 200);
    lbRecipients = label(gbTest, 6, 26, 80);
    edtRecipients = edit(gbTest, 90, 26, 285);
    lbSubject = label(gbTest, 6, 58, 80);
    edtSubject = edit(gbTest, 90, 58, 285);
    lbBody = label(gbTest, 6, 90, 80);
    meBody = new QTextEdit(gbTest);
    meBody->setAcceptRichText(false);
    meBody->setGeometry(90, 90, 285, 70);
    btMailTest = new QPushButton(gbTest);
    btMailTest->setGeometry(90, 166, 140, 28);
    // Enter in any field sends the test mail.
    btMailTest->setDefault(true);
    btCancel = new QPushButton(gbTest);
    btCancel->setGeometry(240, 166, 100, 28);
    // Disabled until a send starts.
    btCancel->setEnabled(false);

    gbLog = new QGroupBox(this);
    gbLog->setGeometry(8, 216, 765, 284);
    meLog = new QPlainTextEdit(gbLog);
    meLog->setReadOnly(true);
    meLog->setGeometry(8, 22, 749, 254);

    connect(btMailTest, &QPushButton::clicked, this, &TSmtpTestFrm::btMailTestClick);
    connect(btCancel, &QPushButton::clicked, this, &TSmtpTestFrm::btCancelClick);
    // Called last because it sets texts on every widget created above.
    SetLanguage(HSL_CN);
}

TSmtpTestFrm::~TSmtpTestFrm()
{
    // The send ends on its own once aborted; what it reports after this goes nowhere.
    if (FSmtp)
        FSmtp->Abort();
}

void TSmtpTestFrm::SetLanguage(THS_Language Value)
{
    FLanguage = Value;
    // ParamInti uses WLS_TestSubject and WLS_TestBody, so SetLanguage must come first for the test
    // texts to be in the right language.
    const Texts &t = kTexts[TextColumn(Value)];
    WLS_PortError = u(t.portError);
    WLS_Hint = u(t.hint);
    WLS_TestSubject = u(t.testSubject);
    WLS_TestBody = u(t.testBody);
    setFont(WindowFont(Value));
    setWindowTitle(u(t.caption));
    gbSmtp->setTitle(u(t.smtp));
    lbHost->setText(u(t.host));
    lbPort->setText(u(t.port));
    lbUserName->setText(u(t.user));
    lbPassword->setText(u(t.password));
    lbAuth->setText(u(t.auth));
    gbTest->setTitle(u(t.test));
    lbRecipients->setText(u(t.recipients));
    lbSubject->setText(u(t.subject));
    lbBody->setText(u(t.body));
    btMailTest->setText(u(t.send));
    btCancel->setText(u(t.cancel));
    gbLog->setTitle(u(t.log));
    cbAuthenticationType->setItemText(SAT_NONE, u(t.authNone));
    cbAuthenticationType->setItemText(SAT_DEFAULT, u(t.authDefault));
    cbAuthenticationType->setItemText(SAT_TLS, u(t.authSsl));
}

void TSmtpTestFrm::ParamInti(const QString &Txt)
{
    // The password from the text is taken as it stands, without decryption.
    TSmtpParams p = TSmtpEx::StrToSmtpParams(Txt, false);
    // One-line fields: a line break from a link is no part of a host, an account or an address.
    for (QString *field : {&p.Host, &p.Username, &p.PassWord})
        field->remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    edtHost->setText(p.Host);
    edtPort->setText(QString::number(p.Port));
    edtUserName->setText(p.Username);
    edtPassword->setText(p.PassWord);
    // Any value other than SAT_TLS or SAT_DEFAULT selects None.
    cbAuthenticationType->setCurrentIndex(p.AuthType == SAT_TLS ? 2 : p.AuthType == SAT_DEFAULT ? 1 : 0);
    const qsizetype amp = p.Username.indexOf(QLatin1Char('&'));
    // The test goes to the part after '&', or to the whole name. For example, acct@x&me@y gives
    // me@y. The user field keeps the full text, and SetSmtpSrvParams splits it at send time.
    edtRecipients->setText(amp >= 0 ? p.Username.mid(amp + 1) : p.Username);
    edtSubject->setText(WLS_TestSubject);
    meBody->setPlainText(WLS_TestBody);
}

QString TSmtpTestFrm::LogText() const
{
    return meLog->toPlainText();
}

void TSmtpTestFrm::appendLog(const QString &msg)
{
    meLog->appendPlainText(msg + QStringLiteral("    "));
}

void TSmtpTestFrm::btMailTestClick()
{
    // A running send blocks a second one.
    if (FWatcher)
        return;
    FErrorInfo.clear();
    bool ok = false;
    int port = edtPort->text().trimmed().toInt(&ok, 10);
    // Text that is not a number, or a number outside 0 to 65535 such as 70000, becomes 0 and is
    // refused below.
    if (!ok || port < 0 || port > 65535)
        port = 0;
    if (port == 0) {
        FPrompts->show(this, ShellPrompts::Error, WLS_Hint, WLS_PortError);
        return;
    }
    TSmtpParams p;
    p.Host = edtHost->text();
    p.Port = port;
    p.Username = edtUserName->text();
    p.PassWord = edtPassword->text();
    p.AuthType = cbAuthenticationType->currentIndex();
    FIsOkay = false;
    meLog->clear();

    // A new sender for each click. The shared pointer keeps it alive in the worker even after this
    // dialog is gone.
    auto smtp = std::make_shared<TSmtpEx>();
    // Called on the worker: the line reaches the log through this window's event loop, while
    // the window is there.
    const HandOffTarget window(this);
    smtp->FOnSmtpLog = [window](TSmtpEx *, const QString &msg) {
        window.post([msg](TSmtpTestFrm &w) { w.appendLog(msg); });
    };
    smtp->SetLanguage(FLanguage);
    smtp->SetSmtpSrvParams(p);
    FSmtp = smtp;
    // Copied here so the worker never touches widgets.
    const QString to = edtRecipients->text(), subject = edtSubject->text(), body = meBody->toPlainText();
    btMailTest->setEnabled(false);
    btCancel->setEnabled(true);
    setCursor(Qt::BusyCursor);
    // The outcome travels in the future: its result is handed over under the future's lock.
    using Outcome = std::pair<bool, QString>;
    auto *watcher = new QFutureWatcher<Outcome>(this);
    FWatcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Outcome o = watcher->result();
        sendOver(o.first, o.second);
    });
    // Exceptions become the error text. An aborted send returns false with an empty text.
    const QFuture<Outcome> future = QtConcurrent::run([smtp, to, subject, body]() -> Outcome {
        try {
            return {smtp->SendEx(to, QString(), QString(), subject, body), QString()};
        } catch (const std::exception &e) {
            return {false, QString::fromUtf8(e.what())};
        }
    });
    watcher->setFuture(future);
}

void TSmtpTestFrm::sendOver(bool ok, const QString &error)
{
    FIsOkay = ok;
    if (!error.isEmpty()) {
        FErrorInfo = error;
        appendLog(error);
    }
    // deleteLater because this runs inside the watcher's own finished signal.
    FWatcher->deleteLater();
    FWatcher = nullptr;
    btMailTest->setEnabled(true);
    btCancel->setEnabled(false);
    unsetCursor();
    Q_EMIT sendFinished();
}

void TSmtpTestFrm::btCancelClick()
{
    // Only while a send runs. sendOver still follows when the worker ends and resets the buttons.
    if (FSmtp && FWatcher)
        FSmtp->Abort();
}

void TSmtpTestFrm::done(int r)
{
    // The send is aborted before closing is emitted and the dialog ends.
    if (FWatcher && FSmtp)
        FSmtp->Abort();
    Q_EMIT closing();
    QDialog::done(r);
}

} // namespace ov
