// The main window against the reference server.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "protocol/RobotTcpClient.h"
#include "foundation/ClientMessage.h"
#include "platform/SecretStore.h"
#include "shell/LoginFrm.h"
#include "shell/LoginService.h"
#include "shell/UpdateUserPasswordFrm.h"
#include "shell/CommandWindowHost.h"
#include "shell/MessageNoticeFrm.h"
#include "shell/ORVAClientFrm.h"
#include "shell/PreviewHintFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/shell/UiTests.h"
#include "tests/support/PrivateKeychain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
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
                         QStringLiteral("--set"), QStringLiteral("msg_interval=1")}
           + args;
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

// Settings -> "System login" once: waits for the modal login dialog, checks what it was filled
// with, types the login and presses Login. Returns the password the dialog showed at first.
QString systemLogin(TORVAClientFrm &window, const QString &password, bool keep, const QString &expectedPrefill)
{
    QString prefill;
    bool pressed = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TLoginFrm *dialog = window.LoginDialog();
        if (!dialog || !dialog->isVisible())
            return;
        if (pressed) {
            // A refused login leaves the dialog open: close it so that the round ends.
            if (!dialog->Waiting())
                dialog->reject();
            return;
        }
        // The saved password arrives from the keychain in the background.
        if (dialog->edtPass->text() != expectedPrefill)
            return;
        pressed = true;
        prefill = dialog->edtPass->text();
        dialog->edtNickName->setText(QStringLiteral("alice"));
        dialog->edtPass->setText(password);
        if (dialog->chkAutoLogin->isChecked() != keep)
            dialog->chkAutoLogin->click();
        dialog->Button1->click();
    });
    driver.start();
    window.tnLoginClick();
    return pressed ? prefill : QStringLiteral("<dialog not driven>");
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
        QCOMPARE(window.UserText(), QStringLiteral("    Welcome:") + config.UserName());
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
    // The saved login of an older configuration (no keychain in the tests).
    config.SetLoginName(QStringLiteral("alice"));
    config.SetLoginPassword(QStringLiteral("secret"));
    config.SetAutoLogin(true);
    config.SetSaveLoginInfo(true);
    config.Save();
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

    // A command file with an edit of a drawing goes through the clipboard to the edit receiver.
    SaveAnsiTextFile(GetConfigFolder() + QStringLiteral("WebCmd.txt"),
                     "[Code]15[/Code][Cmd][filekey]88[/filekey][filename]b.dwg[/filename][/Cmd]");
    QTRY_COMPARE(edits.size(), 1);
    QCOMPARE(edits[0], QStringLiteral("[Key]88[/Key][FileName]b.dwg[/FileName]"));
    QCOMPARE(desk.clipboard.content, QStringLiteral("  "));

    // A preview command has no window in this build: the hint window says so.
    SaveAnsiTextFile(GetConfigFolder() + QStringLiteral("WebCmd.txt"), "[Code]13[/Code][Cmd][filekey]88[/filekey][/Cmd]");
    QTRY_VERIFY(!QFile::exists(GetConfigFolder() + QStringLiteral("WebCmd.txt")));
    TPreviewHintFrm *hint = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *h = qobject_cast<TPreviewHintFrm *>(w))
            hint = h;
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->Text(), window.WebModule().NotAvailableText(13));

    // Command windows: one closed by the user is skipped, the last open one gives the placement.
    auto *closed = new QWidget;
    auto *open = new QWidget;
    open->setGeometry(120, 130, 900, 720);
    window.WebModule().AddWindow(std::make_unique<WidgetCommandWindow>(open, [&documentsClosed] { ++documentsClosed; }));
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
    window.TrayMenu()->actions().first()->trigger();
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
    const Round rounds[] = {{true, QString()}, {true, QStringLiteral("secret")}, {false, QStringLiteral("secret")},
                            {true, QString()}, {true, QStringLiteral("secret")}};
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
    QCOMPARE(systemLogin(window, QStringLiteral("changed1"), true, QStringLiteral("changed1")), QStringLiteral("changed1"));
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
