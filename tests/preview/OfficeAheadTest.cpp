// The office instance that previews start ahead after a login: only where the preview command is
// registered and an office program is installed, and gone with the client.
#include "platform/OfficeSuite.h"
#include "preview/PreviewCommandFrm.h"
#include "shell/PreViewHint.h"
#include "shell/WebModule.h"
#include "tests/support/QtTestMain.h"

#include <QTemporaryDir>

#include <csignal>
#include <memory>

using namespace ov;

namespace {

// A guard against hangs only: a first start with a fresh profile.
constexpr int kWait = 180000;

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class OfficeAheadTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    TWebCommand m_queue;

private Q_SLOTS:
    void startsAfterLoginWithPreviewsAndAnOffice()
    {
        TPreViewHint hint(HSL_ENG);
        auto office = std::make_unique<OfficeSuite>();
        QVERIFY2(office->isInstalled(), "the office suite is needed");
        OfficeSuite missing(m_dir.filePath(QStringLiteral("no soffice here")));

        // Previews off: a dispatcher without the preview command starts nothing at a login.
        {
            TWebModule module(ClientConfig(), nullptr, &hint, m_queue);
            module.LoggedIn();
            QVERIFY(!office->startingAhead());
            QCOMPARE(office->processId(), 0);
        }
        // No office program: nothing to start.
        {
            TWebModule module(ClientConfig(), nullptr, &hint, m_queue);
            TPreviewCommandServices services;
            services.pdf.office = &missing;
            RegisterPreviewCommand(module, &hint, services);
            module.LoggedIn();
            QVERIFY(!missing.startingAhead());
            QCOMPARE(missing.processId(), 0);
        }
        // Previews on: it starts in the background (the login returns at once) and ends with
        // the client.
        qint64 pid = 0;
        {
            TWebModule module(ClientConfig(), nullptr, &hint, m_queue);
            TPreviewCommandServices services;
            services.pdf.office = office.get();
            RegisterPreviewCommand(module, &hint, services);
            module.LoggedIn();
            QVERIFY(office->startingAhead());
            QVERIFY(QTest::qWaitFor([&] { return !office->startingAhead(); }, kWait));
            pid = office->processId();
            QVERIFY(processExists(pid));
            // A second login finds it running.
            module.LoggedIn();
            QVERIFY(!office->startingAhead());
            QCOMPARE(office->processId(), pid);
        }
        office.reset();
        QVERIFY(!processExists(pid));
        QVERIFY(QTest::qWaitFor([&] { return ::kill(-pid_t(pid), 0) != 0; }, kWait));
    }
};

int main(int argc, char **argv)
{
    return RunQtTests<OfficeAheadTest>(argc, argv);
}

#include "OfficeAheadTest.moc"
