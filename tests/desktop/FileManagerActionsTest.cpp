// The file managers' actions as the file managers run them: the GNOME Files and Caja extension
// modules loaded with their introspection data, and the KDE service menu's command line, all
// against ovserver with ovc logged in.
#include "editing/CheckoutRecords.h"
#include "foundation/ClientMessage.h"
#include "foundation/Helper.h"
#include "platform/InstanceChannel.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

const QString kBuildTree = QStringLiteral(OV_DESKTOP_BUILDTREE);

// Waits for a detached job to show; the deadline only ends a hang.
bool waitFor(const std::function<bool()> &cond)
{
    // Polls without an event loop, because the job runs in another process.
    QDeadlineTimer deadline(120000);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20); // the poll's pace: the job runs in another process, no signal reaches here
    }
    return true;
}

// exitCode stays -1 when the process did not start, timed out or crashed. In the first two cases
// err holds Qt's error text instead of the process's output.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class FileManagerActions : public ::testing::Test {
protected:
    // Seeds plan.txt and notes.txt into alice's Docs folder and logs ovc in. Both files are then
    // checked out into work(), and an empty folder and new.txt, which has no check-out record, are
    // added beside them.
    void SetUp() override
    {
        const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
        const QString notes = m_seed.filePath(QStringLiteral("notes.txt"));
        WriteFileBytes(plan, "plan v1\n");
        WriteFileBytes(notes, "notes v1\n");
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),          QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret:Team"),  QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + plan, QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + notes};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        m_alice = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_docs = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs")));
        m_plan = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt")));
        m_notes = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("notes.txt")));
        // The helper finds ovc on PATH, as an installed one finds it beside itself.
        QProcessEnvironment &env = m_ovc.environment();
        // Puts the directory of the built ovc first on PATH, ahead of any other copy.
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(OV_OVC_BINARY)).absolutePath() + QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        const OvcResult login = m_ovc.run(
            {QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(m_server->port()),
             QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
            "secret\n");
        ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
        // Language 1 gives the English labels checked later, such as "Check in". Language 2 gives
        // the Chinese ones.
        setLanguage(1);
        const OvcResult co = m_ovc.run({QStringLiteral("checkout"), m_plan, m_notes, QStringLiteral("--dir"), work()});
        ASSERT_EQ(co.exitCode, 0) << co.err.toStdString();
        ASSERT_TRUE(QDir().mkpath(m_work.filePath(QStringLiteral("empty"))));
        WriteFileBytes(work(QStringLiteral("new.txt")), "new\n");
    }

    // An empty name returns the work folder itself; otherwise the name is joined under it with a
    // '/'.
    QString work(const QString &name = {}) const
    {
        const QString dir = m_work.filePath(QStringLiteral("Docs"));
        return name.isEmpty() ? dir : dir + QLatin1Char('/') + name;
    }

    // Reads the check-out records from ovc's data directory under its home, the same records the
    // extensions consult.
    TCheckoutRecords records() const { return TCheckoutRecords(m_ovc.home() + QStringLiteral("/.local/share/Ov/")); }

    // Rewrites the Language tag in ovc's configuration file, so every later menu run uses the
    // labels of that language.
    void setLanguage(int language)
    {
        QString config = LoadTextFile(m_ovc.configFile());
        SetTagValue(config, QStringLiteral("Language"), QString::number(language));
        ASSERT_TRUE(SaveTextFile(m_ovc.configFile(), config));
    }

    // Runs the child with ovc's environment, so it sees the same HOME and PATH as the logged-in
    // ovc.
    Outcome run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(m_ovc.environment());
        p.start(program, args);
        Outcome r;
        if (!p.waitForStarted() || !p.waitForFinished(120000)) {
            r.err = p.errorString();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The entries the extension of that file manager returns: "action<tab>label" lines.
    Outcome menu(const QString &manager, const QStringList &paths, const QStringList &options = {})
    {
        // The manager name is lowercased to find its module, so "Nautilus" loads
        // nautilus/ovclient_actions.py from the build tree.
        const QString module =
            kBuildTree + QLatin1Char('/') + manager.toLower() + QStringLiteral("/ovclient_actions.py");
        // The probe loads the module as the named manager, and the options come before the paths.
        return run(QStringLiteral(OV_FM_PYTHON),
                   QStringList{QStringLiteral(OV_FM_PROBE), module, manager} + options + paths);
    }

    QString serviceMenu() const { return kBuildTree + QStringLiteral("/servicemenus/ovclient-actions.desktop"); }

    // An action's command line as KIO runs it: the Exec value split at blanks, without the
    // field code that the paths replace.
    QStringList serviceMenuCommand(const QString &action) const
    {
        // The desktop file is read as INI, so an action's Exec is found under the group "Desktop
        // Action <name>".
        QSettings menuFile(serviceMenu(), QSettings::IniFormat);
        const QString exec = menuFile.value(QStringLiteral("Desktop Action %1/Exec").arg(action)).toString();
        QStringList argv = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Only a command of exactly three words, ending in a '%' field code, is accepted. Anything
        // else fails the test and returns an empty list, which callers assert against.
        if (argv.size() != 3 || !argv.last().startsWith(QLatin1Char('%'))) {
            ADD_FAILURE() << "unexpected command " << exec.toStdString();
            return {};
        }
        argv.removeLast();
        return argv;
    }

    // Downloads the file with that key into m_files. With --replace, repeated calls for the same
    // key overwrite the earlier copy.
    QString serverText(const QString &key)
    {
        const QString out = m_files.filePath(QStringLiteral("got-") + key);
        const OvcResult r = m_ovc.run({QStringLiteral("download"), key, out, QStringLiteral("--replace")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(ReadFileBytes(out));
    }

    QTemporaryDir m_seed, m_work, m_files;
    std::unique_ptr<ServerProcess> m_server;
    OvcRunner m_ovc;
    QString m_alice, m_docs, m_plan, m_notes;
};

// Keeps the first tab field of each line and everything after its first "::". For example,
// "OvClient::checkin<tab>Check in" gives "checkin".
QStringList actionsOf(const QString &menuOut)
{
    QStringList ids;
    for (const QString &line : menuOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << line.section(QLatin1Char('\t'), 0, 0).section(QStringLiteral("::"), 1);
    return ids;
}

} // namespace

TEST_F(FileManagerActions, MenusFollowTheCheckoutRecordsInBothManagers)
{
    // The full set of entries a single working copy gets.
    const QStringList withRecord{QStringLiteral("upload"), QStringLiteral("checkin"), QStringLiteral("undo-checkout"),
                                 QStringLiteral("compare"), QStringLiteral("web")};
    struct Case {
        const char *what;
        QStringList paths;
        QStringList options;
        QStringList expected;
    };
    // Selecting two working copies drops compare and web. Mixing a working copy with a file that
    // has no record leaves only upload. The work folder adds getnew, both when selected and when
    // passed with --background.
    const QList<Case> cases = {
        {"a file without a record", {work(QStringLiteral("new.txt"))}, {}, {QStringLiteral("upload")}},
        {"a working copy", {work(QStringLiteral("plan.txt"))}, {}, withRecord},
        {"two working copies",
         {work(QStringLiteral("plan.txt")), work(QStringLiteral("notes.txt"))},
         {},
         {QStringLiteral("upload"), QStringLiteral("checkin"), QStringLiteral("undo-checkout")}},
        {"a working copy and another file",
         {work(QStringLiteral("plan.txt")), work(QStringLiteral("new.txt"))},
         {},
         {QStringLiteral("upload")}},
        {"the work folder", {work()}, {}, {QStringLiteral("upload"), QStringLiteral("getnew")}},
        {"inside the work folder",
         {work()},
         {QStringLiteral("--background")},
         {QStringLiteral("upload"), QStringLiteral("getnew")}},
        {"a folder without working copies", {m_work.filePath(QStringLiteral("empty"))}, {}, {QStringLiteral("upload")}},
    };
    // Both extensions must offer the same entries for every case.
    for (const QString &manager : {QStringLiteral("Nautilus"), QStringLiteral("Caja")}) {
        for (const Case &c : cases) {
            const Outcome r = menu(manager, c.paths, c.options);
            ASSERT_EQ(r.exitCode, 0) << manager.toStdString() << ": " << r.err.toStdString();
            // What each kind of file gets, for the record of the menus.
            std::printf("%s, %s:\n%s", qPrintable(manager), c.what, qPrintable(r.out));
            EXPECT_EQ(actionsOf(r.out), c.expected) << manager.toStdString() << ", " << c.what;
        }
    }
    const Outcome en = menu(QStringLiteral("Nautilus"), {work(QStringLiteral("plan.txt"))});
    EXPECT_TRUE(en.out.contains(QStringLiteral("\tCheck in\n"))) << en.out.toStdString();
    setLanguage(2);
    const Outcome cn = menu(QStringLiteral("Caja"), {work(QStringLiteral("plan.txt"))});
    EXPECT_TRUE(cn.out.contains(QStringLiteral("\t签入\n"))) << cn.out.toStdString();
    EXPECT_TRUE(cn.out.contains(QStringLiteral("\t与服务器比较\n"))) << cn.out.toStdString();
}

TEST_F(FileManagerActions, CheckInAndUndoFromTheExtensionsReachTheServer)
{
    WriteFileBytes(work(QStringLiteral("plan.txt")), "plan v2 from the file manager\n");
    // --activate runs the named entry on the paths, as a click on the menu entry would.
    const Outcome in = menu(QStringLiteral("Nautilus"), {work(QStringLiteral("plan.txt"))},
                            {QStringLiteral("--activate"), QStringLiteral("OvClient::checkin")});
    ASSERT_EQ(in.exitCode, 0) << in.err.toStdString();
    // The entry starts the job and returns at once, as a file manager needs: its end shows on
    // the records.
    ASSERT_TRUE(waitFor([&] { return records().CheckoutPath(m_plan.toLongLong()).isEmpty(); }));
    // The check-in carried the edited contents to the server.
    EXPECT_EQ(serverText(m_plan), QStringLiteral("plan v2 from the file manager\n"));

    const Outcome undo = menu(QStringLiteral("Caja"), {work(QStringLiteral("notes.txt"))},
                              {QStringLiteral("--activate"), QStringLiteral("OvClient::undo-checkout")});
    ASSERT_EQ(undo.exitCode, 0) << undo.err.toStdString();
    // The undo also clears the local record of notes.txt.
    ASSERT_TRUE(waitFor([&] { return records().CheckoutPath(m_notes.toLongLong()).isEmpty(); }));
    // The check-out is given up on the server too: the file can be checked out again.
    const OvcResult again = m_ovc.run({QStringLiteral("lock"), m_notes});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
}

TEST_F(FileManagerActions, ServiceMenuIsValidAndItsUploadCommandUploads)
{
    QProcess validate;
    // desktop-file-validate must accept the service menu before its commands are used.
    validate.start(QStringLiteral("desktop-file-validate"), {serviceMenu()});
    ASSERT_TRUE(validate.waitForFinished());
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    QStringList argv = serviceMenuCommand(QStringLiteral("upload"));
    ASSERT_FALSE(argv.isEmpty());
    // The first word is the program. The remaining word is its argument, and the file paths take
    // the place of the field code.
    const QString program = argv.takeFirst();
    const Outcome up = run(program, argv + QStringList{work(QStringLiteral("new.txt"))});
    EXPECT_EQ(up.exitCode, 0) << up.err.toStdString();
    const OvcResult ls = m_ovc.run({QStringLiteral("ls"), m_alice, m_docs});
    // The uploaded file now shows in the listing of alice's Docs folder.
    EXPECT_TRUE(ls.out.contains(QStringLiteral("\tnew.txt"))) << ls.out.toStdString();

    // A folder whose server folder is not known says so and uploads nothing.
    const QString stray = m_work.filePath(QStringLiteral("empty/stray.txt"));
    WriteFileBytes(stray, "stray\n");
    const Outcome refused = run(program, argv + QStringList{stray});
    // Exit code 1 marks the refusal, and the listing below proves nothing was sent.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("server folder is not known"))) << refused.err.toStdString();
    EXPECT_FALSE(m_ovc.run({QStringLiteral("ls"), m_alice, m_docs}).out.contains(QStringLiteral("stray.txt")));
}

TEST_F(FileManagerActions, CompareAndNewerVersionsReportWhatTheyFound)
{
    QStringList compare = serviceMenuCommand(QStringLiteral("compare"));
    ASSERT_FALSE(compare.isEmpty());
    WriteFileBytes(work(QStringLiteral("plan.txt")), "plan changed here\n");
    // The comparison goes by modification times, with a few seconds' tolerance.
    QFile plan(work(QStringLiteral("plan.txt")));
    ASSERT_TRUE(plan.open(QIODevice::ReadWrite));
    // Moving the modification time an hour ahead puts it well past the tolerance, so plan.txt
    // counts as differing.
    ASSERT_TRUE(plan.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    plan.close();
    const QString program = compare.takeFirst();
    const Outcome differs = run(program, compare + QStringList{work(QStringLiteral("plan.txt"))});
    ASSERT_EQ(differs.exitCode, 0) << differs.err.toStdString();
    // plan.txt is newer here and new.txt is only here; notes.txt is the same.
    EXPECT_TRUE(differs.out.contains(QStringLiteral("1 item(s) the same, 2 differing"))) << differs.out.toStdString();

    // A file another user added since appears in the work folder.
    const QString fresh = m_seed.filePath(QStringLiteral("fresh.txt"));
    WriteFileBytes(fresh, "fresh\n");
    // Uploaded straight from the seed directory, so the work folder has no copy of fresh.txt yet.
    ASSERT_EQ(m_ovc.run({QStringLiteral("upload"), m_alice, m_docs, fresh}).exitCode, 0);
    QStringList getnew = serviceMenuCommand(QStringLiteral("getnew"));
    ASSERT_FALSE(getnew.isEmpty());
    // Only the first word is dropped: getnew is run with the program taken from the compare
    // command.
    getnew.removeFirst();
    const Outcome got = run(program, getnew + QStringList{work()});
    ASSERT_EQ(got.exitCode, 0) << got.err.toStdString();
    EXPECT_TRUE(got.out.contains(QStringLiteral("1 newer version(s) fetched."))) << got.out.toStdString();
    // The fetched file landed in the work folder with the server's contents.
    EXPECT_EQ(ReadFileBytes(work(QStringLiteral("fresh.txt"))), QByteArray("fresh\n"));
}

TEST_F(FileManagerActions, EmblemsShowCheckedOutAndChangedCopiesAndFollowTheRecords)
{
    WriteFileBytes(work(QStringLiteral("plan.txt")), "plan changed here\n");
    QFile plan(work(QStringLiteral("plan.txt")));
    ASSERT_TRUE(plan.open(QIODevice::ReadWrite));
    // The future modification time makes plan.txt count as changed, not merely checked out.
    ASSERT_TRUE(plan.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    plan.close();
    const QStringList files{work(QStringLiteral("plan.txt")), work(QStringLiteral("notes.txt")),
                            work(QStringLiteral("new.txt"))};
    // The changed copy gets emblem-important and the unchanged checked-out copy gets
    // emblem-default. new.txt has no record and gets no line.
    const QString before = work(QStringLiteral("plan.txt")) + QStringLiteral("\temblem-important\n") +
                           work(QStringLiteral("notes.txt")) + QStringLiteral("\temblem-default\n");

    const Outcome caja = menu(QStringLiteral("Caja"), files, {QStringLiteral("--emblems")});
    ASSERT_EQ(caja.exitCode, 0) << caja.err.toStdString();
    EXPECT_EQ(caja.out.toStdString(), before.toStdString());

    // The check-out of notes.txt given up elsewhere: the file manager is told, and asks again.
    const Outcome nautilus = menu(QStringLiteral("Nautilus"), files,
                                  {QStringLiteral("--emblems"), QStringLiteral("--then"), QStringLiteral(OV_OVC_BINARY),
                                   QStringLiteral("undo-checkout"), m_notes, QStringLiteral("--")});
    ASSERT_EQ(nautilus.exitCode, 0) << nautilus.err.toStdString();
    EXPECT_EQ(nautilus.out.toStdString(), (before + QStringLiteral("--\n") + work(QStringLiteral("plan.txt")) +
                                           QStringLiteral("\temblem-important\n"))
                                              .toStdString());
}

TEST_F(FileManagerActions, WithTheClientRunningTheJobGoesToItsWindow)
{
    // A window of the running client's class, listening where the helper looks for it.
    m_ovc.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    InstanceChannel channel;
    // Listens under the running client's window class, which is where the helper looks for it.
    ASSERT_TRUE(channel.listen(QStringLiteral("TORVAClientFrm"))) << channel.errorString().toStdString();
    QList<InstanceMessage> received;
    QObject::connect(&channel, &InstanceChannel::messageReceived,
                     [&](int message, qint64 wParam, qint64 lParam, const QByteArray &payload) {
                         received.append({message, wParam, lParam, payload});
                     });

    QStringList argv = serviceMenuCommand(QStringLiteral("checkin"));
    ASSERT_FALSE(argv.isEmpty());
    QProcess helper;
    helper.setProcessEnvironment(m_ovc.environment());
    const QString program = argv.takeFirst();
    // Both working copies are handed to one check-in command.
    helper.start(program, argv + QStringList{work(QStringLiteral("plan.txt")), work(QStringLiteral("notes.txt"))});
    // The window answers from this thread's event loop while the helper runs.
    QDeadlineTimer deadline(120000);
    // Alternates between delivering the channel's messages here and waiting briefly for the
    // helper, until the helper exits or two minutes pass.
    while (helper.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        helper.waitForFinished(20);
    }
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    ASSERT_GE(received.size(), 1);
    // The job arrives as UM_WebCommand with wParam 20. The keys and names are listed
    // comma-separated in the order the paths were given.
    EXPECT_EQ(received.first().message, UM_WebCommand);
    EXPECT_EQ(received.first().wParam, 20);
    EXPECT_EQ(QString::fromUtf8(received.first().payload),
              QStringLiteral("[fileKeys]%1,%2[/fileKeys][fileName]plan.txt,notes.txt[/fileName]").arg(m_plan, m_notes));
    // The client does the job (and asks its questions) in its own windows: nothing ran here.
    EXPECT_FALSE(records().CheckoutPath(m_plan.toLongLong()).isEmpty());
}
