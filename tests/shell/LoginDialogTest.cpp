// The login dialog and the QR-code login window.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "platform/Autostart.h"
#include "shell/LoginFrm.h"
#include "shell/LoginService.h"
#include "shell/ORVAClientFrm.h"
#include "shell/QrLoginFrm.h"
#include "shell/SetServerHostFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/SilentServer.h"
#include "tests/shell/UiTests.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest/QtTest>
#include <functional>

using namespace ov;
using namespace ov::test;

namespace {

// Removes the saved ovc.sys before recreating the configuration, so the recreated one starts
// without a file left by an earlier test.
void freshConfig()
{
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    RecreateClientConfig();
}

// Starts the reference server without demo data, with the single user alice (password secret,
// group Team) plus the given arguments. A failed start only warns, so callers check isRunning or
// use the port themselves.
std::unique_ptr<ServerProcess> server(QStringList args)
{
    ServerProcess::Options o;
    o.args =
        QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team")} +
        args;
    auto s = std::make_unique<ServerProcess>(o);
    if (!s->start())
        qWarning() << s->error();
    return s;
}

} // namespace

// Ticking SSL swaps the default ports: 80 becomes 443, and unticking gives 80 back. A port that is
// neither default, such as 8443, is left as typed.
void LoginDialogTest::portFollowsTls()
{
    freshConfig();
    Desk desk;
    TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
    dialog.edtPort->setText(QStringLiteral("80"));
    dialog.chbSSL->click();
    QCOMPARE(dialog.edtPort->text(), QStringLiteral("443"));
    dialog.chbSSL->click();
    QCOMPARE(dialog.edtPort->text(), QStringLiteral("80"));
    dialog.edtPort->setText(QStringLiteral("8443"));
    dialog.chbSSL->click();
    QCOMPARE(dialog.edtPort->text(), QStringLiteral("8443"));
}

void LoginDialogTest::qrAvailability()
{
    auto qr = server({QStringLiteral("--set"), QStringLiteral("qr_mode=2")});
    QVERIFY(qr->isRunning());
    freshConfig();
    Desk desk;
    {
        TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
        dialog.show();
        dialog.edtIp->setText(QStringLiteral("127.0.0.1"));
        dialog.edtPort->setText(QString::number(qr->port()));
        // The QR check answers later, so the test waits until the panel shows; the server's mode 2
        // is then stored as EnableQR.
        PostClientMessage(&dialog, UM_CheckQR);
        QTRY_VERIFY(!dialog.plQR->isHidden());
        QCOMPARE(TClientConfigX().EnableQR(), 2);
    }
    {
        // Once offered, the dialog does not ask again.
        qr->stop();
        TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
        // The server is stopped, yet CheckQR starts no check: the stored 2 alone shows the panel.
        dialog.CheckQR();
        QVERIFY(!dialog.CheckingQR());
        QVERIFY(!dialog.plQR->isHidden());
    }

    // "0" from the server, or no server at all, hides the button and stores 0 (asked again next time).
    auto none = server({});
    // The first port belongs to a server without qr_mode; the second is the stopped QR server's.
    // freshConfig on each pass clears the stored 2, which would otherwise skip the check.
    for (int port : {int(none->port()), int(qr->port())}) {
        freshConfig();
        TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
        dialog.show();
        // The panel is shown first so that its hiding proves the result of the check.
        dialog.plQR->show();
        dialog.edtIp->setText(QStringLiteral("127.0.0.1"));
        dialog.edtPort->setText(QString::number(port));
        dialog.CheckQR();
        QTRY_VERIFY(!dialog.CheckingQR());
        QVERIFY(dialog.plQR->isHidden());
        QCOMPARE(TClientConfigX().GetValueEx(QStringLiteral("EnableQR")), QStringLiteral("0"));
    }
}

void LoginDialogTest::qrButtonNeedsServer()
{
    freshConfig();
    // Language 1 gives the English texts compared below.
    ClientConfig().SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
    Desk desk;
    QObject owner;
    TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
    dialog.FOwner = &owner;
    // A host of spaces only counts as no address, and the error box comes up.
    dialog.edtIp->setText(QStringLiteral("   "));
    dialog.edtPort->setText(QStringLiteral("80"));
    dialog.btWeixinClick();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Please set the server address and port first!"));
    QCOMPARE(desk.prompts.shown.back().icon, ShellPrompts::Error);

    // With a server the choice is stored and the owner is asked for the QR login.
    dialog.edtIp->setText(QStringLiteral(" qr.example "));
    dialog.chbSSL->setChecked(true);
    dialog.btWeixinClick();
    const TClientConfigX saved;
    QCOMPARE(saved.ServerHost(), QStringLiteral("qr.example"));
    QCOMPARE(saved.ServerPort(), 80);
    QVERIFY(saved.IsSSL());
    // Choosing QR login does not accept the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void LoginDialogTest::startWithSystemFollowsTheBox()
{
    freshConfig();
    Desk desk;
    // The entry is registered before the dialog is built, and the dialog reads the box state from
    // it.
    QVERIFY(Autostart::set(desk.services.programPath));
    TLoginFrm dialog(ClientConfig(), desk.services, nullptr);
    QVERIFY(dialog.chbAutoRun->isChecked());
    int logins = 0;
    // Stands in for the real login: it counts calls and ends each login as failed at once.
    dialog.FOnLogin = [&logins, &dialog] {
        ++logins;
        dialog.LoginEnded(false);
    };
    // Unchecked, a login removes the entry even when the login then fails; the dialog stays.
    dialog.show();
    dialog.chbAutoRun->setChecked(false);
    dialog.Button1Click();
    QCOMPARE(logins, 1);
    QVERIFY(Autostart::program().isEmpty());
    QVERIFY(!dialog.FIsLogined);
    QVERIFY(dialog.isVisible());

    dialog.chbAutoRun->setChecked(true);
    // Now the login succeeds: the entry is written back with programPath and the dialog is
    // accepted.
    dialog.FOnLogin = [&dialog] { dialog.LoginEnded(true); };
    dialog.Button1Click();
    QCOMPARE(Autostart::program(), desk.services.programPath);
    QVERIFY(dialog.FIsLogined);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void LoginDialogTest::qrWindow()
{
    auto s = server({QStringLiteral("--set"), QStringLiteral("qr_mode=2")});
    freshConfig();
    ClientConfig().SetServerHost(QStringLiteral("127.0.0.1"));
    ClientConfig().SetServerPort(s->port());
    ClientConfig().SetEnableQR(2);
    // Language 2 selects the Chinese window title checked below.
    ClientConfig().SetValueEx(QStringLiteral("Language"), QStringLiteral("2"));
    Desk desk;
    TQrLoginFrm window(ClientConfig(), desk.services, nullptr);
    QCOMPARE(window.size(), QSize(540, 600));
    QCOMPARE(window.windowTitle(), QStringLiteral("扫码登录"));
    window.show();
    // Once shown, the window polls with Timer1 and loads exactly one page: the server's QRLogin
    // page over http, since SSL is off in the fresh configuration.
    QTRY_VERIFY(window.Timer1->isActive());
    QCOMPARE(desk.web.pages.size(), 1);
    QVERIFY(desk.web.pages[0].startsWith(QStringLiteral("http://127.0.0.1:%1/QRLogin?opr=page").arg(s->port())));

    // An error answer is shown and the window stays.
    desk.web.userCode = QStringLiteral("E:The code expired.");
    window.Timer1Timer();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("The code expired."));
    QVERIFY(window.isVisible());
    QVERIFY(!window.FIsLogin);

    // An encrypted answer carrying the session tags completes the login and stores SESSION as the
    // encrypted user id.
    desk.web.userCode =
        EncryptText(QStringLiteral("[UserId2]5[/UserId2][UserId]SESSION[/UserId][UserName]alice[/UserName]"), 1);
    window.Timer1->start();
    window.Timer1Timer();
    QVERIFY(window.FIsLogin);
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(TClientConfigX().EncryptUserID(), QStringLiteral("SESSION"));

    // Without an embedded browser the page goes to the system browser with a clear message.
    auto browser = CreateSystemWebView(desk.shell);
    desk.services.webView = browser.get();
    TQrLoginFrm plain(ClientConfig(), desk.services, nullptr);
    plain.show();
    QTRY_COMPARE(desk.shell.urls.size(), 1);
    QVERIFY(!plain.Timer1->isActive());
    QVERIFY2(plain.lbWait->text().contains(QStringLiteral("浏览器")), qPrintable(plain.lbWait->text()));

    // Without any browser the window shows the page's address to copy.
    desk.shell.browser = false;
    TQrLoginFrm none(ClientConfig(), desk.services, nullptr);
    none.show();
    QTRY_VERIFY2(none.lbWait->text().startsWith(QStringLiteral("无法启动浏览器")), qPrintable(none.lbWait->text()));
    QVERIFY2(none.lbWait->text().contains(QStringLiteral("\nhttp://127.0.0.1:%1/QRLogin?").arg(s->port())),
             qPrintable(none.lbWait->text()));

    // The English interface names the window in English.
    ClientConfig().SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
    // A temporary window is built only to read its English title.
    QCOMPARE(TQrLoginFrm(ClientConfig(), desk.services, nullptr).windowTitle(), QStringLiteral("QR code login"));
}

// A server that takes the connection and never answers: Cancel gives the waiting window back at
// once, ends the exchange on the worker (the connection closes), and the late answer is dropped.
void LoginDialogTest::cancelWhileWaitingOnASilentServer()
{
    freshConfig();
    ClientConfig().SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
    ClientConfig().SetEnableQR(1); // no QR question to the silent server
    Desk desk;
    SilentServer silent;
    const quint16 port = silent.port();

    TLoginFrm login(ClientConfig(), desk.services, nullptr);
    login.edtIp->setText(QStringLiteral("127.0.0.1"));
    login.edtPort->setText(QString::number(port));
    // RunLogin runs the real LoginService::Send on a worker, with a 600000 ms (ten minute) read
    // limit and the cancel token. The second callback ends the login with the answer's result.
    login.FOnLogin = [&login, port] {
        LoginInput input;
        input.host = QStringLiteral("127.0.0.1");
        input.port = QString::number(port);
        input.name = QStringLiteral("alice");
        input.password = QStringLiteral("secret");
        // Only a working Cancel ends this wait in time.
        login.RunLogin(
            [input](const WaitCancelled &cancel) {
                return LoginService::Send(input, LoginSnapshot(), nullptr, LoginService::KeepLogin, 600000, cancel);
            },
            [&login](const LoginAnswer &answer) { login.LoginEnded(answer.ok); });
    };
    TSetServerHostFrm address(ClientConfig(), desk.services, nullptr);
    address.edtIp->setText(QStringLiteral("127.0.0.1"));
    address.edtPort->setText(QString::number(port));
    // The address test gets the same ten-minute limit, so it too waits until cancelled.
    address.ReadTimeoutMs = 600000;

    // One table drives the same checks on both waiting windows: login, and the server address
    // test.
    struct Case {
        QDialog *window;
        QPushButton *start;
        QPushButton *cancel;
        std::function<bool()> waiting;
        QWidget *field;
        QString says;
    };
    const Case cases[] = {
        {&login, login.Button1, login.Button2, [&] { return login.Waiting(); }, login.edtIp,
         QStringLiteral("Logging in...")},
        {&address, address.bbtConnect, address.BitBtn1, [&] { return address.Waiting(); }, address.edtIp,
         QStringLiteral("Connecting to the server...")},
    };
    // While waiting, the address field and the start button are disabled and only Cancel works. A
    // waitingLine label shows the case's text.
    for (const Case &c : cases) {
        c.window->show();
        c.start->click();
        QVERIFY(c.waiting());
        QVERIFY(!c.field->isEnabled());
        QVERIFY(!c.start->isEnabled());
        QVERIFY(c.cancel->isEnabled());
        auto *line = c.window->findChild<QLabel *>(QStringLiteral("waitingLine"));
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->text(), c.says);
        // The worker is in the exchange with the server.
        QVERIFY(silent.acceptWithin(10000));

        // Cancel returns at once: the controls work again, the window stays, and the waitingLine
        // label is removed.
        c.cancel->click();
        QVERIFY(!c.waiting());
        QVERIFY(c.field->isEnabled());
        QVERIFY(c.start->isEnabled());
        QVERIFY(c.window->isVisible());
        QVERIFY(!c.window->findChild<QLabel *>(QStringLiteral("waitingLine")));
        // The worker let go of the server too: its connection closes long before any time-out.
        QVERIFY(silent.closedWithin(10000));
        // Usable again: a second start waits anew, and Cancel ends that one too.
        c.start->click();
        QVERIFY(c.waiting());
        QVERIFY(silent.acceptWithin(10000));
        c.cancel->click();
        QVERIFY(!c.waiting());
        QVERIFY(silent.closedWithin(10000));
    }
    // The cancelled work is over; its answers must change nothing.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY2(desk.prompts.shown.empty(), qPrintable(desk.prompts.lastText()));
    QVERIFY(!login.FIsLogined);
    QVERIFY(login.isVisible() && address.isVisible());
    QCOMPARE(TClientConfigX().UserName(), QString());
}

// Refused, no answer, unknown name and a refused certificate each read differently, in both
// languages, in the server address test and in the login window (the main window's login).
void LoginDialogTest::connectionResults()
{
    ServerProcess::Options o;
    // The TLS server's certificate is not the one the client trusts; TlsCaFile is set below to a
    // separate self-signed CA, so the certificate is refused.
    o.tls = true;
    ServerProcess tlsServer(o);
    QVERIFY2(tlsServer.start(), qPrintable(tlsServer.error()));
    QTemporaryDir other;
    const QString otherCa = MakeSelfSignedCert(other.path()).certFile;
    SilentServer silent;
    // A loopback port is opened and closed again, so connecting to it is refused.
    quint16 closed = 0;
    {
        // A port nobody listens on.
        const int fd = ListenLoopback(closed);
        ::close(fd);
    }

    struct Case {
        const char *name;
        QString host;
        quint16 port;
        bool ssl;
        const char *english;
        const char *chinese;
    };
    // The silent case ends by the 300 ms read limits set below. The .invalid top-level name never
    // resolves, so the name lookup fails.
    const Case cases[] = {
        {"refused", QStringLiteral("127.0.0.1"), closed, false, "The server refused the connection.",
         "服务器拒绝了连接。"},
        {"silent", QStringLiteral("127.0.0.1"), silent.port(), false, "No answer from the server (timed out).",
         "服务器没有应答（超时）。"},
        {"unknown name", QStringLiteral("no-such-host.invalid"), 80, false, "Server name not found.",
         "找不到服务器名称。"},
        {"other certificate", QStringLiteral("127.0.0.1"), tlsServer.port(), true,
         "Server certificate refused: ", "服务器证书被拒绝："},
    };
    // Language 1 is English and 2 is Chinese. Each pass starts from a fresh configuration with the
    // QR question turned off.
    for (const char *language : {"1", "2"}) {
        const bool chinese = QByteArray(language) == "2";
        freshConfig();
        TClientConfigX &config = ClientConfig();
        config.SetValueEx(QStringLiteral("Language"), QLatin1String(language));
        config.SetValueEx(QStringLiteral("TlsCaFile"), otherCa);
        config.SetEnableQR(1);
        config.Save();
        Desk desk;
        // With no saved login, the main window opens its own login dialog, which every case then
        // reuses.
        TORVAClientFrm window(config, desk.services);
        window.LoginReadTimeoutMs = 300;
        window.show();
        // Nobody is logged in: the login dialog comes up by itself.
        QTRY_VERIFY(window.LoginDialog() && window.LoginDialog()->isVisible());
        TLoginFrm &login = *window.LoginDialog();
        QStringList seen;
        for (const Case &c : cases) {
            const QString expected = QString::fromUtf8(chinese ? c.chinese : c.english);
            const QByteArray where = QByteArray(c.name) + " / " + language;

            // SSL is set in the configuration before the address window is built from it.
            config.SetIsSSL(c.ssl);
            TSetServerHostFrm address(config, desk.services, nullptr);
            address.ReadTimeoutMs = 300;
            address.edtIp->setText(c.host);
            address.edtPort->setText(QString::number(c.port));
            address.show();
            // The address test's message is a failure headline, a newline, then the case's reason.
            address.bbtConnectClick();
            QTRY_VERIFY2(!address.Waiting(), where.constData());
            const QString tested = desk.prompts.lastText();
            QVERIFY2(
                tested.startsWith(
                    QString::fromUtf8(chinese ? "连接服务器失败！\n" : "Failed to connect to server! \n") + expected),
                (where + ": " + tested.toUtf8()).constData());

            // The same server through the login dialog: here the reason comes first, and the
            // dialog stays open.
            login.edtIp->setText(c.host);
            login.edtPort->setText(QString::number(c.port));
            login.chbSSL->setChecked(c.ssl);
            login.edtNickName->setText(QStringLiteral("alice"));
            login.edtPass->setText(QStringLiteral("secret"));
            login.Button1->click();
            QTRY_VERIFY2(!login.Waiting(), where.constData());
            const QString refused = desk.prompts.lastText();
            QVERIFY2(refused.startsWith(expected), (where + ": " + refused.toUtf8()).constData());
            QVERIFY(login.isVisible());
            if (c.ssl)
                QVERIFY2(refused.size() > expected.size() + 3, "the certificate's reason follows");
            // Only the first line counts, so the certificate reason's variable tail cannot make
            // the lines differ.
            seen << refused.section(QLatin1Char('\n'), 0, 0);
        }
        // Four different first lines.
        seen.removeDuplicates();
        // Each of the four failures must read differently.
        QCOMPARE(seen.size(), 4);
        // Closes the login dialog before the window goes out of scope and the next language
        // starts.
        login.reject();
    }
}
