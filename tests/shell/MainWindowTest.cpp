// The main window against the reference server.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "platform/SecretStore.h"
#include "protocol/NetStream.h"
#include "protocol/RobotTcpClient.h"
#include "shell/CommandWindowHost.h"
#include "shell/LoginFrm.h"
#include "shell/LoginService.h"
#include "shell/MessageNoticeFrm.h"
#include "shell/ORVAClientFrm.h"
#include "shell/PreViewHint.h"
#include "shell/UpdateUserPasswordFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/shell/SilentServer.h"
#include "tests/shell/UiTests.h"
#include "tests/support/PrivateKeychain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QtTest>

using namespace ov;
using namespace ov::test;

namespace {

std::unique_ptr<ServerProcess> startServer(QStringList args = {})
{
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--set"), QStringLiteral("msg_interval=1")} +
             args;
    auto s = std::make_unique<ServerProcess>(o);
    if (!s->start())
        qWarning() << s->error();
    return s;
}

// A dialog left open by a failed test would wait for ever: close it and fail.
void guardAgainstModal()
{
    QTimer::singleShot(30000, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            qWarning("an unexpected dialog was open");
            d->reject();
        }
    });
}

// The saved automatic login of alice as an older configuration holds it (no keychain in the tests).
void SaveAutomaticLogin(TClientConfigX &config)
{
    config.SetLoginName(QStringLiteral("alice"));
    config.SetLoginPassword(QStringLiteral("secret"));
    config.SetAutoLogin(true);
    config.SetSaveLoginInfo(true);
    config.Save();
}

// A running server and the main window, logged in as alice as the web application hands her over.
struct AliceWindow {
    explicit AliceWindow(SecretStore *secrets = nullptr) : server(startServer()), config(ConfigFor(*server))
    {
        HandOver(config, *server, QStringLiteral("alice"), QStringLiteral("secret"));
        desk.services.secrets = secrets;
        guardAgainstModal();
        window = std::make_unique<TORVAClientFrm>(config, desk.services);
        window->show();
    }
    std::unique_ptr<ServerProcess> server;
    TClientConfigX &config;
    Desk desk;
    std::unique_ptr<TORVAClientFrm> window;
};

// Drives the login dialog that is up or about to come up: waits until it shows the expected
// password (the saved one arrives from the keychain in the background), types the login, presses
// Login and waits until the dialog is gone; a refused login is closed so that the round ends.
// Returns the password the dialog showed at first.
QString driveLoginDialog(TORVAClientFrm &window, const QString &password, bool keep, const QString &expectedPrefill)
{
    TLoginFrm *dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            dialog = window.LoginDialog();
            return dialog && dialog->isVisible() && dialog->edtPass->text() == expectedPrefill;
        },
        10000);
    if (!shown) {
        if (dialog)
            dialog->reject();
        return QStringLiteral("<dialog not driven>");
    }
    const QString prefill = dialog->edtPass->text();
    dialog->edtNickName->setText(QStringLiteral("alice"));
    dialog->edtPass->setText(password);
    if (dialog->chkAutoLogin->isChecked() != keep)
        dialog->chkAutoLogin->click();
    QPointer<TLoginFrm> guard(dialog);
    dialog->Button1->click();
    if (!QTest::qWaitFor([&] { return !guard || !guard->Waiting(); }, 10000))
        return QStringLiteral("<login did not end>");
    if (guard && guard->isVisible())
        guard->reject();
    if (!QTest::qWaitFor([&] { return window.LoginDialog() == nullptr; }, 10000))
        return QStringLiteral("<dialog stayed>");
    return prefill;
}

// Settings -> "System login" once.
QString systemLogin(TORVAClientFrm &window, const QString &password, bool keep, const QString &expectedPrefill)
{
    window.tnLoginClick();
    return driveLoginDialog(window, password, keep, expectedPrefill);
}

} // namespace

void MainWindowTest::handedOverIdentityNoticeAndSnooze()
{
    auto server = startServer({QStringLiteral("--add-message"), QStringLiteral("alice:Please review plan.doc"),
                               QStringLiteral("--set"), QStringLiteral("sc_levels=1,公开,Public;2,秘密,Secret"),
                               QStringLiteral("--set"), QStringLiteral("client_config=[Ext]dwg[/Ext]")});
    TClientConfigX &config = ConfigFor(*server);
    HandOver(config, *server, QStringLiteral("alice"), QStringLiteral("secret"));
    Desk desk;
    guardAgainstModal();
    {
        TORVAClientFrm window(config, desk.services);
        window.show();
        QTRY_VERIFY(window.IsLogin());
        QCOMPARE(window.UserText(), QStringLiteral("    Welcome: ") + config.UserName());
        // The user settings arrive in the background.
        QTRY_COMPARE(config.ScInfos().size(), 2);
        QCOMPARE(config.ScInfos()[1].EngName, QStringLiteral("Secret"));
        QCOMPARE(config.FileExtInfo(), QStringLiteral("[Ext]dwg[/Ext]"));
        QTRY_VERIFY(QFile::exists(window.LogoPath()));

        // The server holds a message: the notice shows in the work area's corner.
        QTRY_VERIFY_WITH_TIMEOUT(window.Notice() != nullptr, 30000);
        TMessageNoticeFrm *notice = window.Notice();
        QCOMPARE(notice->size(), QSize(360, 200));
        notice->rbWeek->setChecked(true);
        const DateTime before = DateTime::now();
        notice->Button1Click();
        QTRY_VERIFY(config.LastTimeOfViewMsg().days > before.days + 6.99);
        QVERIFY(config.LastTimeOfViewMsg().days < DateTime::now().days + 7.0001);

        // The home button opens the web application with a fresh access token.
        window.imgHomeClick();
        QCOMPARE(desk.shell.urls.size(), 1);
        QVERIFY(desk.shell.urls[0].startsWith(config.ServerUrl() + QStringLiteral("/index?opr=fromclient&sn=")));
        // Without a browser the user gets the address to copy.
        desk.shell.browser = false;
        window.imgHomeClick();
        QCOMPARE(desk.prompts.shown.back().icon, ShellPrompts::Error);
        QVERIFY2(desk.prompts.lastText().startsWith(QStringLiteral("No web browser could be started")) &&
                     desk.prompts.lastText().contains(QStringLiteral("\n") + config.ServerUrl() +
                                                      QStringLiteral("/index?opr=fromclient&sn=")),
                 qPrintable(desk.prompts.lastText()));
    }
    // A handed-over identity does not outlive the window.
    const TClientConfigX after;
    QCOMPARE(after.UserId(), 0);
    QCOMPARE(after.StartStyle(), SS_NONE);
}

void MainWindowTest::automaticLoginWithoutDialog()
{
    auto server = startServer();
    TClientConfigX &config = ConfigFor(*server);
    SaveAutomaticLogin(config);
    Desk desk;
    desk.clipboard.content = QStringLiteral("[Key]12[/Key]");
    guardAgainstModal();
    TORVAClientFrm window(config, desk.services);
    window.show();
    QTRY_VERIFY(window.IsLogin());
    QVERIFY(config.UserId() > 0);
    QVERIFY(!config.EncryptUserID().isEmpty());
    // A hand-over left on the clipboard before the login is dropped.
    QCOMPARE(desk.clipboard.content, QStringLiteral("  "));
    QVERIFY(desk.prompts.shown.empty());
}

// A server that never answers: the automatic login at start waits with a Cancel of its own,
// which ends the exchange at once and leaves the user at the login dialog.
void MainWindowTest::automaticLoginCancelled()
{
    SilentServer silent;
    TClientConfigX &config = ConfigForPort(silent.port());
    SaveAutomaticLogin(config);
    Desk desk;
    guardAgainstModal();
    TORVAClientFrm window(config, desk.services);
    window.LoginReadTimeoutMs = 600000; // only a working Cancel ends this wait in time
    window.show();
    QPushButton *cancel = nullptr;
    QTRY_VERIFY((cancel = window.findChild<QPushButton *>(QStringLiteral("waitingCancel"))) && cancel->isVisible());
    // The worker is in the exchange with the server.
    QVERIFY(silent.acceptWithin(10000));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(cancel->isEnabled());
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("waitingLine"))->text(),
             QStringLiteral("Logging in automatically..."));

    cancel->click();
    QVERIFY(silent.closedWithin(10000));
    QTRY_VERIFY(window.LoginDialog() && window.LoginDialog()->isVisible());
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("waitingCancel")));
    QVERIFY(!window.IsLogin());
    QVERIFY(desk.prompts.shown.empty());
    window.LoginDialog()->reject();
}

void MainWindowTest::clipboardHandoverAndCommands()
{
    auto server = startServer();
    TClientConfigX &config = ConfigFor(*server);
    HandOver(config, *server, QStringLiteral("alice"), QStringLiteral("secret"));
    Desk desk;
    guardAgainstModal();
    int documentsClosed = 0;
    auto owner = std::make_unique<TORVAClientFrm>(config, desk.services);
    TORVAClientFrm &window = *owner;
    QStringList edits;
    window.SetEditHandoverReceiver([&edits](const QString &request) { edits << request; });
    window.show();
    QTRY_VERIFY(window.IsLogin());

    desk.clipboard.content = QStringLiteral("[Key]0[/Key][FileName]a.dwg[/FileName]");
    const int start = window.TickCount();
    QTRY_VERIFY(window.TickCount() >= start + 2);
    QCOMPARE(desk.clipboard.content, QStringLiteral("[Key]0[/Key][FileName]a.dwg[/FileName]"));
    QVERIFY(edits.isEmpty());

    // An edit of a drawing handed over goes through the clipboard to the edit receiver.
    window.HandOverCommand(
        ParseWebCmdText(QStringLiteral("[Code]15[/Code][Cmd][filekey]88[/filekey][filename]b.dwg[/filename][/Cmd]")));
    QTRY_COMPARE(edits.size(), 1);
    QCOMPARE(edits[0], QStringLiteral("[Key]88[/Key][FileName]b.dwg[/FileName]"));
    QCOMPARE(desk.clipboard.content, QStringLiteral("  "));
    QVERIFY(window.VisibleBeforeEditHandover());
    // Handed over to a hidden window: the window shows, and it is known that it was hidden.
    window.hide();
    desk.clipboard.content = QStringLiteral("[Key]89[/Key][FileName]c.dwg[/FileName]");
    QTRY_COMPARE(edits.size(), 2);
    QVERIFY(window.isVisible());
    QVERIFY(!window.VisibleBeforeEditHandover());

    // A preview command has no window in this build: the hint window says so.
    window.HandOverCommand(ParseWebCmdText(QStringLiteral("[Code]13[/Code][Cmd][filekey]88[/filekey][/Cmd]")));
    TPreViewHint *hint = nullptr;
    QTRY_VERIFY([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *h = qobject_cast<TPreViewHint *>(w))
                hint = h;
        return hint != nullptr;
    }());
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->Text(), window.WebModule().NotAvailableText(13));

    // A number this client does not know is said so; one beyond a byte never runs as another
    // command (267 is not 11: the clipboard stays as it was).
    desk.clipboard.content = QStringLiteral("untouched");
    window.HandOverCommand(ParseWebCmdText(QStringLiteral("[Code]267[/Code][Cmd]replaced[/Cmd]")));
    QTRY_COMPARE(hint->Text(), window.WebModule().UnknownCommandText(267));
    QVERIFY(hint->Text().startsWith(QStringLiteral("Unknown web command (number 267)")));
    QCOMPARE(desk.clipboard.content, QStringLiteral("untouched"));
    // A command file whose number is damaged.
    window.HandOverCommand(ParseWebCmdText(QStringLiteral("[Code]1x[/Code][Cmd][filekey]88[/filekey][/Cmd]")));
    QTRY_COMPARE(hint->Text(), window.WebModule().UnknownCommandText(0));

    // Command windows: one closed by the user is skipped, the last open one gives the placement.
    auto *closed = new QWidget;
    auto *open = new QWidget;
    open->setGeometry(120, 130, 900, 720);
    window.WebModule().AddWindow(
        std::make_unique<WidgetCommandWindow>(open, [&documentsClosed] { ++documentsClosed; }));
    window.WebModule().AddWindow(std::make_unique<WidgetCommandWindow>(closed, nullptr));
    delete closed;
    owner.reset();
    QCOMPARE(documentsClosed, 1);
    QCOMPARE(TClientConfigX().PreviewRect(), QRect(120, 130, 900, 720));
}

void MainWindowTest::closeHidesExitLogsOut()
{
    AliceWindow a;
    TORVAClientFrm &window = *a.window;
    QTRY_VERIFY(window.IsLogin());

    // The title bar's close button keeps the program: the window goes out of sight only.
    window.imgCloseClick();
    QVERIFY(!window.IsClosing());
    QVERIFY(!window.isVisible() || window.isMinimized());
    PostClientMessage(&window, UM_BringToFront);
    QTRY_VERIFY(window.isVisible() && !window.isMinimized());

    // The tray menu's close logs out and quits.
    window.CloseAction()->trigger();
    QVERIFY(window.IsClosing());
    TClientConfigX after;
    QCOMPARE(after.UserId(), 0);
    QVERIFY(after.EncryptUserID().isEmpty());
    QVERIFY(after.LoginName().isEmpty());
}

void MainWindowTest::repeatedSystemLoginWithKeychain()
{
    if (!PrivateKeychain::available())
        QSKIP("no D-Bus daemon or keychain daemon installed");
    const PrivateKeychain &keychain = PrivateKeychain::ForThisProcess();
    QVERIFY2(keychain.ok(), qPrintable(keychain.error()));
    const auto store = CreateSystemSecretStore();
    AliceWindow a(store.get());
    TORVAClientFrm &window = *a.window;
    TClientConfigX &config = a.config;
    Desk &desk = a.desk;
    const auto &server = a.server;
    QTRY_VERIFY(window.IsLogin());

    // Logging in again and again in one process, keeping the login or not: the saved password
    // follows, and the next dialog shows it.
    struct Round {
        bool keep;
        QString prefill;
    };
    const Round rounds[] = {{true, QString()},
                            {true, QStringLiteral("secret")},
                            {false, QStringLiteral("secret")},
                            {true, QString()},
                            {true, QStringLiteral("secret")}};
    for (const Round &r : rounds) {
        QCOMPARE(systemLogin(window, QStringLiteral("secret"), r.keep, r.prefill), r.prefill);
        QVERIFY(window.IsLogin());
        QCOMPARE(config.AutoLogin(), r.keep);
        QCOMPARE(store->read(QStringLiteral("login:alice@127.0.0.1:%1").arg(server->port())),
                 r.keep ? std::optional<QString>(QStringLiteral("secret")) : std::nullopt);
        QVERIFY(TClientConfigX().LoginPassword().isEmpty());
    }
    QVERIFY2(desk.prompts.shown.empty(), qPrintable(desk.prompts.lastText()));

    // A changed password replaces the saved one; the next login shows and uses it.
    {
        TUpdateUserPasswordFrm dialog(config, desk.services, &window);
        dialog.edtOldPs->setText(QStringLiteral("secret"));
        dialog.edtNewPs->setText(QStringLiteral("changed1"));
        dialog.edtNewPs2->setText(QStringLiteral("changed1"));
        dialog.btUpdateClick();
        QTRY_VERIFY(!dialog.Waiting());
        QCOMPARE(desk.prompts.lastText(), QStringLiteral("Password successfully changed!"));
    }
    QCOMPARE(store->read(QStringLiteral("login:alice@127.0.0.1:%1").arg(server->port())),
             std::optional<QString>(QStringLiteral("changed1")));
    QCOMPARE(systemLogin(window, QStringLiteral("changed1"), true, QStringLiteral("changed1")),
             QStringLiteral("changed1"));
    QCOMPARE(desk.prompts.shown.size(), size_t(1));
}

void MainWindowTest::loginThatCannotBeSavedFails()
{
    AliceWindow a;
    TORVAClientFrm &window = *a.window;
    Desk &desk = a.desk;
    QTRY_VERIFY(window.IsLogin());

    // A folder where the configuration file belongs: not even root can write it.
    const QString file = GetConfigFolder() + QStringLiteral("ovc.sys");
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkdir(file));
    const QString shown = systemLogin(window, QStringLiteral("secret"), false, QString());
    QVERIFY(QDir(file).removeRecursively());
    QCOMPARE(shown, QString());
    QCOMPARE(desk.prompts.shown.size(), size_t(1));
    QCOMPARE(desk.prompts.shown[0].icon, ShellPrompts::Error);
    QVERIFY2(desk.prompts.lastText().startsWith(QStringLiteral("The configuration could not be saved")),
             qPrintable(desk.prompts.lastText()));
}

void MainWindowTest::logoutAndLoginAgain()
{
    AliceWindow a;
    TORVAClientFrm &window = *a.window;
    TClientConfigX &config = a.config;
    Desk &desk = a.desk;
    QTRY_VERIFY(window.IsLogin());

    // The tray menu shows the window, logs out and closes; the settings menu logs out too.
    const QList<QAction *> tray = window.TrayMenu()->actions();
    QVERIFY(tray.contains(window.ShowAction()) && tray.contains(window.LogoutAction()) &&
            tray.contains(window.CloseAction()));
    QVERIFY(window.ToolsMenu()->actions().contains(window.ToolsLogoutAction()));
    QCOMPARE(window.LogoutAction()->text(), QStringLiteral("Log out"));
    QCOMPARE(window.ShowAction()->text(), QStringLiteral("Show window"));
    window.imgCloseClick();
    QVERIFY(!window.isVisible() || window.isMinimized());
    window.ShowAction()->trigger();
    QTRY_VERIFY(window.isVisible() && !window.isMinimized());

    // Work that would be cut short: the user is asked first, and "no" keeps everything.
    QStringList running{QStringLiteral("Upload task \"Plans\"")};
    window.AddWorkProbe([&running] { return running; });
    desk.prompts.answer = false;
    window.LogoutAction()->trigger();
    QVERIFY(window.IsLogin());
    QVERIFY2(desk.prompts.lastText().contains(QStringLiteral("Upload task \"Plans\"\n\nLogging out cuts it short.")),
             qPrintable(desk.prompts.lastText()));
    window.CloseAction()->trigger();
    QVERIFY(!window.IsClosing());
    QVERIFY(desk.prompts.lastText().endsWith(QStringLiteral("Close anyway?")));
    QCOMPARE(desk.prompts.shown.size(), size_t(2));
    // The end of a local edit does not end the program while work runs, nor ask.
    window.QuitUnlessBusy();
    QVERIFY(!window.IsClosing());
    QCOMPARE(desk.prompts.shown.size(), size_t(2));
    running.clear();

    // A saved automatic login does not survive logging out either.
    config.SetLoginName(QStringLiteral("alice"));
    config.SetSaveLoginInfo(true);
    config.SetAutoLogin(true);
    config.Save();

    // Out of the tray: the window comes back with the login dialog, the identity is gone, and
    // the server no longer takes the session.
    const QString session = config.EncryptUserID();
    const auto sessionLives = [&] {
        TRobotTcpClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = quint16(a.server->port());
        client.SetUserEncryptId(session);
        QString text;
        return client.GetMyGroups(text) == 80;
    };
    QVERIFY(sessionLives());
    window.imgCloseClick();
    window.LogoutAction()->trigger();
    QVERIFY(!window.IsLogin());
    QVERIFY(window.isVisible());
    QCOMPARE(window.UserText(), QStringLiteral("    Not logged in"));
    QVERIFY(!window.LogoutAction()->isEnabled() && !window.ToolsLogoutAction()->isEnabled());
    QTRY_VERIFY(window.LoginDialog() && window.LoginDialog()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!sessionLives(), 30000);
    {
        const TClientConfigX saved;
        QCOMPARE(saved.UserId(), 0);
        QVERIFY(saved.EncryptUserID().isEmpty());
        QVERIFY(!saved.AutoLogin());
        QVERIFY(saved.LoginName().isEmpty());
        QCOMPARE(saved.StartStyle(), SS_NONE);
    }
    // Nobody is logged in: commands handed over wait, in the order they came, and the tray says so.
    const QString commandFile = GetConfigFolder() + QStringLiteral("WebCmd.txt");
    desk.clipboard.content = QStringLiteral("untouched");
    QVERIFY(WriteWebCmdFile(GetConfigFolder(), TWebCmd{11, QStringLiteral("after login")}));
    window.HandOverCommand(TWebCmd{11, QStringLiteral("before")});
    window.HandOverCommand(TWebCmd{11, QStringLiteral("after login")});
    QVERIFY(!QFile::exists(commandFile));
    QCoreApplication::processEvents();
    QCOMPARE(window.WebModule().Waiting(), 2);
    QCOMPARE(desk.clipboard.content, QStringLiteral("untouched"));
    QVERIFY(window.TrayToolTip().endsWith(QStringLiteral("2 web command(s) waiting for the login")));

    // Logged in again in the same process; then out through the settings menu and in once more.
    QCOMPARE(driveLoginDialog(window, QStringLiteral("secret"), false, QString()), QString());
    QVERIFY(window.IsLogin());
    QCOMPARE(window.UserText(), QStringLiteral("    Welcome: ") + config.UserName());
    QVERIFY(window.LogoutAction()->isEnabled());
    // The waiting commands run, the last one last.
    QTRY_COMPARE(window.WebModule().Waiting(), 0);
    QCOMPARE(desk.clipboard.content, QStringLiteral("after login"));
    QVERIFY(!window.TrayToolTip().contains(QLatin1Char('\n')));

    window.ToolsLogoutAction()->trigger();
    QVERIFY(!window.IsLogin());
    QCOMPARE(driveLoginDialog(window, QStringLiteral("secret"), false, QString()), QString());
    QVERIFY(window.IsLogin());
    QVERIFY(config.UserId() > 0);
    QCOMPARE(TClientConfigX().UserId(), config.UserId());
    QCOMPARE(desk.prompts.shown.size(), size_t(2));

    // Quitting with nothing running asks nothing.
    window.CloseAction()->trigger();
    QVERIFY(window.IsClosing());
    QCOMPARE(desk.prompts.shown.size(), size_t(2));
}

// A server that goes away while logged in: the title says so, the same failure met by two
// requests of one click is one message box, and the window finds the server again by itself.
void MainWindowTest::lostServerComesBack()
{
    AliceWindow a;
    TORVAClientFrm &window = *a.window;
    QTRY_VERIFY(window.IsLogin());
    QVERIFY(window.UserText().contains(QStringLiteral("Welcome:")));
    a.server->stop();
    const auto connectOnce = [&] {
        try {
            NetStream s;
            s.connectTo(QStringLiteral("127.0.0.1"), quint16(a.config.ServerPort()), 5000, false);
        } catch (const NetworkError &) {
        }
    };
    connectOnce();
    QTRY_VERIFY2(window.UserText().contains(QStringLiteral("lost, reconnecting")), qPrintable(window.UserText()));

    const QString text = QStringLiteral("Cannot connect to the server");
    const auto boxes = [&] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->text() == text)
                ++n;
        return n;
    };
    StandardPrompts().show(&window, ShellPrompts::Error, QStringLiteral("Hint"), text);
    StandardPrompts().show(&window, ShellPrompts::Error, QStringLiteral("Hint"), text);
    QCOMPARE(boxes(), 1);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->text() == text)
            box->close();

    // Back (on a new port here): the window's own probe finds it.
    QVERIFY(a.server->start());
    a.config.SetServerPort(a.server->port());
    QTRY_VERIFY_WITH_TIMEOUT(window.UserText().contains(QStringLiteral("Welcome:")), 30000);
}
