// What ovc is made of: no Qt GUI library among the libraries it starts with, in every build.
// Scanning comes from the scan module when the build has one (found where "cmake --install" puts
// it, and named when it is missing or broken); a build without the GUI libraries refuses it.
#include "tests/e2e/OvcSupport.h"
#include "tests/support/TestSupport.h"
#ifdef OV_SCAN_MODULE_FILE
#include "tests/capture/SaneTestBackend.h"
#include "tests/support/ServerProcess.h"
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov::test;

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits as long as the program runs: the test's own time-out is the guard against a hang.
ProgramRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1)) {
        r.err = p.errorString();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

TEST(OvcBuild, LinksNoQtGuiLibrary)
{
    const ProgramRun ldd =
        runProgram(QStringLiteral("ldd"), {QStringLiteral(OV_OVC_BINARY)}, QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err.toStdString();
    // ldd lists what the loader maps, so libraries that come in through other libraries count too.
    ASSERT_TRUE(ldd.out.contains(QStringLiteral("libQt6Core.so"))) << ldd.out.toStdString();
    // Qt's GUI modules, and the scanner library that only the pictures' side uses.
    static const QRegularExpression gui(
        QStringLiteral(R"(\blib(Qt6(Gui|Widgets|OpenGL\w*|Pdf\w*|PrintSupport|WebEngine\w*|Multimedia\w*|)"
                       R"(Quick\w*|Svg\w*|XcbQpa|Wayland\w*)|sane)\.so)"));
    for (const QString &line : ldd.out.split(QLatin1Char('\n')))
        EXPECT_FALSE(gui.match(line).hasMatch()) << line.trimmed().toStdString();
}

#ifdef OV_SCAN_MODULE_FILE

// ovc installed by "cmake --install" into a prefix of its own, with SANE's test backend.
class OvcScanModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_ovc.environment().insert(QStringLiteral("SANE_CONFIG_DIR"), m_sane.configDir());
        SaneTestBackend::holdLoadedIn(m_ovc.environment());
        const ProgramRun install =
            runProgram(QStringLiteral(OV_CMAKE),
                       {QStringLiteral("--install"), QStringLiteral(OV_BUILD_DIR), QStringLiteral("--prefix"),
                        m_prefix.path(), QStringLiteral("--component"), QStringLiteral("ovc")},
                       QProcessEnvironment::systemEnvironment());
        ASSERT_EQ(install.exitCode, 0) << install.out.toStdString() << install.err.toStdString();
    }

    QString installedModule() const
    {
        return m_prefix.filePath(QStringLiteral(OV_SCAN_MODULE_DIR "/") +
                                 QFileInfo(QStringLiteral(OV_SCAN_MODULE_FILE)).fileName());
    }

    ProgramRun ovc(const QStringList &args)
    {
        return runProgram(m_prefix.filePath(QStringLiteral("bin/ovc")), args, m_ovc.environment());
    }

    SaneTestBackend m_sane;
    OvcRunner m_ovc;
    QTemporaryDir m_prefix;
};

TEST_F(OvcScanModule, InstalledOvcFindsItsModule)
{
    ASSERT_TRUE(QFileInfo(installedModule()).isFile()) << installedModule().toStdString();
    // Nothing of it sits beside the installed program.
    EXPECT_EQ(QDir(m_prefix.filePath(QStringLiteral("bin"))).entryList(QDir::Files),
              QStringList{QStringLiteral("ovc")});
    const ProgramRun r = ovc({QStringLiteral("scan"), QStringLiteral("--list")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // SANE's test device ("test:0"; "0" where the sanitizer build preloads the backend itself).
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("device\t")) && r.out.contains(QStringLiteral("frontend-tester")))
        << r.out.toStdString();
}

TEST_F(OvcScanModule, MissingOrBrokenModuleIsNamed)
{
    const struct {
        const char *what;
        bool present;
        QByteArray content;
        const char *says;
    } cases[] = {
        {"missing", false, {}, "scanning needs the module"},
        {"no library", true, "not a shared object\n", "the scan module cannot be loaded"},
    };
    for (const auto &c : cases) {
        QFile::remove(installedModule());
        if (c.present)
            WriteFileBytes(installedModule(), c.content);
        const ProgramRun r = ovc({QStringLiteral("scan"), QStringLiteral("--list")});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QFileInfo(QStringLiteral(OV_SCAN_MODULE_FILE)).fileName())) << c.what;
        EXPECT_TRUE(r.out.isEmpty()) << c.what;
    }
}

// The pictures the module makes reach the server: a watermarked page is not the plain one, and a
// gray page (a page file with a palette) arrives as a JPEG file too.
TEST(OvcScanPictures, WatermarkAndGrayPagesReachTheServer)
{
    SaneTestBackend sane;
    OvcRunner ovc;
    ovc.environment().insert(QStringLiteral("SANE_CONFIG_DIR"), sane.configDir());
    SaneTestBackend::holdLoadedIn(ovc.environment());
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                         QStringLiteral("--add-folder"), QStringLiteral("alice:Scans")};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const OvcResult login =
        ovc.run({QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port()),
                 QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                "secret\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
    const QString owner = QString::number(server.idOf(QStringLiteral("user"), QStringLiteral("alice")));
    const QString folder = QString::number(server.idOf(QStringLiteral("folder"), QStringLiteral("Scans")));

    QTemporaryDir downloads;
    // The JPEG file the server stored for one scanned page.
    auto scanned = [&](const QString &name, const QStringList &options) {
        const OvcResult r = ovc.run(QStringList{QStringLiteral("scan"), owner, folder, QStringLiteral("--resolution"),
                                                QStringLiteral("50"), QStringLiteral("--name"), name} +
                                    options);
        EXPECT_EQ(r.exitCode, 0) << name.toStdString() << ": " << r.err.toStdString();
        const QStringList uploaded = r.out.section(QStringLiteral("uploaded\t"), 1).split(QLatin1Char('\t'));
        const QString file = downloads.filePath(name);
        const OvcResult d = ovc.run({QStringLiteral("download"), uploaded.value(0), file});
        EXPECT_EQ(d.exitCode, 0) << name.toStdString() << ": " << d.err.toStdString();
        return ReadFileBytes(file);
    };
    const QByteArray plain = scanned(QStringLiteral("plain.jpg"), {QStringLiteral("--mode"), QStringLiteral("color")});
    const QByteArray marked = scanned(QStringLiteral("marked.jpg"), {QStringLiteral("--mode"), QStringLiteral("color"),
                                                                     QStringLiteral("--watermark")});
    const QByteArray gray = scanned(QStringLiteral("gray.jpg"), {QStringLiteral("--mode"), QStringLiteral("gray")});
    for (const QByteArray *jpeg : {&plain, &marked, &gray})
        EXPECT_TRUE(jpeg->startsWith("\xff\xd8\xff")) << jpeg->left(16).toHex().toStdString();
    // The test backend draws the same page every time: only the watermark tells them apart.
    EXPECT_TRUE(plain != marked) << "the watermark left the page as it was";
    EXPECT_TRUE(plain != gray) << "the gray scan came out as the colour one";
}

#else

TEST(OvcBuild, ScanningIsRefusedWithoutTheGuiLibraries)
{
    OvcRunner ovc;
    // Whatever the arguments, before the login and the usage are looked at.
    for (const QStringList &args :
         {QStringList{QStringLiteral("scan"), QStringLiteral("5"), QStringLiteral("101")},
          QStringList{QStringLiteral("scan"), QStringLiteral("--list")}, QStringList{QStringLiteral("scan")}}) {
        const OvcResult r = ovc.run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("this build has no scanning"))) << r.err.toStdString();
    }
    const OvcResult help = ovc.run({QStringLiteral("help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("build, which was made without the GUI libraries")))
        << help.out.toStdString();
    const OvcResult scanHelp = ovc.run({QStringLiteral("help"), QStringLiteral("scan")});
    EXPECT_EQ(scanHelp.exitCode, 0);
    EXPECT_TRUE(scanHelp.out.contains(QStringLiteral("this build has no scanning"))) << scanHelp.out.toStdString();
}

#endif
