// The saved web page's window against the reference server: the page is drawn with nothing
// loaded or run from outside the file, and printed only with the right to print.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "platform/Printers.h"
#include "preview/MhtPreviewFrm.h"
#include "preview/PdfPrinting.h"
#include "preview/PreviewCommandFrm.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "shell/PreViewHint.h"
#include "shell/WebModule.h"
#include "tests/preview/PreviewFakes.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"
#include "uikit/UiKit.h"

#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QPdfDocument>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace ov;
using test::FakePrinters;
using test::FakePrinting;
using test::FakePrompts;
using test::ServerProcess;

namespace {

// A first start of the browser engine; a guard, not a measure.
constexpr int kWait = 120000;

} // namespace

class MhtPreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<ServerProcess> m_server;
    QTcpServer m_outside; // where the page's remote picture points
    QString m_userId;
    FakePrinting m_printing;
    FakePrinters m_printers;
    FakePrompts m_prompts;
    std::unique_ptr<TPreViewHint> m_hint;
    std::unique_ptr<TWebModule> m_module;
    std::function<int()> m_planning;
    // Runs the oldest queued command and waits until its preview is planned and carried out.
    void dispatch()
    {
        m_module->DoWebMessage();
        QVERIFY(QTest::qWaitFor([this] { return m_planning() == 0; }, 30000));
    }
    TWebCommand m_queue;

    std::unique_ptr<TRobotTcpClient> client() const
    {
        auto c = std::make_unique<TRobotTcpClient>();
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = m_server->port();
        c->SetUserEncryptId(m_userId);
        c->SetLanguage(HSL_ENG);
        return c;
    }

    TMhtPreviewFrm *preview(const QString &ctparams)
    {
        m_queue.Add({webcmd::Preview, QStringLiteral("[filekey]%1[/filekey][filename]page.mht[/filename]"
                                                     "[ctparams]%2[/ctparams]")
                                          .arg(m_server->idOf(QStringLiteral("file"), QStringLiteral("page.mht")))
                                          .arg(ctparams)});
        dispatch();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *frm = qobject_cast<TMhtPreviewFrm *>(w); frm && frm->isVisible())
                return frm;
        return nullptr;
    }

    // Counts the key presses that reach a widget past the application's filters.
    class KeysThatArrive : public QObject {
    public:
        QList<int> keys;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                keys << static_cast<QKeyEvent *>(e)->key();
            return false;
        }
    };

    // The page's text as the engine gives it; empty while it has not answered.
    static QString pageText(TMhtPreviewFrm *frm)
    {
        auto text = std::make_shared<QString>();
        auto got = std::make_shared<bool>(false);
        frm->View()->page()->toPlainText([text, got](const QString &t) {
            *text = t;
            *got = true;
        });
        QDeadlineTimer deadline(kWait);
        while (!*got && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return *text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_outside.listen(QHostAddress::LocalHost));
        m_files = std::make_unique<QTemporaryDir>();
        const QString mht = m_files->filePath(QStringLiteral("page.mht"));
        test::WriteFileBytes(mht,
                             QStringLiteral("From: <Saved by a browser>\r\nSubject: Saved page\r\n"
                                            "MIME-Version: 1.0\r\n"
                                            "Content-Type: multipart/related; type=\"text/html\"; boundary=\"b\"\r\n"
                                            "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n"
                                            "Content-Location: http://example.com/page.html\r\n\r\n"
                                            "<html><head><title>Saved page</title>"
                                            "<script>document.title = 'ran';</script></head>"
                                            "<body style=\"margin: 0\">"
                                            "<p style=\"margin: 0; font-size: 40px\">Saved page text</p>"
                                            "<img src=\"http://127.0.0.1:%1/track.png\"></body></html>\r\n"
                                            "--b--\r\n")
                                 .arg(m_outside.serverPort())
                                 .toUtf8());
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),        QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret"),     QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs"),       QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + mht};
        m_server = std::make_unique<ServerProcess>(o);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        TRobotTcpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = m_server->port();
        QString name;
        int id = 0;
        QCOMPARE(c.Login(QStringLiteral("alice"), QStringLiteral("secret"), EncryptText(QStringLiteral("x"), 3),
                         QStringLiteral("127.0.0.1"), QString::number(c.Port), name, m_userId, id),
                 86);

        m_hint = std::make_unique<TPreViewHint>(HSL_ENG);
        m_module = std::make_unique<TWebModule>(ClientConfig(), nullptr, m_hint.get(), m_queue);
        TPreviewCommandServices services;
        services.pdf.printing = &m_printing;
        services.pdf.printers = &m_printers;
        services.pdf.prompts = &m_prompts;
        services.clientFactory = [this] { return client(); };
        m_planning = RegisterPreviewCommand(*m_module, m_hint.get(), services);
    }

    void cleanupTestCase()
    {
        m_module.reset();
        m_server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Read-only without print right: the page's own text, its script not run, its remote picture
    // not fetched, no print; the copy goes with the window.
    // Where the engine would refuse to start (as root with its sandbox on) and end the program,
    // no viewer is made: the hint says why and offers the web application's preview.
    void engineThatCannotStartIsNotStarted()
    {
        if (::geteuid() != 0)
            QSKIP("the engine refuses only the administrator");
        const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        m_hint->ShowHint(QString(), 0);
        TMhtPreviewFrm *frm = preview(QStringLiteral("HashPs=t"));
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
        QVERIFY(!frm);
        QVERIFY2(m_hint->Text().startsWith(QStringLiteral("The web page viewer cannot start: the browser component "
                                                          "does not run for the administrator (root).")),
                 qPrintable(m_hint->Text()));
        QVERIFY(m_hint->ActionButton()->isVisible());
        QCOMPARE(m_hint->PictureNum(), 1);
    }

    void readOnlyPage()
    {
        TMhtPreviewFrm *frm = preview(QStringLiteral("HashPs=t,CanPrint=False"));
        QVERIFY(frm);
        QPointer<TMhtPreviewFrm> alive(frm);
        QSignalSpy loaded(frm, &TPreviewBaseFrm::Loaded);
        QVERIFY(loaded.wait(kWait));
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(pageText(frm).contains(QStringLiteral("Saved page text")));
        QCOMPARE(frm->View()->title(), QStringLiteral("Saved page"));
        QVERIFY(!m_outside.hasPendingConnections());
        QVERIFY(!m_outside.waitForNewConnection(0));
        QVERIFY(!frm->PrintAction()->isVisible());
        QCOMPARE(frm->View()->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(frm->InputFiltersOn());
        frm->tbPrintClick();
        QCOMPARE(m_printing.calls, 0);
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), 1);
        frm->close();
        QTRY_VERIFY(alive.isNull());
        QVERIFY(!QFile::exists(copies.first()));
    }

    // A read-only page gives its text to neither clipboard nor the primary selection without the
    // copy right: nothing can be selected (by a mouse drag or the engine's select-all), copying
    // copies nothing, and the keyboard's Copy and Cut keys are swallowed. With the right, the
    // same steps select and copy the text.
    void copyRight_data()
    {
        QTest::addColumn<QString>("ctparams");
        QTest::addColumn<bool>("copies");
        QTest::newRow("without copy right") << QStringLiteral("HashPs=t") << false;
        QTest::newRow("with copy right") << QStringLiteral("HashPs=t,CtrlC=True") << true;
    }
    void copyRight()
    {
        QFETCH(QString, ctparams);
        QFETCH(bool, copies);
        TMhtPreviewFrm *frm = preview(ctparams);
        QVERIFY(frm);
        // Closed however the test ends, so that the next one finds only its own window.
        const auto closing = qScopeGuard([window = QPointer<TMhtPreviewFrm>(frm)] {
            if (window)
                window->close();
        });
        QSignalSpy loaded(frm, &TPreviewBaseFrm::Loaded);
        QVERIFY(loaded.wait(kWait));
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(frm->CopyAllowed(), copies);
        QVERIFY(frm->InputFiltersOn());
        QWebEnginePage *page = frm->View()->page();
        QWidget *surface = frm->View()->focusProxy();
        QVERIFY(surface);

        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString marker = QStringLiteral("nothing of the page");
        clipboard->setText(marker);
        const bool primary = clipboard->supportsSelection();
        if (primary)
            clipboard->setText(marker, QClipboard::Selection);
        else
            qInfo("this platform has no primary selection: checked are the page's selection and the clipboard");

        // A drag across the first line, as a mouse selects.
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(2, 25));
        for (int x = 20; x <= 300; x += 20)
            QTest::mouseMove(surface, QPoint(x, 25));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(300, 25));
        if (copies) {
            QTRY_VERIFY_WITH_TIMEOUT(page->selectedText().startsWith(QStringLiteral("Saved page")), kWait);
            if (primary)
                QTRY_VERIFY_WITH_TIMEOUT(
                    clipboard->text(QClipboard::Selection).startsWith(QStringLiteral("Saved page")), kWait);
        }
        page->triggerAction(QWebEnginePage::SelectAll);
        if (copies)
            QTRY_VERIFY_WITH_TIMEOUT(page->selectedText().contains(QStringLiteral("Saved page text")), kWait);
        // The engine has done what was asked before it answers this.
        QVERIFY(pageText(frm).contains(QStringLiteral("Saved page text")));
        if (!copies) {
            QVERIFY2(page->selectedText().isEmpty(), qPrintable(page->selectedText()));
            QVERIFY(!page->hasSelection());
            if (primary)
                QCOMPARE(clipboard->text(QClipboard::Selection), marker);
        }

        // The keyboard's Copy key, and the engine's own copy and cut.
        KeysThatArrive arrived;
        surface->installEventFilter(&arrived);
        // Keys without a character of their own: QTest's keyClick would ask for one.
        for (Qt::Key key : {Qt::Key_Copy, Qt::Key_Cut})
            QTest::sendKeyEvent(QTest::Click, surface, key, QString(), Qt::NoModifier);
        surface->removeEventFilter(&arrived);
        QCOMPARE(arrived.keys.contains(Qt::Key_Copy), copies);
        QVERIFY(!arrived.keys.contains(Qt::Key_Cut));
        page->triggerAction(QWebEnginePage::Copy);
        page->triggerAction(QWebEnginePage::Cut);
        if (copies) {
            QTRY_VERIFY_WITH_TIMEOUT(clipboard->text().contains(QStringLiteral("Saved page text")), kWait);
        } else {
            QVERIFY(pageText(frm).contains(QStringLiteral("Saved page text")));
            QCOMPARE(clipboard->text(), marker);
            if (primary)
                QCOMPARE(clipboard->text(QClipboard::Selection), marker);
        }
    }

    // With the right to print: the page goes to the printer as PDF and the print is recorded.
    void printing()
    {
        TMhtPreviewFrm *frm = preview(QStringLiteral("HashPs=t,CanPrint=True"));
        QVERIFY(frm);
        QSignalSpy loaded(frm, &TPreviewBaseFrm::Loaded);
        QVERIFY(loaded.wait(kWait));
        QVERIFY(frm->PrintAction()->isVisible());
        QSignalSpy ended(frm, &TMhtPreviewFrm::PrintEnded);
        frm->tbPrintClick();
        QVERIFY(ended.wait(kWait));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(m_printing.calls, 1);
        QVERIFY(m_printing.lastPages >= 1);
        const qint64 key = m_server->idOf(QStringLiteral("file"), QStringLiteral("page.mht"));
        QString log;
        QCOMPARE(client()->GetLogs(QStringLiteral("[Key]%1[/Key]").arg(key), log), answer::Success);
        QCOMPARE(log.split(QStringLiteral("\r\n")).filter(QStringLiteral("*%1*62").arg(key)).size(), 1);
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), 2); // the page and its PDF
        frm->close();
        QTRY_VERIFY(!QFile::exists(copies.first()) && !QFile::exists(copies.last()));
    }
};

int main(int argc, char **argv)
{
    return RunQtTests<MhtPreviewTest>(argc, argv);
}

#include "MhtPreviewTest.moc"
