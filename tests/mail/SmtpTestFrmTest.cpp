// The mail test window offscreen: prefilled settings, the port check, a send that runs off the
// window's thread and stops on Cancel, a window deleted during a send that does not wait for it,
// and command 23 from the dispatcher to the passed notice.
#include "foundation/ClientConfig.h"
#include "mail/SmtpMailTest.h"
#include "mail/SmtpTestCommand.h"
#include "platform/HandOff.h"
#include "shell/WebModule.h"
#include "tests/mail/MailServer.h"
#include "tests/support/QtTestMain.h"
#include "uikit/UiKit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <atomic>

using namespace ov;
using namespace ov::test;

namespace {

class RecordingPrompts : public ShellPrompts {
public:
    struct Shown {
        QString caption, text;
        QWidget *parent;
    };
    void show(QWidget *parent, Icon, const QString &caption, const QString &text) override
    {
        shown.push_back({caption, text, parent});
    }
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(true);
    }
    std::vector<Shown> shown;
};

class Messages : public WebModuleHost {
public:
    void showCommandMessage(const QString &text) override { shown << text; }
    QStringList shown;
};

// Holds the worker that logs a line of the mail sender starting with a text until the test lets
// it go, and keeps the sender's lines. The sender logs before it tells the window, so a held worker
// is known to be running at a known step.
class SenderGate {
public:
    explicit SenderGate(const QString &text) : m_text(text)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("ov.mail.info=true"));
        s_gate = this;
        s_previous = qInstallMessageHandler(&SenderGate::handle);
    }
    ~SenderGate()
    {
        qInstallMessageHandler(s_previous);
        s_gate = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    SenderGate(const SenderGate &) = delete;
    SenderGate &operator=(const SenderGate &) = delete;

    HandOffDone reached;
    HandOffDone open;
    // Set when nobody let the worker go for a minute: only a window that waits for it holds it
    // that long.
    std::atomic<bool> heldTooLong{false};

    QStringList lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        SenderGate *gate = s_gate;
        if (gate && context.category && qstrcmp(context.category, "ov.mail") == 0) {
            {
                QMutexLocker lock(&gate->m_lock);
                gate->m_lines << msg;
            }
            if (msg.startsWith(gate->m_text) && !gate->m_held.exchange(true)) {
                gate->reached.signal();
                if (!gate->open.waitFor(60000))
                    gate->heldTooLong = true;
            }
        }
        s_previous(type, context, msg);
    }

    static inline std::atomic<SenderGate *> s_gate{nullptr};
    static inline QtMessageHandler s_previous = nullptr;
    const QString m_text;
    std::atomic<bool> m_held{false};
    mutable QMutex m_lock;
    QStringList m_lines;
};

QString settings(quint16 port, int auth, const QString &add)
{
    return QStringLiteral("[srv]127.0.0.1[/srv][port]%1[/port][ssl]%2[/ssl][add]%3[/add][pass]pw[/pass]")
        .arg(port)
        .arg(auth)
        .arg(add);
}

} // namespace

class SmtpTestFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prefilledFromTheSettings();
    void portErrorSendsNothing();
    void sendRunsOffTheWindowThreadAndCancelStopsIt();
    void closingDuringASendDoesNotWaitForIt();
    void command23OpensTheWindowAndReportsAPass();
};

void SmtpTestFrmTest::prefilledFromTheSettings()
{
    TSmtpTestFrm frm;
    frm.SetLanguage(HSL_ENG);
    frm.ParamInti(
        QStringLiteral("[srv] mail.example.com "
                       "[/srv][port]587[/port][ssl]2[/ssl][add]admin&boss@example.com[/add][pass]secret[/pass]"));
    QCOMPARE(frm.windowTitle(), QStringLiteral("Mail test"));
    QCOMPARE(frm.edtHost->text(), QStringLiteral("mail.example.com"));
    QCOMPARE(frm.edtPort->text(), QStringLiteral("587"));
    QCOMPARE(frm.edtUserName->text(), QStringLiteral("admin&boss@example.com"));
    QCOMPARE(frm.edtPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(frm.cbAuthenticationType->currentText(), QStringLiteral("SSL"));
    QCOMPARE(frm.edtRecipients->text(), QStringLiteral("boss@example.com")); // the address after "&"
    QCOMPARE(frm.edtSubject->text(), QStringLiteral("E-mail test message from Document Management System"));
    QCOMPARE(frm.EffCode(), QStringLiteral("none"));

    frm.SetLanguage(HSL_CN);
    frm.ParamInti(QStringLiteral("[srv]h[/srv][add]a@example.com[/add]"));
    QCOMPARE(frm.windowTitle(), QStringLiteral("Mail测试"));
    QCOMPARE(frm.edtPort->text(), QStringLiteral("25"));
    QCOMPARE(frm.cbAuthenticationType->currentText(), QStringLiteral("默认验证"));
    QCOMPARE(frm.edtRecipients->text(), QStringLiteral("a@example.com"));
    QCOMPARE(frm.btMailTest->text(), QStringLiteral("发送测试邮件"));

    // A link's line breaks do not reach the one-line fields.
    frm.ParamInti(QStringLiteral("[srv]h[/srv][add]a@example.com\r\nRCPT TO:<evil@example.com>[/add]"));
    QCOMPARE(frm.edtUserName->text(), QStringLiteral("a@example.comRCPT TO:<evil@example.com>"));
}

void SmtpTestFrmTest::portErrorSendsNothing()
{
    for (const THS_Language language : {HSL_CN, HSL_ENG}) {
        RecordingPrompts prompts;
        TSmtpTestFrm frm(nullptr, &prompts);
        frm.SetLanguage(language);
        frm.ParamInti(settings(25, 0, QStringLiteral("a@example.com")));
        frm.edtPort->setText(QStringLiteral("abc"));
        frm.btMailTest->click();
        QCOMPARE(int(prompts.shown.size()), 1);
        QCOMPARE(prompts.shown[0].text,
                 language == HSL_CN ? QStringLiteral("输入正确的服务器端口号") : QStringLiteral("Port Error"));
        QVERIFY(!frm.IsSending());
        QVERIFY(frm.LogText().isEmpty());
    }
}

void SmtpTestFrmTest::sendRunsOffTheWindowThreadAndCancelStopsIt()
{
    // A server that takes the connection and never greets: the send waits on its worker.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TSmtpTestFrm frm;
    frm.SetLanguage(HSL_ENG);
    frm.ParamInti(settings(silent.serverPort(), 0, QStringLiteral("a@example.com")));
    frm.show();
    QSignalSpy finished(&frm, &TSmtpTestFrm::sendFinished);
    frm.btMailTest->click();
    QVERIFY(frm.IsSending());
    QVERIFY(!frm.btMailTest->isEnabled());
    QVERIFY(frm.btCancel->isEnabled());
    // The window's thread runs on: a timer fires and the log shows the steps while the send waits.
    bool ticked = false;
    QTimer::singleShot(0, &frm, [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked && frm.LogText().contains(QStringLiteral("Connecting SMTP server...")), 20000);
    QVERIFY(frm.IsSending());
    QCOMPARE(finished.count(), 0);

    frm.btCancel->click();
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QVERIFY(!frm.IsOkay());
    QVERIFY(frm.LogText().contains(QStringLiteral("Sending was cancelled")));
    QVERIFY(frm.btMailTest->isEnabled());
}

void SmtpTestFrmTest::closingDuringASendDoesNotWaitForIt()
{
    MailServer server({});
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The send is held on its worker once the server has greeted it.
    SenderGate gate(QStringLiteral("Connected to"));
    auto *frm = new TSmtpTestFrm;
    frm->SetLanguage(HSL_ENG);
    frm->ParamInti(settings(server.port(), 0, QStringLiteral("a@example.com")));
    frm->btMailTest->click();
    QVERIFY(gate.reached.waitFor(30000));

    // The window goes while its worker is held: deleting it aborts the send and returns.
    delete frm;
    QVERIFY(!gate.heldTooLong);

    // Let go, the worker sees the abort and ends on its own; its last line and its result go
    // nowhere, and the server got no message.
    gate.open.signal();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QVERIFY2(gate.lines().contains(QStringLiteral("Sending was cancelled")), qPrintable(gate.lines().join('\n')));
    QCOMPARE(server.messageCount(), 0);
}

void SmtpTestFrmTest::command23OpensTheWindowAndReportsAPass()
{
    MailServer server({});
    QVERIFY2(server.start(), qPrintable(server.error()));
    TClientConfigX config;
    Messages messages;
    TWebCommand queue;
    RecordingPrompts prompts;
    TWebModule module(config, nullptr, &messages, queue);
    RegisterSmtpTestCommand(module, nullptr, HSL_ENG, &prompts);

    // Without its settings the command is a parameter error.
    queue.Add({23, QStringLiteral("[other]1[/other]")});
    module.DoWebMessage();
    QCOMPARE(messages.shown, QStringList{TWebModule::ParameterError()});

    queue.Add({23, QStringLiteral("[params]%1[/params]")
                       .arg(settings(server.port(), 0, QStringLiteral("a@example.com&Office")))});
    module.DoWebMessage();
    QPointer<TSmtpTestFrm> frm; // no owner: it is a top-level window
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TSmtpTestFrm *>(w))
            frm = f;
    QVERIFY(frm);
    QVERIFY(frm->isVisible());
    QVERIFY(frm->isModal());
    QCOMPARE(frm->edtRecipients->text(), QStringLiteral("Office"));
    frm->edtRecipients->setText(QStringLiteral("rcpt@example.com"));
    QSignalSpy finished(frm.data(), &TSmtpTestFrm::sendFinished);
    frm->btMailTest->click();
    QVERIFY(finished.wait(30000));
    QVERIFY2(frm->IsOkay(), qPrintable(frm->LogText()));
    QCOMPARE(server.waitForMessage(1)[QStringLiteral("from")].toString(), QStringLiteral("Office <a@example.com>"));
    QVERIFY(prompts.shown.empty());

    frm->close();
    QCOMPARE(int(prompts.shown.size()), 1);
    QCOMPARE(prompts.shown[0].caption, QStringLiteral("Notice"));
    QCOMPARE(prompts.shown[0].text,
             QStringLiteral("test is passed, please return to save the settings and restart the service!"));
    QTRY_VERIFY_WITH_TIMEOUT(frm.isNull(), 10000);
    QCOMPARE(messages.shown.size(), 1); // nothing more from the dispatcher
}

int main(int argc, char **argv)
{
    return RunQtTests<SmtpTestFrmTest>(argc, argv);
}

#include "SmtpTestFrmTest.moc"
