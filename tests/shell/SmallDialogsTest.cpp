// The password, server address and work folder dialogs, and the message notice.
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "shell/MessageNoticeFrm.h"
#include "shell/SetServerHostFrm.h"
#include "shell/UpdateUserPasswordFrm.h"
#include "shell/WorkPathFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/UiTests.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"
#include "uikit/WindowQuestions.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QtTest/QtTest>
#include <optional>

using namespace ov;
using namespace ov::test;

namespace {

// Starts from a rebuilt configuration with the stored file removed, and sets Language to 1, the
// English setting. Nothing is saved here.
void englishConfig()
{
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    RecreateClientConfig();
    ClientConfig().SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
}

// A port nobody listens on.
quint16 closedPort()
{
    // Binds an ephemeral loopback port and returns its number. The probe closes when it goes out
    // of scope, leaving the port unbound.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Records the message and lParam of every ClientMessageEvent it is sent, and consumes that event.
class SnoozeReceiver : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() != ClientMessageEvent::eventType())
            return QObject::event(e);
        const auto *m = static_cast<ClientMessageEvent *>(e);
        received << qMakePair(m->message(), m->lParam());
        return true;
    }
    QList<QPair<int, qint64>> received;
};

} // namespace

void SmallDialogsTest::passwordDialog()
{
    ServerProcess::Options o;
    // Only alice exists on this server, with the password secret.
    o.args =
        QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team")};
    ServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.error()));
    englishConfig();
    TClientConfigX &config = ClientConfig();
    config.SetServerHost(QStringLiteral("127.0.0.1"));
    config.SetServerPort(server.port());
    // The dialog changes the password of the user id stored in the configuration.
    config.SetUserId(int(server.idOf(QStringLiteral("user"), QStringLiteral("alice"))));
    Desk desk;
    TUpdateUserPasswordFrm dialog(config, desk.services, nullptr);
    dialog.show();

    // Fills the three fields, presses the button and waits up to ten seconds for the background
    // request to finish. It returns the last prompt's text, or a marker when the wait ran out.
    auto attempt = [&](const char *oldPs, const char *newPs, const char *confirm) {
        dialog.edtOldPs->setText(QLatin1String(oldPs));
        dialog.edtNewPs->setText(QLatin1String(newPs));
        dialog.edtNewPs2->setText(QLatin1String(confirm));
        dialog.btUpdateClick();
        // The change goes to the server in the background.
        if (!QTest::qWaitFor([&] { return !dialog.Waiting(); }, 10000))
            return QStringLiteral("<still waiting>");
        return desk.prompts.lastText();
    };
    // A three-character password is rejected by the length rule, and mismatched and unchanged
    // passwords are rejected too. All three are refused before any request, and the dialog keeps
    // its fields.
    QCOMPARE(attempt("secret", "abc", "abc"), QStringLiteral("Password length must be between 4 and 20 characters!"));
    QCOMPARE(desk.prompts.shown.back().caption, QStringLiteral("Hint"));
    QCOMPARE(attempt("secret", "abcd", "abce"), QStringLiteral("The two passwords you entered do not match!"));
    QCOMPARE(attempt("secret", "secret", "secret"),
             QStringLiteral("New password can not be the same as the original password!"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.edtNewPs->text(), QStringLiteral("secret"));

    // The server's refusal is shown as it came; the dialog stays.
    QCOMPARE(attempt("wrong", "newpass1", "newpass1"), QStringLiteral("The old password is wrong."));
    QCOMPARE(desk.prompts.shown.back().icon, ShellPrompts::Plain);
    QVERIFY(dialog.isVisible());

    QCOMPARE(attempt("secret", "newpass1", "newpass1"), QStringLiteral("Password successfully changed!"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The new password is the one the server now takes.
    TUpdateUserPasswordFrm again(config, desk.services, nullptr);
    again.edtOldPs->setText(QStringLiteral("newpass1"));
    again.edtNewPs->setText(QStringLiteral("newpass2"));
    again.edtNewPs2->setText(QStringLiteral("newpass2"));
    again.btUpdateClick();
    QTRY_VERIFY(!again.Waiting());
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Password successfully changed!"));
}

void SmallDialogsTest::serverAddressDialog()
{
    englishConfig();
    TClientConfigX &config = ClientConfig();
    config.SetServerHost(QStringLiteral("old.example"));
    config.SetServerPort(8088);
    config.Save();
    Desk desk;
    {
        TSetServerHostFrm dialog(config, desk.services, nullptr);
        QCOMPARE(dialog.edtIp->text(), QStringLiteral("old.example"));
        dialog.show();
        // Port 0 is refused before any connection is tried, and the dialog stays open.
        dialog.edtPort->setText(QStringLiteral("0"));
        dialog.bbtSaveClick();
        QCOMPARE(desk.prompts.lastText(), QStringLiteral("Port error, please enter it again! "));
        QVERIFY(dialog.isVisible());

        // A failed test stores nothing and still closes the dialog.
        dialog.edtIp->setText(QStringLiteral(" 127.0.0.1 "));
        dialog.edtPort->setText(QString::number(closedPort()));
        dialog.bbtSaveClick();
        QTRY_VERIFY(!dialog.Waiting());
        // What happened, then the system's own words.
        QVERIFY2(desk.prompts.lastText().startsWith(QStringLiteral(
                     "Failed to connect to server! \nThe server refused the connection.\nCannot connect to ")),
                 qPrintable(desk.prompts.lastText()));
        QCOMPARE(dialog.edtIp->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(!dialog.isVisible());
        // A freshly built configuration still reads the host saved earlier. The failed test stored
        // nothing, though the dialog closed.
        QCOMPARE(TClientConfigX().ServerHost(), QStringLiteral("old.example"));
    }
    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    TSetServerHostFrm dialog(config, desk.services, nullptr);
    dialog.edtIp->setText(QStringLiteral("127.0.0.1"));
    dialog.edtPort->setText(QString::number(server.port()));
    dialog.bbtSaveClick();
    QTRY_VERIFY(!dialog.Waiting());
    // Against a running server the test succeeds, and the new host and port are what a fresh
    // configuration now reads.
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Connected to server successfully! "));
    QCOMPARE(TClientConfigX().ServerHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(TClientConfigX().ServerPort(), int(server.port()));
}

void SmallDialogsTest::workFolderDialog()
{
    englishConfig();
    TClientConfigX &config = ClientConfig();
    Desk desk;
    TWorkPathFrm dialog(config, desk.services, nullptr);
    QCOMPARE(dialog.edtFolder->text(), config.WorkRoot());
    const QString target = TestHome() + QStringLiteral("/work here/deep");
    // The padded path is trimmed before use, and its nested, missing folders are made in one step.
    dialog.edtFolder->setText(QStringLiteral("  ") + target + QStringLiteral(" "));
    // The fake prompt answers no, so the folder is not created and the dialog stays unsaved.
    desk.prompts.answer = false;
    dialog.bbtSaveClick();
    QCOMPARE(desk.prompts.lastText(),
             QStringLiteral("The local save path does not exist, will you create a new path?"));
    QVERIFY(!QDir(target).exists());
    // With a yes answer the folder is created and stored as the work root, and the dialog is
    // accepted.
    desk.prompts.answer = true;
    dialog.bbtSaveClick();
    QVERIFY(QDir(target).exists());
    QCOMPARE(QDir(TClientConfigX().WorkRoot()), QDir(target));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

namespace {

// The message box of this caption among the top-level windows, when one is visible.
QMessageBox *visibleBox(const QString &caption)
{
    // Only visible message boxes whose title matches exactly are returned, so a box already closed
    // does not count.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->windowTitle() == caption)
            return box;
    return nullptr;
}

} // namespace

// A job's question in a box: replace, keep both, skip and "apply to all" where the question offers
// them, in the interface's language, every text whole; the window's asker answers "no" once its
// window has gone.
void SmallDialogsTest::jobQuestionsOfferTheirAnswers()
{
    // For each language, these are the expected texts of the three buttons and of the apply-to-all
    // checkbox.
    struct Case {
        THS_Language language;
        const char *replace, *keepBoth, *skip, *all;
    };
    const Case cases[] = {{HSL_ENG, "Replace", "Keep both", "Skip", "Apply to all"},
                          {HSL_CN, "替换", "保留两者", "跳过", "全部应用此选择"}};
    for (const Case &c : cases) {
        auto parent = std::make_unique<QWidget>();
        parent->show();
        UserQuestion q;
        q.kind = UserQuestion::Kind::ReplaceLocalFile;
        q.subject = QStringLiteral("/home/user/report.docx");
        q.text =
            QStringLiteral("The local file \"/home/user/report.docx\" differs from the server's file.\nReplace it?");
        q.offersKeepBoth = true;
        q.offersAll = true;
        // The asker is bound to parent, the standard prompts, the caption JQ and the language. The
        // box appears after Ask returns, so it is polled for.
        auto asker = TWindowQuestions::Create(parent.get(), StandardPrompts(), QStringLiteral("JQ"), c.language);
        std::optional<UserAnswer> answer;
        asker->Ask(q, [&](UserAnswer a) { answer = a; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = visibleBox(QStringLiteral("JQ"))));
        QStringList texts;
        for (QAbstractButton *b : box->buttons()) {
            texts << b->text();
            // Whole: the button is as wide as its text needs.
            QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()), qPrintable(b->text()));
        }
        // Exactly three buttons are shown: replace, keep both and skip. Apply to all is a checkbox
        // instead.
        QCOMPARE(texts.size(), 3);
        for (const char *t : {c.replace, c.keepBoth, c.skip})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(box->checkBox());
        QCOMPARE(box->checkBox()->text(), QString::fromUtf8(c.all));
        if (!qEnvironmentVariableIsEmpty("OV_SHOT_DIR"))
            box->grab().save(QDir(qEnvironmentVariable("OV_SHOT_DIR"))
                                 .filePath(QStringLiteral("job-question-%1.png").arg(int(c.language))));
        // Checking the box and pressing keep both must give an answer of KeepBoth with toAll set.
        box->checkBox()->setChecked(true);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QString::fromUtf8(c.keepBoth))
                b->click();
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->choice, UserAnswer::Choice::KeepBoth);
        QVERIFY(answer->toAll);

        // Asked after its window went: "no" at once, and no box.
        parent.reset();
        answer.reset();
        asker->Ask(q, [&](UserAnswer a) { answer = a; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->choice, UserAnswer::Choice::No);
        QVERIFY(!visibleBox(QStringLiteral("JQ")));
    }
}

void SmallDialogsTest::boxesNeverWait()
{
    englishConfig();
    ShellPrompts &prompts = StandardPrompts();
    auto parent = std::make_unique<QWidget>();
    parent->show();

    // A question returns at once; the answer comes when the user gives it.
    std::optional<bool> answer;
    // ask returns before any answer, and the callback runs only when Yes is clicked.
    prompts.ask(parent.get(), QStringLiteral("Q1"), QStringLiteral("Yes?"), [&](bool yes) { answer = yes; });
    QVERIFY(!answer);
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = visibleBox(QStringLiteral("Q1"))));
    box->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(answer.has_value());
    QVERIFY(*answer);
    // A question whose window goes first is never answered.
    bool called = false;
    // This second question's box is left open when its parent is destroyed.
    prompts.ask(parent.get(), QStringLiteral("Q2"), QStringLiteral("Yes?"), [&](bool) { called = true; });
    QTRY_VERIFY(visibleBox(QStringLiteral("Q2")));
    // A message outlives the window that shows it.
    prompts.show(parent.get(), ShellPrompts::Information, QStringLiteral("M1"), QStringLiteral("Done."));
    // Destroying the parent closes the open question without calling it back. The information box,
    // shown with the same parent, stays visible until Ok is pressed.
    parent.reset();
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QVERIFY(!visibleBox(QStringLiteral("Q2")));
    QTRY_VERIFY((box = visibleBox(QStringLiteral("M1"))));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!visibleBox(QStringLiteral("M1")));

    // The work folder dialog with the real boxes: saving asks and returns; Yes makes the folder,
    // stores it and tells so after the dialog has closed.
    Desk desk;
    // The real prompts replace the fake ones, so the work folder dialog now shows actual message
    // boxes.
    desk.services.prompts = &prompts;
    auto *dialog = new TWorkPathFrm(ClientConfig(), desk.services, nullptr);
    // With delete-on-close set, the QPointer shows when the dialog has closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TWorkPathFrm> alive(dialog);
    dialog->show();
    const QString target = TestHome() + QStringLiteral("/asked/later");
    dialog->edtFolder->setText(target);
    // Saving only asks and returns, so the folder does not exist until Yes is clicked in the Hint
    // box.
    dialog->bbtSaveClick();
    QVERIFY(!QDir(target).exists());
    QTRY_VERIFY((box = visibleBox(QStringLiteral("Hint"))));
    box->button(QMessageBox::Yes)->click();
    // After Yes, the dialog closes, the folder is made and stored, and a second Hint box reporting
    // it is closed with Ok.
    QTRY_VERIFY(!alive);
    QVERIFY(QDir(target).exists());
    QCOMPARE(QDir(TClientConfigX().WorkRoot()), QDir(target));
    QTRY_VERIFY((box = visibleBox(QStringLiteral("Hint"))));
    box->button(QMessageBox::Ok)->click();
}

void SmallDialogsTest::messageNoticeLink()
{
    Desk desk;
    SnoozeReceiver main;
    {
        // The notice opens addresses through the fake shell, whose urls list records each address
        // and whose browser flag decides whether opening succeeds.
        auto *notice = new TMessageNoticeFrm(HSL_CN, QStringLiteral("http://h:1"), desk.shell);
        QPointer<TMessageNoticeFrm> alive(notice);
        notice->FMainFrmHandle = &main;
        notice->show();
        QCOMPARE(notice->Label1->text(), QStringLiteral("您有文档消息未处理，请点击查看！"));
        // Clicking the label opens the base address with /doc appended, and the notice stays up.
        notice->Label1Click();
        QCOMPARE(desk.shell.urls, QStringList{QStringLiteral("http://h:1/doc")});
        QVERIFY(notice->isVisible());
        // Without a browser the notice shows the address to copy.
        desk.shell.browser = false;
        notice->Label1Click();
        QVERIFY2(notice->Label1->text().startsWith(QStringLiteral("无法启动浏览器")) &&
                     notice->Label1->text().endsWith(QStringLiteral("\nhttp://h:1/doc")),
                 qPrintable(notice->Label1->text()));
        desk.shell.browser = true;
        // Closing without a choice snoozes nothing.
        notice->Button1Click();
        QTRY_VERIFY(!alive);
        QCoreApplication::processEvents();
        QVERIFY(main.received.isEmpty());
    }
    auto *notice = new TMessageNoticeFrm(HSL_ENG, QStringLiteral("http://h:1"), desk.shell);
    notice->FMainFrmHandle = &main;
    notice->show();
    // Closing with the week option checked sends UM_SetMsgType to the main handle with 3 as
    // lParam.
    notice->rbWeek->setChecked(true);
    notice->Button1Click();
    QTRY_COMPARE(main.received.size(), 1);
    QCOMPARE(main.received[0], qMakePair(int(UM_SetMsgType), qint64(3)));
}
