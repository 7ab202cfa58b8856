// The preview command's windows against the reference server and the office suite: documents
// shown as PDF, the rights of a preview, the print record, and the preview copies.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "platform/OfficeSuite.h"
#include "platform/Printers.h"
#include "preview/AxEdSelectFrm.h"
#include "preview/FileTypeRelation.h"
#include "preview/InputFilter.h"
#include "preview/MailPreviewFrm.h"
#include "preview/MailView.h"
#include "preview/PdfPreviewFrm.h"
#include "preview/PdfPrinting.h"
#include "preview/PreviewCommandFrm.h"
#include "preview/PreviewFolder.h"
#include "preview/PreviewFrmTexts.h"
#include "preview/PreviewParams.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "shell/ORVAClientFrm.h"
#include "shell/PreViewHint.h"
#include "shell/WebModule.h"
#include "tests/preview/FakeAppRegistry.h"
#include "tests/preview/PreviewFakes.h"
#include "tests/shell/Fakes.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"
#include "uikit/UiKit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>

using namespace ov;
using test::FakePrinters;
using test::FakePrinting;
using test::FakePrompts;
using test::ServerProcess;

namespace {

// Long enough for a first start of the office suite; a guard, not a measure.
constexpr int kWait = 180000;

void makePdf(const QString &file, int pages)
{
    QPdfWriter writer(file);
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            writer.newPage();
        QFont font = painter.font();
        font.setPointSize(48);
        painter.setFont(font);
        painter.fillRect(QRect(40, 40, 300, 200), Qt::black);
        painter.drawText(QPoint(60, 320), QStringLiteral("Page %1").arg(i));
    }
}

// Enough dark pixels in the view: a page was drawn, not just the background.
bool showsInk(QWidget *view)
{
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
    return dark > 50;
}

// A window with the frame and title of the window system (whatever the platform draws) and the
// client's icon set on itself.
bool framedWithIcon(const QWidget *w)
{
    const Qt::WindowFlags f = w->windowFlags();
    return w->isWindow() && !(f & Qt::FramelessWindowHint) &&
           (!(f & Qt::CustomizeWindowHint) || (f & Qt::WindowTitleHint)) && w->testAttribute(Qt::WA_SetWindowIcon) &&
           !w->windowIcon().isNull() && w->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey();
}

bool centredOn(const QWidget *w, QPoint centre)
{
    return (w->geometry().center() - centre).manhattanLength() <= 2;
}

} // namespace

class PreviewWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<ServerProcess> m_server;
    QString m_userId;
    int m_id = 0;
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

    qint64 key(const char *name) const { return m_server->idOf(QStringLiteral("file"), QString::fromUtf8(name)); }

    static QList<TPdfPreviewFrm *> openWindows()
    {
        QList<TPdfPreviewFrm *> open;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *frm = qobject_cast<TPdfPreviewFrm *>(w); frm && frm->isVisible())
                open << frm;
        return open;
    }

    // Runs command 13 through the dispatcher; the window it opened, if any.
    TPdfPreviewFrm *run(const QString &cmd)
    {
        const QList<TPdfPreviewFrm *> before = openWindows();
        m_queue.Add({webcmd::Preview, cmd});
        dispatch();
        for (TPdfPreviewFrm *frm : openWindows())
            if (!before.contains(frm))
                return frm;
        return nullptr;
    }
    TPdfPreviewFrm *preview(const char *name, const QString &ctparams)
    {
        return run(QStringLiteral("[filekey]%1[/filekey][filename]%2[/filename][ctparams]%3[/ctparams]")
                       .arg(key(name))
                       .arg(QString::fromUtf8(name), ctparams));
    }

    // Waits for the document to be in the viewer.
    static bool waitLoaded(TPdfPreviewFrm *frm)
    {
        QSignalSpy loaded(frm, &TPreviewBaseFrm::Loaded);
        // Page 1 alone may be there first; the whole document follows.
        if (!frm->Document() || frm->ShowingFirstPageOnly())
            loaded.wait(kWait);
        return frm->Document() && frm->Document()->status() == QPdfDocument::Status::Ready;
    }

    // Runs command 13 for a mail message; its window.
    TMailPreviewFrm *openMail(const char *name, const QString &ctparams)
    {
        // Guarded: a window closed just before may go, and a new one take its address.
        QList<QPointer<TMailPreviewFrm>> before;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<TMailPreviewFrm *>(w))
                before << m;
        m_queue.Add(
            {webcmd::Preview, QStringLiteral("[filekey]%1[/filekey][filename]%2[/filename][ctparams]%3[/ctparams]")
                                  .arg(key(name))
                                  .arg(QString::fromUtf8(name), ctparams)});
        dispatch();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<TMailPreviewFrm *>(w); m && m->isVisible() && !before.contains(m))
                return m;
        return nullptr;
    }

    int printRecords(qint64 fileKey) const
    {
        QString log;
        if (client()->GetLogs(QStringLiteral("[Key]%1[/Key]").arg(fileKey), log) != answer::Success)
            return -1;
        return int(log.split(QStringLiteral("\r\n")).filter(QStringLiteral("*%1*62").arg(fileKey)).size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_files = std::make_unique<QTemporaryDir>();
        const QString pdf = m_files->filePath(QStringLiteral("three pages.pdf"));
        makePdf(pdf, 3);
        // Office documents made here by the office suite from plain sources.
        const QString html = m_files->filePath(QStringLiteral("report.html"));
        test::WriteFileBytes(html, "<html><body><h1>First page</h1><h1 style=\"page-break-before: always\">Second</h1>"
                                   "</body></html>");
        const QString csv = m_files->filePath(QStringLiteral("table.csv"));
        test::WriteFileBytes(csv, "name,amount\nalpha,1\nbeta,2\n");
        const QString docx = m_files->filePath(QStringLiteral("report.docx"));
        const QString xlsx = m_files->filePath(QStringLiteral("table.xlsx"));
        OfficeSuite &office = OfficeSuite::Shared();
        QVERIFY2(office.isInstalled(), "the office suite is needed");
        OfficeSuite::Failure f = office.convert(html, docx, QStringLiteral("MS Word 2007 XML"));
        QVERIFY2(!f.failed(), qPrintable(f.text(false)));
        f = office.convert(csv, xlsx, QStringLiteral("Calc MS Excel 2007 XML"));
        QVERIFY2(!f.failed(), qPrintable(f.text(false)));

        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),  QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                             QStringLiteral("--add-user"), QStringLiteral("bob:secret"), QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs")};
        // A saved mail message whose HTML body asks for a remote picture.
        const QString eml = m_files->filePath(QStringLiteral("minutes.eml"));
        test::WriteFileBytes(eml, "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                                  "Subject: =?UTF-8?B?5pyI5oql?=\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: text/html; charset=utf-8\r\n\r\n"
                                  "<html><body><p>Quarterly numbers</p>"
                                  "<img src=\"http://127.0.0.1:9/track.png\"></body></html>\r\n");
        // A message with two attachments, one of them a script.
        const QString withFiles = m_files->filePath(QStringLiteral("letters.eml"));
        test::WriteFileBytes(withFiles, "From: Alice <alice@example.com>\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                        "--b\r\nContent-Type: text/plain\r\n\r\nSee the notes.\r\n"
                                        "--b\r\nContent-Type: text/plain\r\n"
                                        "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nthe notes\r\n"
                                        "--b\r\nContent-Type: text/plain\r\n"
                                        "Content-Disposition: attachment; filename=\"run.sh\"\r\n\r\n"
                                        "#!/bin/sh\r\nrm -rf ~\r\n--b--\r\n");
        // A drawing no viewer of ours shows.
        const QString dwg = m_files->filePath(QStringLiteral("part.dwg"));
        test::WriteFileBytes(dwg, "AC1032 drawing");
        for (const QString &f : {pdf, docx, xlsx, eml, withFiles, dwg})
            o.args << QStringLiteral("--add-file") << QStringLiteral("alice:Docs:") + f;
        m_server = std::make_unique<ServerProcess>(o);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        TRobotTcpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = m_server->port();
        QString name;
        QCOMPARE(c.Login(QStringLiteral("alice"), QStringLiteral("secret"), EncryptText(QStringLiteral("x"), 3),
                         QStringLiteral("127.0.0.1"), QString::number(c.Port), name, m_userId, m_id),
                 86);
        // What goes by the configuration (the web application's addresses, the open command's
        // client) reaches this server as alice.
        TClientConfigX &config = ClientConfig();
        config.SetServerHost(QStringLiteral("127.0.0.1"));
        config.SetServerPort(m_server->port());
        config.SetUserId(m_id);
        config.SetEncryptUserID(m_userId);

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
        // What the closed viewers handed to deleteLater (Qt's scrollers of their views) goes now;
        // the event loop that would delete it has ended with the tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void init()
    {
        m_printing.calls = 0;
        m_printers.printers.clear();
        m_prompts.shown.clear();
    }

    // The windows of a command come up over the main window, or in the screen's middle while it
    // is hidden, framed and with the client's icon; a preview placed once is placed there again.
    void windowsOpenOverTheirOwner()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::darkBlue);
        // As the main window does at its start.
        QApplication::setWindowIcon(QIcon(pixmap));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen.width() >= 1200 && screen.height() >= 850, "the test's screen is 1280 x 900");
        QWidget main;
        main.setObjectName(TORVAClientFrm::WindowClassName());
        main.setGeometry(360, 210, 900, 690);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QPoint owner = main.frameGeometry().center();
        ClientConfig().SetPreviewRect(TPreviewBaseFrm::NoPreviewRect());

        TPdfPreviewFrm *frm = preview("three pages.pdf", QStringLiteral("HashPs=t"));
        QVERIFY(frm);
        QVERIFY2(
            centredOn(frm, owner),
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frm->x()).arg(frm->y()).arg(frm->width()).arg(frm->height())));
        QCOMPARE(frm->size(), TPreviewBaseFrm::NoPreviewRect().size());
        QVERIFY(framedWithIcon(frm));
        QVERIFY(waitLoaded(frm));
        const QRect placed = frm->geometry();
        frm->close();
        // The next one opens where this one was, however the main window moved.
        main.move(20, 30);
        frm = preview("three pages.pdf", QStringLiteral("HashPs=t"));
        QVERIFY(frm);
        QCOMPARE(frm->geometry(), placed);
        QVERIFY(framedWithIcon(frm));
        frm->close();

        m_hint->hide();
        const QString noViewer =
            QStringLiteral("[filekey]77[/filekey][filename]part.dwg[/filename][ctparams]HashPs=t[/ctparams]");
        m_queue.Add({webcmd::Preview, noViewer});
        dispatch();
        QVERIFY(m_hint->isVisible());
        QVERIFY(centredOn(m_hint.get(), main.frameGeometry().center()));
        QVERIFY(framedWithIcon(m_hint.get()));
        m_hint->hide();
        main.hide();
        m_queue.Add({webcmd::Preview, noViewer});
        dispatch();
        QVERIFY(m_hint->isVisible());
        QVERIFY(centredOn(m_hint.get(), screen.center()));
        m_hint->hide();
    }

    // The mail window prints only with the right to print: the header and the body go to paper
    // through the print seam, and the print is recorded on the server.
    void mailPrinting()
    {
        const qint64 fileKey = key("minutes.eml");
        const int before = printRecords(fileKey);
        QVERIFY(before >= 0);
        TMailPreviewFrm *frm = openMail("minutes.eml", QStringLiteral("HashPs=t,CanPrint=True"));
        QVERIFY(frm);
        QTRY_VERIFY_WITH_TIMEOUT(frm->Body()->toPlainText().contains(QStringLiteral("Quarterly numbers")), kWait);
        QVERIFY(frm->PrintAction());
        QVERIFY(frm->findChild<QToolBar *>(QStringLiteral("ToolBar1"))->isVisible());
        QCOMPARE(frm->PrintAction()->text(), QStringLiteral("Print"));
        QSignalSpy ended(frm, &TMailPreviewFrm::PrintEnded);
        frm->PrintAction()->trigger();
        QVERIFY(ended.count() == 1 || ended.wait(kWait));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(m_printing.calls, 1);
        // (The subject's first glyph may come back from the PDF as its radical's code.)
        QVERIFY2(m_printing.lastText.contains(QStringLiteral("Subject: ")) &&
                     m_printing.lastText.contains(QStringLiteral("报")),
                 qPrintable(m_printing.lastText));
        QVERIFY(m_printing.lastText.contains(QStringLiteral("From: Alice <alice@example.com>")));
        QVERIFY(m_printing.lastText.contains(QStringLiteral("Quarterly numbers")));
        QCOMPARE(printRecords(fileKey), before + 1);
        // The PDF that went to paper goes with the window.
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), 2);
        frm->close();
        for (const QString &copy : copies)
            QVERIFY2(!QFile::exists(copy), qPrintable(copy));

        frm = openMail("minutes.eml", QStringLiteral("HashPs=t"));
        QVERIFY(frm);
        QTRY_VERIFY_WITH_TIMEOUT(frm->Body()->toPlainText().contains(QStringLiteral("Quarterly numbers")), kWait);
        QVERIFY(!frm->PrintAction());
        QVERIFY(!frm->findChild<QToolBar *>(QStringLiteral("ToolBar1")));
        QApplication::setActiveWindow(frm);
        QTest::keyClick(frm->Body()->viewport(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(m_printing.calls, 1);
        QCOMPARE(printRecords(fileKey), before + 1);
        frm->close();
    }

    // A read-only PDF without print right: shown, paged, and nothing leaves it.
    void readOnlyPdf()
    {
        TPdfPreviewFrm *frm = preview("three pages.pdf", QStringLiteral("HashPs=t,CanPrint=False"));
        QVERIFY(frm);
        QPointer<TPdfPreviewFrm> alive(frm);
        QCOMPARE(frm->windowTitle(), QStringLiteral("three pages.pdf"));
        QVERIFY(waitLoaded(frm));
        QCOMPARE(frm->Document()->pageCount(), 3);
        QCOMPARE(frm->CurrentPage(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(showsInk(frm->View()->viewport()), kWait);
        QVERIFY(!m_hint->isVisible());
        frm->NextPage();
        QCOMPARE(frm->CurrentPage(), 2);
        frm->FirstPage();
        QCOMPARE(frm->CurrentPage(), 1);

        // No print action, and Ctrl+P reaches nothing.
        QApplication::setActiveWindow(frm);
        QVERIFY(!frm->PrintAction());
        QTest::keyClick(frm->View()->viewport(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(m_printing.calls, 0);
        // No copy and no save on the tool bar; Ctrl+C leaves the clipboard as it was.
        QVERIFY(frm->InputFiltersOn());
        QVERIFY(!frm->findChild<QWidget *>(QStringLiteral("ToolBar1"))->actions().contains(frm->SaveAction()));
        QVERIFY(!frm->findChild<QWidget *>(QStringLiteral("ToolBar1"))->actions().contains(frm->CopyAction()));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(frm->View()->viewport(), Qt::Key_C, Qt::ControlModifier);
        frm->CopyPageText();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        // The copy lives in the private folder, for the user alone, until the window closes.
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), 1);
        const QFileInfo copy(copies.first());
        QCOMPARE(copy.absolutePath() + QLatin1Char('/'), PreviewFolder::Shared().path());
        QCOMPARE(QFileInfo(copy.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(copy.permissions() & 0x0077, QFileDevice::Permissions());
        frm->close();
        QTRY_VERIFY(alive.isNull());
        QVERIFY(!QFile::exists(copies.first()));
    }

    // "CtrlC=True" lets Ctrl+C copy the page's text out of a read-only document.
    void readOnlyWithCtrlC()
    {
        TPdfPreviewFrm *frm = preview("three pages.pdf", QStringLiteral("HashPs=t,CtrlC=True"));
        QVERIFY(frm && waitLoaded(frm));
        QVERIFY(frm->InputFiltersOn());
        QApplication::setActiveWindow(frm);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(frm->View()->viewport(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY2(QGuiApplication::clipboard()->text().contains(QStringLiteral("Page 1")),
                 qPrintable(QGuiApplication::clipboard()->text()));
        // Other keys with Ctrl stay swallowed: no save.
        QTest::keyClick(frm->View()->viewport(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        frm->close();
        SetCtrlCAllowed(false);
    }

    // Word and Excel documents are made into PDF by the office suite and shown the same way.
    void officeDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("files"); // a text document of several pages shows page 1 first
        QTest::newRow("docx") << QStringLiteral("report.docx") << 2 << 3;
        QTest::newRow("xlsx") << QStringLiteral("table.xlsx") << 1 << 2;
    }
    void officeDocuments()
    {
        QFETCH(QString, name);
        QFETCH(int, pages);
        QFETCH(int, files);
        TPdfPreviewFrm *frm = preview(name.toUtf8().constData(), QStringLiteral("HashPs=t"));
        QVERIFY(frm);
        // The window is there before the document: with its name and what is under way.
        QVERIFY(frm->isVisible());
        QVERIFY(frm->ShowingProgress());
        QCOMPARE(frm->findChild<QLabel *>(QStringLiteral("lbProgressName"))->text(), name);
        QVERIFY(!frm->ProgressText().isEmpty());
        QVERIFY2(waitLoaded(frm), qPrintable(m_hint->Text()));
        QVERIFY(!frm->ShowingProgress());
        QCOMPARE(frm->Document()->pageCount(), pages);
        QTRY_VERIFY_WITH_TIMEOUT(showsInk(frm->View()->viewport()), kWait);
        QVERIFY(!frm->ShowingFirstPageOnly());
        // The download and the PDFs made of it go with the window.
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), files);
        frm->close();
        for (const QString &copy : copies)
            QVERIFY2(!QFile::exists(copy), qPrintable(copy));
    }

    // Page 1 alone is shown while the rest is made: the tool bar says more pages come and nothing
    // prints the part; the whole document then takes its place.
    void firstPageThenTheWhole()
    {
        const QString one = m_files->filePath(QStringLiteral("page one.pdf"));
        makePdf(one, 1);
        TPdfPreviewFrm frm(TPdfPreviewServices{&m_printing, &m_printers, &m_prompts, nullptr});
        frm.ApplyParams(ParsePreviewParams(QStringLiteral("HashPs=t,CanPrint=True,Readonly=False")));
        frm.ApplyRights();
        frm.setWindowTitle(QStringLiteral("three pages.pdf"));
        frm.show();
        QVERIFY(frm.ShowingProgress());
        QVERIFY(frm.LoadFirstPage(one));
        QVERIFY(frm.ShowingFirstPageOnly());
        QVERIFY(!frm.ShowingProgress());
        QVERIFY(!frm.PrintAction()->isEnabled());
        frm.tbPrintClick();
        QCOMPARE(m_printing.calls, 0);
        bool saysMore = false;
        for (const QLabel *label : frm.findChildren<QLabel *>())
            saysMore |= label->text() == Tr(previewfrmtext::MorePages, frm.FHS_Language);
        QVERIFY(saysMore);
        // Only once: a second first page is not taken.
        QVERIFY(!frm.LoadFirstPage(one));

        QSignalSpy loaded(&frm, &TPreviewBaseFrm::Loaded);
        frm.LoadFile(0, m_files->filePath(QStringLiteral("three pages.pdf")));
        QCOMPARE(loaded.size(), 1);
        QVERIFY(loaded.first().first().toBool());
        QVERIFY(!frm.ShowingFirstPageOnly());
        QCOMPARE(frm.Document()->pageCount(), 3);
        QVERIFY(frm.PrintAction()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(showsInk(frm.View()->viewport()), kWait);
    }

    // A print with the right goes through the print seam and is recorded on the server; a
    // virtual printer stops a read-only document.
    void printing()
    {
        const qint64 fileKey = key("three pages.pdf");
        const int before = printRecords(fileKey);
        QVERIFY(before >= 0);
        TPdfPreviewFrm *frm = preview("three pages.pdf", QStringLiteral("HashPs=t,CanPrint=True,Readonly=False"));
        QVERIFY(frm && waitLoaded(frm));
        QVERIFY(frm->PrintAction());
        QVERIFY(!frm->InputFiltersOn());
        QSignalSpy ended(frm, &TPdfPreviewFrm::PrintEnded);
        frm->PrintAction()->trigger();
        QVERIFY(ended.count() == 1 || ended.wait(kWait));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(m_printing.calls, 1);
        QCOMPARE(m_printing.lastPages, 3);
        QVERIFY(m_printing.lastWithDialog); // an editable document may choose its printer
        QCOMPARE(printRecords(fileKey), before + 1);
        // Editable: its text can be copied.
        QGuiApplication::clipboard()->clear();
        frm->CopyAction()->trigger();
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("Page 1")));
        // The next preview opens where this one was.
        const QRect place(10, 20, 800, 680);
        frm->setGeometry(place);
        frm->close();
        QCOMPARE(ClientConfig().PreviewRect(), place);

        m_printers.printers = {
            {QStringLiteral("PDF"), QStringLiteral("cups-pdf:/"), QStringLiteral("Generic CUPS-PDF")}};
        frm = preview("three pages.pdf", QStringLiteral("HashPs=t,CanPrint=True"));
        QVERIFY(frm && waitLoaded(frm));
        QCOMPARE(frm->geometry().topLeft(), place.topLeft()); // its size cut to the screen
        QSignalSpy refused(frm, &TPdfPreviewFrm::PrintEnded);
        frm->PrintAction()->trigger();
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toBool(), false);
        QCOMPARE(m_printing.calls, 1);
        QCOMPARE(m_prompts.shown.size(), 1);
        QVERIFY(m_prompts.shown.first().contains(QStringLiteral("virtual printer")));
        QCOMPARE(printRecords(fileKey), before + 1);
        frm->close();
    }

    // Closing the window while the copy is still on its way stops the work and leaves no file.
    void closeWhileWorking()
    {
        const QString folder = PreviewFolder::Shared().path();
        TPdfPreviewFrm *frm = preview("report.docx", QStringLiteral("HashPs=t"));
        QVERIFY(frm);
        QVERIFY(frm->Busy());
        QVERIFY(m_hint->isVisible());
        frm->close();
        QVERIFY(!m_hint->isVisible());
        // The worker removes what it made once it sees the stop.
        QTRY_VERIFY2_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files).isEmpty(),
                                  qPrintable(QDir(folder).entryList(QDir::Files).join(QLatin1Char(' '))), kWait);
    }

    // Types without a viewer here are named in the hint window; no window opens.
    void typesWithoutViewer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        QTest::newRow("drawing") << QStringLiteral("part.dwg") << QStringLiteral("\".dwg\"");
        QTest::newRow("project") << QStringLiteral("plan.mpp") << QStringLiteral("\".mpp\"");
        QTest::newRow("numbered part") << QStringLiteral("part.prt.12") << QStringLiteral("\".12\"");
    }
    void typesWithoutViewer()
    {
        QFETCH(QString, name);
        QFETCH(QString, said);
        const int windows = m_module->WindowCount();
        m_queue.Add(
            {webcmd::Preview,
             QStringLiteral("[filekey]77[/filekey][filename]%1[/filename][ctparams]HashPs=t[/ctparams]").arg(name)});
        dispatch();
        QCOMPARE(m_module->WindowCount(), windows);
        QVERIFY2(m_hint->Text().contains(said), qPrintable(m_hint->Text()));
        QCOMPARE(m_hint->PictureNum(), 1);
    }

    // A mail message opens in the mail window: its header and body, nothing from outside it, and
    // its copy goes with the window.
    void mailMessage()
    {
        const int windows = m_module->WindowCount();
        m_queue.Add({webcmd::Preview, QStringLiteral("[filekey]%1[/filekey][filename]minutes.eml[/filename]"
                                                     "[ctparams]HashPs=t[/ctparams]")
                                          .arg(key("minutes.eml"))});
        dispatch();
        QCOMPARE(m_module->WindowCount(), windows + 1);
        TMailPreviewFrm *frm = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<TMailPreviewFrm *>(w); m && m->isVisible())
                frm = m;
        QVERIFY(frm);
        QPointer<TMailPreviewFrm> alive(frm);
        QVERIFY(frm->MailView());
        QTRY_VERIFY_WITH_TIMEOUT(frm->Body()->toPlainText().contains(QStringLiteral("Quarterly numbers")), kWait);
        QVERIFY(frm->InputFiltersOn());
        QVERIFY(frm->Body()
                    ->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://127.0.0.1:9/track.png")))
                    .toByteArray()
                    .isEmpty());
        const QStringList copies = frm->Copies();
        QCOMPARE(copies.size(), 1);
        frm->close();
        QTRY_VERIFY(alive.isNull());
        QVERIFY(!QFile::exists(copies.first()));
    }

    // A download the server refuses: its text in the hint window with the error image.
    void failedDownload()
    {
        TPdfPreviewFrm *frm = run(QStringLiteral("[filekey]999999[/filekey][filename]gone.pdf[/filename]"
                                                 "[ctparams]HashPs=t[/ctparams]"));
        QVERIFY(frm);
        QSignalSpy loaded(frm, &TPreviewBaseFrm::Loaded);
        QVERIFY(loaded.wait(kWait));
        QCOMPARE(loaded.first().first().toBool(), false);
        QCOMPARE(m_hint->PictureNum(), 1);
        QVERIFY(!m_hint->Text().isEmpty());
        QVERIFY(!frm->Document());
        // The window says it too, in place of the document.
        QVERIFY(frm->ShowingProgress());
        QCOMPARE(frm->ProgressText(), m_hint->Text());
        frm->close();
    }

    // No viewer of ours: the desktop's application only for a document the user may save and
    // print; otherwise the web application's preview page is offered.
    void typesForTheDesktop()
    {
        test::FakeAppRegistry registry;
        registry.localApps = {{QStringLiteral("dwg"), QStringLiteral("cad.desktop")}};
        test::FakeShellOpen shell;
        TWebCommand queue;
        TWebModule module(ClientConfig(), nullptr, m_hint.get(), queue);
        TPreviewCommandServices services;
        services.registry = &registry;
        services.shell = &shell;
        const std::function<int()> planning = RegisterPreviewCommand(module, m_hint.get(), services);
        const qint64 dwg = key("part.dwg");
        const auto preview = [&](const QString &ctparams) {
            m_hint->ShowHint(QString(), 0);
            queue.Add({webcmd::Preview,
                       QStringLiteral("[filekey]%1[/filekey][filename]part.dwg[/filename][ctparams]%2[/ctparams]")
                           .arg(dwg)
                           .arg(ctparams)});
            module.DoWebMessage();
            QVERIFY(QTest::qWaitFor([&] { return planning() == 0; }, 30000));
        };

        for (const QString &ctparams : {QStringLiteral("HashPs=t,CanPrint=True"), QStringLiteral("Readonly=False")}) {
            preview(ctparams);
            QVERIFY2(m_hint->Text().contains(QStringLiteral("\".dwg\"")), qPrintable(m_hint->Text()));
            QVERIFY(m_hint->ActionButton()->isVisible());
            m_hint->ActionButton()->click();
            QCOMPARE(shell.urls.size(), 1);
            const QString url = shell.urls.takeFirst();
            QVERIFY2(url.contains(QStringLiteral("/previewopen?st=c&extopr=core&filekey=%1&uid=").arg(dwg)),
                     qPrintable(url));
            QVERIFY(url.endsWith(QStringLiteral("&c=2")));
        }
        // Without a browser the address is there to copy.
        shell.browser = false;
        preview(QStringLiteral("HashPs=t"));
        m_hint->ActionButton()->click();
        QVERIFY(m_hint->Text().contains(QStringLiteral("/previewopen?")));
        QVERIFY(!m_hint->ActionButton()->isVisible());
        QVERIFY(shell.files.isEmpty());

        preview(QStringLiteral("HashPs=t,Readonly=False,CanPrint=True"));
        QTRY_COMPARE_WITH_TIMEOUT(shell.files.size(), 1, kWait);
        QCOMPARE(test::ReadFileBytes(shell.files.first()), QByteArray("AC1032 drawing"));
        const QFileDevice::Permissions others =
            QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(shell.files.first()).permissions() & others, QFileDevice::Permissions());
    }

    // A mail attachment opens once the server grants the download right; a script never does.
    void mailAttachments()
    {
        test::FakeShellOpen shell;
        const auto open = [&]() -> TMailPreviewFrm * {
            m_queue.Add(
                {webcmd::Preview,
                 QStringLiteral("[filekey]%1[/filekey][filename]letters.eml[/filename][ctparams]HashPs=t[/ctparams]")
                     .arg(key("letters.eml"))});
            dispatch();
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *m = qobject_cast<TMailPreviewFrm *>(w); m && m->isVisible() && m->Shell != &shell) {
                    m->Shell = &shell;
                    m->Prompts = &m_prompts;
                    return m;
                }
            return nullptr;
        };
        TMailPreviewFrm *frm = open();
        QVERIFY(frm);
        QTRY_COMPARE_WITH_TIMEOUT(frm->MailView()->AttachmentLinks().size(), 2, kWait);
        QSignalSpy done(frm, &TMailPreviewFrm::attachmentDone);
        frm->OpenAttachment(0);
        frm->OpenAttachment(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, kWait);
        QCOMPARE(shell.files.size(), 1);
        QCOMPARE(QFileInfo(shell.files.first()).fileName(), QStringLiteral("notes.txt"));
        QCOMPARE(test::ReadFileBytes(shell.files.first()), QByteArray("the notes"));
        QVERIFY(done.at(1).at(0).toString().isEmpty());
        QVERIFY(m_prompts.shown.last().contains(QStringLiteral("run.sh")));
        frm->close();

        // A session of someone the server gives no rights on the file, while the numeric user id
        // is still the owner's: the session decides, and nothing is saved.
        TRobotTcpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = m_server->port();
        QString name, bobSession;
        int bob = 0;
        QCOMPARE(c.Login(QStringLiteral("bob"), QStringLiteral("secret"), EncryptText(QStringLiteral("x"), 3),
                         QStringLiteral("127.0.0.1"), QString::number(c.Port), name, bobSession, bob),
                 86);
        ClientConfig().SetEncryptUserID(bobSession);
        QFile::remove(shell.files.first());
        shell.files.clear();
        frm = open();
        QVERIFY(frm);
        QTRY_COMPARE_WITH_TIMEOUT(frm->MailView()->AttachmentLinks().size(), 2, kWait);
        QSignalSpy refused(frm, &TMailPreviewFrm::attachmentDone);
        frm->OpenAttachment(0);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWait);
        ClientConfig().SetEncryptUserID(m_userId);
        QCOMPARE(m_prompts.shown.last(), QStringLiteral("There is no file download permissions!"));
        QVERIFY(shell.files.isEmpty());
        QVERIFY(!QFile::exists(IncludeTrailingSeparator(GetTempFolder()) + QStringLiteral("notes.txt")));
        frm->close();
    }

    // Two drawing viewers: the user is asked once; a choice to keep decides the next time.
    void viewerSelection()
    {
        test::FakeAppRegistry registry;
        registry.autoVueInstall.installed = true;
        registry.eDrawings = true;
        QTemporaryDir dir;
        TWebCommand queue;
        TWebModule module(ClientConfig(), nullptr, m_hint.get(), queue);
        TPreviewCommandServices services;
        services.registry = &registry;
        services.relationsFile = dir.filePath(QStringLiteral("FileTypeRelation.txt"));
        const std::function<int()> planning = RegisterPreviewCommand(module, m_hint.get(), services);
        const QString cmd = QStringLiteral("[filekey]5[/filekey][filename]part.dwg[/filename][ctparams][/ctparams]");
        m_hint->ShowHint(QString(), 0);

        queue.Add({webcmd::Preview, cmd});
        module.DoWebMessage();
        QVERIFY(QTest::qWaitFor([&] { return planning() == 0; }, 30000));
        TAxEdSelectFrm *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<TAxEdSelectFrm *>(w); d && d->isVisible())
                dialog = d;
        QVERIFY(dialog);
        QVERIFY(m_hint->Text().isEmpty());
        QVERIFY(dialog->rbAutoVue->isChecked());
        QVERIFY(!dialog->rbEDrawings->isHidden());
        QVERIFY(dialog->rbCaxa->isHidden());
        dialog->rbEDrawings->setChecked(true);
        dialog->cbAlways->setChecked(true);
        dialog->btNext->click();
        QVERIFY(m_hint->Text().contains(QStringLiteral("\".dwg\"")));
        QCOMPARE(TFileTypeRelation(services.relationsFile).Lookup(QStringLiteral("dwg")), int(VS_EDRAWINGS));

        m_hint->ShowHint(QString(), 0);
        queue.Add({webcmd::Preview, cmd});
        module.DoWebMessage();
        QVERIFY(QTest::qWaitFor([&] { return planning() == 0; }, 30000));
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<TAxEdSelectFrm *>(w) && w->isVisible()));
        QVERIFY(m_hint->Text().contains(QStringLiteral("\".dwg\"")));
    }

    // What a process that ended left in its folder goes; a living process's folder stays.
    void leftoversOfEndedProcesses()
    {
        QTemporaryDir root;
        const QString stale = root.filePath(QStringLiteral("ovpreview-stale"));
        QVERIFY(QDir().mkpath(stale));
        test::WriteFileBytes(stale + QStringLiteral("/copy.pdf"), "x");
        PreviewFolder living(root.path());
        QVERIFY(!living.path().isEmpty());
        QVERIFY(!QFileInfo::exists(stale));
        test::WriteFileBytes(living.path() + QStringLiteral("copy.pdf"), "x");
        QCOMPARE(PreviewFolder::RemoveLeftovers(root.path()), 0);
        QVERIFY(QFileInfo::exists(living.path() + QStringLiteral("copy.pdf")));
    }
};

int main(int argc, char **argv)
{
    return RunQtTests<PreviewWindowTest>(argc, argv);
}

#include "PreviewWindowTest.moc"
