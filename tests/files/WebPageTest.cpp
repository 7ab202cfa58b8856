// Pages of the server in the embedded browser: the file-property page filled from a property
// text and confirmed by the page's own script (a page that refuses keeps the window open), and
// the QR-code login completed inside the client once the code is approved.
#include "files/FileProperty.h"
#include "files/SetFilePropertyFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/WebView.h"
#include "protocol/AccessToken.h"
#include "protocol/SSLHttp.h"
#include "shell/QrLoginFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

using namespace ov;
using namespace ov::test;

namespace {

// The value a script answers, waited for on the event loop.
QVariant evaluate(WebView &view, const QString &script)
{
    QVariant out;
    bool done = false;
    view.runScript(script, [&](const QVariant &v) {
        out = v;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    return out;
}

// The embedded view, recording the addresses it is sent to.
class RecordingView : public WebView {
public:
    explicit RecordingView(std::unique_ptr<WebView> inner) : m_inner(std::move(inner)) {}
    bool embedded() const override { return m_inner->embedded(); }
    QWidget *widget() override { return m_inner->widget(); }
    bool navigate(const QString &url) override
    {
        pages << url;
        return m_inner->navigate(url);
    }
    std::optional<QString> inputValue(const QString &name) override { return m_inner->inputValue(name); }
    void setOnLoaded(std::function<void(bool)> f) override { m_inner->setOnLoaded(std::move(f)); }
    void runScript(const QString &s, std::function<void(const QVariant &)> done) override
    {
        m_inner->runScript(s, std::move(done));
    }
    QString failure() const override { return m_inner->failure(); }
    QStringList pages;

private:
    std::unique_ptr<WebView> m_inner;
};

} // namespace

// Stands for the desktop's program for a scheme.
class SchemeCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class WebPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void propertyPageIsFilledAndConfirmed();
    void qrLoginCompletesInTheClient();
    void pagesOpenWebAddressesOnly();

private:
    std::unique_ptr<ServerProcess> m_server;
    FakeShellOpen m_shell;
};

void WebPageTest::initTestCase()
{
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"),
                         QStringLiteral("--add-user"),
                         QStringLiteral("alice:secret"),
                         QStringLiteral("--set"),
                         QStringLiteral("file_properties=1,Author;2,Project"),
                         QStringLiteral("--set"),
                         QStringLiteral("qr_mode=1")};
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    auto probe = CreateEmbeddedWebView(m_shell);
    QVERIFY2(probe->embedded(), qPrintable(probe->failure()));
}

void WebPageTest::cleanupTestCase()
{
    m_server.reset();
}

void WebPageTest::propertyPageIsFilledAndConfirmed()
{
    // A value with markup stays a value.
    const QString author = QStringLiteral("Ann <b>&amp; \"x\"</b>");
    TTSetFilePropertyFrm frm(HSL_ENG, CreateEmbeddedWebView(m_shell));
    frm.FUrl = PropertyPageUrl(ClientConfig());
    frm.LoadParam = true;
    frm.PrtParams = QStringLiteral("[proid]1,2[/proid][1]%1[/1][2]P-7[/2]").arg(author);
    QCOMPARE(frm.windowTitle(), QStringLiteral("Set file attributes"));
    QCOMPARE(frm.size(), QSize(748, 522));
    QSignalSpy ready(&frm, &TTSetFilePropertyFrm::pageReady);
    frm.show();
    QVERIFY(ready.wait(60000));
    QCOMPARE(ready.first().first().toBool(), true);
    WebView &view = *frm.View();
    QCOMPARE(evaluate(view, QStringLiteral("document.getElementById('FilePrt1').value")).toString(), author);
    QCOMPARE(evaluate(view, QStringLiteral("document.getElementById('FilePrt2').value")).toString(),
             QStringLiteral("P-7"));
    QCOMPARE(evaluate(view, QStringLiteral("document.getElementsByTagName('b').length")).toInt(), 0);
    QCOMPARE(evaluate(view, QStringLiteral("document.getElementById('h_FilePrt2').outerHTML")).toString(),
             QStringLiteral("<input type=\"hidden\" id=\"h_FilePrt2\" value=\"P-7\">"));

    // The user changes a field; the page's check gathers the new text.
    evaluate(view, QStringLiteral("document.getElementById('FilePrt2').value='Q 8'"));
    QSignalSpy answered(&frm, &TTSetFilePropertyFrm::confirmAnswered);
    frm.btnOK->click();
    QVERIFY(answered.wait(60000));
    QCOMPARE(answered.first().first().toBool(), true);
    QCOMPARE(frm.result(), int(QDialog::Accepted));
    QCOMPARE(frm.PrtParams, QStringLiteral("[proid]1,2[/proid][1]%1[/1][2]Q 8[/2]").arg(author));

    // A page whose check leaves "isOK" unset keeps the window open and the text as it was.
    TTSetFilePropertyFrm refused(HSL_CN, CreateEmbeddedWebView(m_shell));
    refused.FUrl = frm.FUrl;
    refused.PrtParams = QStringLiteral("[proid]1[/proid][1]kept[/1]");
    QCOMPARE(refused.btnOK->text(), QStringLiteral("确定"));
    QSignalSpy refusedReady(&refused, &TTSetFilePropertyFrm::pageReady);
    refused.show();
    QVERIFY(refusedReady.wait(60000));
    QCOMPARE(evaluate(*refused.View(), QStringLiteral("document.getElementById('FilePrt1').value")).toString(),
             QString()); // not filled without LoadParam
    evaluate(*refused.View(), QStringLiteral("checkFilePrt=function(){}"));
    QSignalSpy refusedAnswer(&refused, &TTSetFilePropertyFrm::confirmAnswered);
    refused.btnOK->click();
    QVERIFY(refusedAnswer.wait(60000));
    QCOMPARE(refusedAnswer.first().first().toBool(), false);
    QVERIFY(refused.isVisible());
    QCOMPARE(refused.PrtParams, QStringLiteral("[proid]1[/proid][1]kept[/1]"));

    // Without the embedded browser the window says why and cannot confirm.
    TTSetFilePropertyFrm without(HSL_ENG, CreateSystemWebView(m_shell, QStringLiteral("no engine here")));
    without.show();
    QVERIFY(!without.btnOK->isEnabled());
    QVERIFY2(without.lbHint->text().contains(QStringLiteral("no engine here")), qPrintable(without.lbHint->text()));
    QVERIFY(m_shell.urls.isEmpty());
}

void WebPageTest::qrLoginCompletesInTheClient()
{
    TClientConfigX &config = ClientConfig();
    const QString approver = config.EncryptUserID();
    config.SetEnableQR(1);
    Desk desk;
    RecordingView *view = nullptr;
    desk.services.newWebView = [&] {
        auto v = std::make_unique<RecordingView>(CreateEmbeddedWebView(m_shell));
        view = v.get();
        return v;
    };
    TQrLoginFrm window(config, desk.services, nullptr);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(view && !view->pages.isEmpty(), 30000);
    const QString code = QUrlQuery(QUrl(view->pages.first())).queryItemValue(QStringLiteral("code"));
    QVERIFY(!code.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(window.Timer1->isActive(), 30000);

    // A phone approves the code; the page that reloads itself then holds the login.
    TSSLHttp http(false);
    const QString approve = QStringLiteral("http://127.0.0.1:%1/QRLogin?opr=approve&code=%2&uid=%3")
                                .arg(m_server->port())
                                .arg(code, QString::fromLatin1(QUrl::toPercentEncoding(MakeAccessToken(approver))));
    QCOMPARE(http.Get(approve), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(window.FIsLogin, 60000);
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QVERIFY(desk.prompts.shown.empty());
    const TClientConfigX stored;
    QVERIFY(!stored.EncryptUserID().isEmpty());
    QVERIFY(stored.EncryptUserID() != approver); // a session of its own
    QCOMPARE(stored.UserId(), int(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"))));
}

// A page that sends the browser to another scheme reaches no program of the desktop.
void WebPageTest::pagesOpenWebAddressesOnly()
{
    SchemeCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("ovtest"), &catcher, "open");
    auto view = CreateEmbeddedWebView(m_shell);
    QVERIFY(view->embedded());
    view->widget()->resize(400, 300);
    view->widget()->show();
    int loads = 0;
    view->setOnLoaded([&](bool) { ++loads; });
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port());
    QVERIFY(view->navigate(page));
    QTRY_VERIFY_WITH_TIMEOUT(loads >= 1, 60000);
    // A link over the whole page, clicked as a user would (a page's own script may not leave
    // for another scheme without a click).
    evaluate(*view, QStringLiteral("document.body.innerHTML='<a href=\"ovtest://page\" style=\"position:fixed;left:0;"
                                   "top:0;width:100%;height:100%;display:block\" "
                                   "onclick=\"document.title=\\'clicked\\'\">x</a>';1"));
    QWidget *surface = view->widget()->focusProxy() ? view->widget()->focusProxy() : view->widget();
    QTRY_VERIFY_WITH_TIMEOUT(!surface->size().isEmpty(), 30000);
    QTest::mouseClick(surface, Qt::LeftButton, {}, surface->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(*view, QStringLiteral("document.title")).toString(), QStringLiteral("clicked"),
                              30000);
    // A page loaded after the attempts: any hand-over to the desktop would have come before.
    const int before = loads;
    QVERIFY(view->navigate(page + QStringLiteral("?after")));
    QTRY_VERIFY_WITH_TIMEOUT(loads > before, 60000);
    QCoreApplication::processEvents();
    QDesktopServices::unsetUrlHandler(QStringLiteral("ovtest"));
    QVERIFY2(catcher.opened.isEmpty(), qPrintable(catcher.opened.value(0).toString()));
    QVERIFY(m_shell.urls.isEmpty());
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return RunQtTests<WebPageTest>(argc, argv);
}

#include "WebPageTest.moc"
