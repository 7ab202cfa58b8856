// An office document edited in place through the office program's bridge, against the reference
// server: the edit command opens the control window, the document opens in a headless office
// instance of its own, the test types in it as the user would, and "Save and upload" brings the
// change to the server as the file's new version. Also: the user closing the document there,
// cancelling, and the fallback when no bridge can be made.
#include "editing/CheckoutRecords.h"
#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/EditingCommands.h"
#include "editing/HintFrmXe.h"
#include "editing/OfficeEdit.h"
#include "editing/OfficeFileEditFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/OfficeSuite.h"
#include "protocol/RobotTcpClient.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <csignal>

using namespace ov;
using namespace ov::test;

namespace {

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

std::unique_ptr<OfficeEditSession> headlessSession()
{
    return std::make_unique<OfficeEditSession>(OfficeEditSession::Options{{}, false});
}

} // namespace

class OfficeEditingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void saveAndUploadSendsWhatTheUserTyped();
    void userClosesTheDocumentThenCancels();
    void fallbackWithoutBridgeSaysWhy();
    void theEditJobWithoutAWindow();

private:
    // The edit command as the web application sends it; the window it opens, set to a headless
    // office instance before its download comes back.
    TOfficeFileEditFrm *edit(const QString &name)
    {
        m_module->Receive(TWebCmd{
            webcmd::Edit, QStringLiteral("[filekey]%1[/filekey][filename]%2[/filename]").arg(key(name)).arg(name)});
        m_module->DoWebMessage();
        TOfficeFileEditFrm *frm = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<TOfficeFileEditFrm *>(w); f && f->isVisible() && !f->Editing())
                frm = f;
        if (frm) {
            frm->NewOfficeSession = headlessSession;
            frm->OpenInOffice = [this](const QString &) {
                ++m_fallbacks;
                return false;
            };
        }
        return frm;
    }
    qint64 key(const QString &name) const { return m_server->idOf(QStringLiteral("file"), name); }
    // Acts in an office instance as its user (tests/office/OfficeUser.py).
    bool actAsUser(OfficeEditSession &office, const QString &path, const QStringList &action)
    {
        QProcess user;
        user.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral(OV_OFFICE_USER_SCRIPT), office.pipeName(), path} + action);
        return user.waitForFinished(120000) && user.exitStatus() == QProcess::NormalExit && user.exitCode() == 0;
    }
    // Acts in the window's office instance as its user.
    bool actAsUser(TOfficeFileEditFrm *frm, const QStringList &action)
    {
        QProcess user;
        user.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(OV_OFFICE_USER_SCRIPT), frm->OfficeSession()->pipeName(), frm->FEditFileName} +
                action);
        return user.waitForFinished(120000) && user.exitStatus() == QProcess::NormalExit && user.exitCode() == 0;
    }
    // The text of the server's newest version of the file.
    QString serverText(const QString &name)
    {
        const QString copy = m_work.filePath(QStringLiteral("server-") + name);
        QFile::remove(copy);
        if (TRobotTcpClient::FromConfig()->DownloadFile(copy, QString(), key(name)) != 10)
            return QStringLiteral("(no download)");
        const QString text = copy + QStringLiteral(".txt");
        QFile::remove(text);
        const OfficeSuite::Failure f = m_office.convert(copy, text, QStringLiteral("Text"));
        if (f.failed())
            return f.text(false);
        return QString::fromUtf8(ReadFileBytes(text));
    }

    QTemporaryDir m_seed;
    QTemporaryDir m_work;
    std::unique_ptr<ServerProcess> m_server;
    OfficeSuite m_office;
    FakeClipboard m_clipboard;
    RecordedMessages m_messages;
    TWebCommand m_queue;
    FakeShellOpen m_opener;
    RecordingPrompts m_prompts;
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<TWebModule> m_module;
    int m_fallbacks = 0;
};

void OfficeEditingTest::initTestCase()
{
    QVERIFY2(m_office.isInstalled(), "LibreOffice is not installed (scripts/install-deps)");
    // A real word-processing document, made by the office program from a page.
    const QString html = m_seed.filePath(QStringLiteral("letter.html"));
    WriteFileBytes(html, "<html><body><p>Dear team</p></body></html>");
    const QString docx = m_seed.filePath(QStringLiteral("letter.docx"));
    const OfficeSuite::Failure made = m_office.convert(html, docx, QStringLiteral("MS Word 2007 XML"));
    QVERIFY2(!made.failed(), qPrintable(made.text(false)));

    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--add-file"), QStringLiteral("Team:Letters:") + docx};
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    m_owner = std::make_unique<QWidget>();
    m_module = std::make_unique<TWebModule>(ClientConfig(), &m_clipboard, &m_messages, m_queue);
    RegisterEditingCommands(*m_module, m_owner.get(), HSL_ENG, m_opener, &m_prompts);
    QVERIFY(serverText(QStringLiteral("letter.docx")).contains(QStringLiteral("Dear team")));
}

void OfficeEditingTest::cleanupTestCase()
{
    m_module.reset();
    m_owner.reset();
    m_server.reset();
}

void OfficeEditingTest::saveAndUploadSendsWhatTheUserTyped()
{
    QPointer<TOfficeFileEditFrm> frm(edit(QStringLiteral("letter.docx")));
    QVERIFY(frm);
    WaitUntil([&] { return frm->Editing() || !frm->isVisible(); });
    QVERIFY2(frm->Controlled(), qPrintable(frm->lbState->text()));
    QCOMPARE(m_fallbacks, 0);
    QVERIFY(frm->lbState->text().startsWith(Tr(edituitext::ControlledInOffice, HSL_ENG)));
    const qint64 pid = frm->OfficeSession()->processId();
    QVERIFY(processExists(pid));
    QVERIFY(!TCheckoutRecords().CheckoutPath(key(QStringLiteral("letter.docx"))).isEmpty());

    // The user types; the window learns it from its polls.
    QVERIFY(actAsUser(frm, {QStringLiteral("type"), QStringLiteral(" 用户加的 typed by the user")}));
    WaitUntil([&] { return frm->ModifiedInOffice(); });
    QVERIFY(frm->lbState->text().contains(Tr(edituitext::StateModified, HSL_ENG)));

    // Print preview toggles through the office program; print goes there too.
    QSignalSpy commands(frm.data(), &TOfficeFileEditFrm::OfficeCommandDone);
    frm->spbPrintPreview->click();
    WaitUntil([&] { return commands.count() == 1; });
    QVERIFY(commands[0][0].toBool());
    QCOMPARE(frm->spbPrintPreview->text(), QStringLiteral("Cancel preview"));
    frm->spbPrintPreview->click();
    WaitUntil([&] { return commands.count() == 2; });
    QCOMPARE(frm->spbPrintPreview->text(), frm->WLS_PrintPreview);
    frm->FSelectPrinter = false;
    frm->spbPrint->click();
    WaitUntil([&] { return commands.count() == 3; });
    QVERIFY(commands[2][0].toBool());
    // Both are recorded on the server for the file.
    const QString file = QString::number(key(QStringLiteral("letter.docx")));
    WaitUntil([&] {
        QString log;
        TRobotTcpClient::FromConfig()->GetLogs(QStringLiteral("[Key]%1[/Key]").arg(file), log);
        return log.contains(QStringLiteral("*print*") + file + QStringLiteral("*62")) &&
               log.contains(QStringLiteral("*print-preview*") + file + QStringLiteral("*63"));
    });
    QVERIFY(frm->spbFind->isEnabled()); // a word-processing document
    frm->spbFind->click();
    WaitUntil([&] { return commands.count() == 4; });
    QVERIFY(commands[3][0].toBool());

    // Saved through the bridge, uploaded, the document closed and the window gone.
    const int before = int(m_prompts.shown.size());
    frm->spbSave->click();
    WaitUntil([&] { return frm.isNull(); });
    QCOMPARE(int(m_prompts.shown.size()), before + 1); // no question: the document is saved first
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::UpladeOver, HSL_ENG));
    WaitUntil([&] { return !processExists(pid); });
    QVERIFY(serverText(QStringLiteral("letter.docx")).contains(QStringLiteral("Dear team 用户加的 typed by the user")));
    QVERIFY(TCheckoutRecords().CheckoutPath(key(QStringLiteral("letter.docx"))).isEmpty());
}

void OfficeEditingTest::userClosesTheDocumentThenCancels()
{
    const QString before = serverText(QStringLiteral("letter.docx"));
    QPointer<TOfficeFileEditFrm> frm(edit(QStringLiteral("letter.docx")));
    QVERIFY(frm);
    WaitUntil([&] { return frm->Editing() || !frm->isVisible(); });
    QVERIFY(frm->Controlled());
    const QString copy = frm->FEditFileName;
    const qint64 pid = frm->OfficeSession()->processId();

    // Typed, then closed in the office window without saving: the window learns it and turns its
    // office buttons off.
    QVERIFY(actAsUser(frm, {QStringLiteral("type"), QStringLiteral(" never saved")}));
    QVERIFY(actAsUser(frm, {QStringLiteral("close")}));
    WaitUntil([&] { return frm->ClosedInOffice(); });
    QVERIFY(frm->lbState->text().contains(Tr(edituitext::StateClosed, HSL_ENG)));
    QVERIFY(!frm->spbPrint->isEnabled() && !frm->spbPrintPreview->isEnabled());

    // Nothing was saved there: the upload asks first, and "no" sends nothing.
    m_prompts.answer = false;
    frm->spbSave->click();
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::UploadUnsaved, HSL_ENG));
    QVERIFY(frm->Editing() && !frm->Working());

    // Cancel: the copy goes, the instance goes, the server keeps its version.
    m_prompts.answer = true;
    frm->spbCancel->click();
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::CancelEdit, HSL_ENG));
    WaitUntil([&] { return frm.isNull(); });
    QVERIFY(!QFile::exists(copy));
    WaitUntil([&] { return !processExists(pid); });
    QCOMPARE(serverText(QStringLiteral("letter.docx")), before);

    // The check-out was given up: a new edit, cancelled while the document is open, closes it
    // unsaved.
    frm = edit(QStringLiteral("letter.docx"));
    QVERIFY(frm);
    WaitUntil([&] { return frm->Editing() || !frm->isVisible(); });
    QVERIFY2(frm->Controlled(), qPrintable(frm->lbState->text()));
    const qint64 second = frm->OfficeSession()->processId();
    QVERIFY(actAsUser(frm, {QStringLiteral("type"), QStringLiteral(" dropped")}));
    frm->close(); // the frame's close asks the same question
    QCOMPARE(m_prompts.lastText(), Tr(edituitext::CancelEdit, HSL_ENG));
    WaitUntil([&] { return frm.isNull(); });
    WaitUntil([&] { return !processExists(second); });
    QCOMPARE(serverText(QStringLiteral("letter.docx")), before);

    // Cancelled while the office program still starts: the opening stops, nothing stays open.
    frm = edit(QStringLiteral("letter.docx"));
    QVERIFY(frm);
    WaitUntil([&] { return frm->OfficeWorking(); });
    QVERIFY(!frm->Editing());
    QCOMPARE(frm->lbState->text(), Tr(edituitext::OpeningInOffice, HSL_ENG));
    frm->spbCancel->click();
    WaitUntil([&] { return frm.isNull(); });
    QCOMPARE(m_fallbacks, 0);
    QPointer<TOfficeFileEditFrm> again(edit(QStringLiteral("letter.docx")));
    QVERIFY(again);
    WaitUntil([&] { return again->Editing() || !again->isVisible(); });
    QVERIFY2(again->Controlled(), qPrintable(again->lbState->text()));
    again->spbCancel->click();
    WaitUntil([&] { return again.isNull(); });
}

// No bridge (here: no office program where the session looks): the window falls back to the
// file's time and the lock file and says why, in the window's language; when no office program
// can be started at all, the edit ends with the reason and the check-out is given up.
void OfficeEditingTest::fallbackWithoutBridgeSaysWhy()
{
    const QString reason = Tr(edituitext::NoControlReason, HSL_CN) + Tr(edittext::OfficeNotInstalled, HSL_CN);
    for (bool started : {true, false}) {
        QPointer<TOfficeFileEditFrm> frm(new TOfficeFileEditFrm(HSL_CN, m_prompts));
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->NewOfficeSession = [this] {
            return std::make_unique<OfficeEditSession>(
                OfficeEditSession::Options{m_work.filePath(QStringLiteral("no office")), false});
        };
        QStringList opened;
        // A program is there for the type, and starts (or not).
        frm->CanOpenInOffice = [](const QString &) { return true; };
        frm->OpenInOffice = [&](const QString &path) {
            opened << path;
            return started;
        };
        frm->show();
        frm->Edit(QStringLiteral("letter.docx"), QStringLiteral("docx"), key(QStringLiteral("letter.docx")));
        WaitUntil([&] { return frm.isNull() || frm->Editing(); });
        QCOMPARE(opened.size(), 1);
        m_prompts.answer = true;
        if (!started) {
            QCOMPARE(m_prompts.lastText(), Tr(edituitext::NoOffice, HSL_CN) + QLatin1Char('\n') + reason);
            WaitUntil([&] { return frm.isNull(); });
            // The copy is gone, and so is its record.
            QVERIFY(TCheckoutRecords().CheckoutPath(key(QStringLiteral("letter.docx"))).isEmpty());
            continue;
        }
        QVERIFY(!frm->Controlled());
        const QString state = frm->lbState->text();
        QVERIFY(state.startsWith(Tr(edituitext::OpenedInOffice, HSL_CN)));
        QVERIFY(state.contains(reason));
        QVERIFY(!frm->spbPrint->isEnabled());
        frm->spbCancel->click();
        WaitUntil([&] { return frm.isNull(); });
    }
    // Nothing could open it at all: nothing is fetched, no record is left, the check-out is given up.
    {
        QPointer<TOfficeFileEditFrm> frm(new TOfficeFileEditFrm(HSL_ENG, m_prompts));
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->NewOfficeSession = [this] {
            return std::make_unique<OfficeEditSession>(
                OfficeEditSession::Options{m_work.filePath(QStringLiteral("no office")), false});
        };
        bool opened = false;
        frm->OpenInOffice = [&](const QString &) { return opened = true; };
        frm->CanOpenInOffice = [](const QString &) { return false; };
        frm->show();
        frm->Edit(QStringLiteral("letter.docx"), QStringLiteral("docx"), key(QStringLiteral("letter.docx")));
        WaitUntil([&] { return frm.isNull(); });
        QVERIFY(!opened);
        QVERIFY(m_prompts.lastText().startsWith(Tr(edituitext::NoOffice, HSL_ENG)));
        QVERIFY(TCheckoutRecords().CheckoutPath(key(QStringLiteral("letter.docx"))).isEmpty());
    }
    // Given up each time: the file can be edited again.
    QPointer<TOfficeFileEditFrm> again(edit(QStringLiteral("letter.docx")));
    QVERIFY(again);
    WaitUntil([&] { return again->Editing() || !again->isVisible(); });
    QVERIFY(again->Controlled());
    again->spbCancel->click();
    WaitUntil([&] { return again.isNull(); });
}

int main(int argc, char **argv)
{
    return RunQtTests<OfficeEditingTest>(argc, argv);
}

// The edit job as ovc drives it, without a window: checked out, edited in place, saved and closed
// there by the user, uploaded; another file's working copy keeps its record.
void OfficeEditingTest::theEditJobWithoutAWindow()
{
    const std::int64_t file = key(QStringLiteral("letter.docx"));
    TCheckoutRecords records;
    const QString otherCopy = m_seed.filePath(QStringLiteral("other/plan.docx"));
    QVERIFY(records.RecordCheckout(otherCopy, 424242));

    auto session = std::make_shared<TEditSession>(file, HSL_ENG);
    TOfficeEdit job(session);
    job.NewOfficeSession = headlessSession;
    job.OpenInOffice = [this](const QString &) {
        ++m_fallbacks;
        return false;
    };
    job.Name(QStringLiteral("letter.docx"), QStringLiteral("docx"));
    QVERIFY(job.CanEdit());
    QVERIFY2(job.Fetch(true), qPrintable(session->MessageText()));
    QCOMPARE(records.CheckoutPath(file), job.WorkingCopy());
    QString reason;
    QVERIFY2(job.OpenControlled(QStringLiteral("letter.docx"), nullptr, reason), qPrintable(reason));
    const qint64 pid = job.Office()->processId();

    TOfficeEdit::State state;
    QVERIFY(job.Poll(state));
    QVERIFY(!state.closed && !state.saved);
    QVERIFY(actAsUser(*job.Office(), job.WorkingCopy(), {QStringLiteral("type"), QStringLiteral(" from the job")}));
    QVERIFY(actAsUser(*job.Office(), job.WorkingCopy(), {QStringLiteral("save")}));
    QVERIFY(actAsUser(*job.Office(), job.WorkingCopy(), {QStringLiteral("close")}));
    WaitUntil([&] { return job.Poll(state) && state.closed; });
    QVERIFY(state.saved);

    const QString copy = job.WorkingCopy();
    TOfficeEdit::Failure stored;
    QVERIFY2(job.Upload(stored), qPrintable(session->MessageText()));
    QVERIFY(!stored.failed());
    QVERIFY(serverText(QStringLiteral("letter.docx")).contains(QStringLiteral("from the job")));
    QVERIFY(!QFile::exists(copy));
    QVERIFY(records.CheckoutPath(file).isEmpty());
    QCOMPARE(records.CheckoutPath(424242), otherCopy);
    QCOMPARE(m_fallbacks, 0);
    // The instance ended with the upload.
    WaitUntil([&] { return !processExists(pid); });
    QVERIFY(records.EraseCheckoutRecord(424242));
}

#include "OfficeEditingTest.moc"
