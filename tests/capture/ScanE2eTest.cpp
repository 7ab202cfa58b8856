// "ovc scan" with SANE's test backend into the reference server: the pages arrive as JPEG files
// of the scanned size, linked to the archive record; a page the server refuses is named with the
// reason and alone kept; a server that is down keeps the pages.
#include "foundation/Codes.h"
#include "protocol/ProtocolCodes.h"
#include "server/Store.h"
#include "tests/capture/SaneTestBackend.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Each test gets a freshly started server with user alice, folder Scans and whatever seeds() adds.
// It also gets a logged-in ovc that sees only the private SANE configuration, plus the owner and
// folder ids the server assigned.
class ScanE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // seeds() is called here, after the fixture is fully built, so the override of a derived
        // fixture is the one that runs; called from a constructor, the base version would run.
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                             QStringLiteral("--add-folder"), QStringLiteral("alice:Scans")} +
                 seeds();
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // The owner is kept as text for ovc's arguments, and the folder as a number for the Store
        // queries after the server stops.
        m_owner = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_folder = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Scans"));
        // ovc reads its SANE configuration from the backend's private folder, so the test device
        // is the one it scans from.
        m_ovc.environment().insert(QStringLiteral("SANE_CONFIG_DIR"), m_sane.configDir());
        // Adds variables only in the sanitizer build; otherwise the environment is left as it is.
        SaneTestBackend::holdLoadedIn(m_ovc.environment());
        // The password goes through stdin and matches the alice:secret given to --add-user; a
        // failed login stops the test before it scans.
        const OvcResult r = m_ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                                       QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--user"),
                                       QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                                      "secret\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    virtual QStringList seeds() { return {}; }

    // The ovscan-* folders under ovc's home; an empty list means no page was kept.
    QStringList pageFolders() const
    {
        return QDir(m_ovc.home() + QStringLiteral("/.local/share/Temp"))
            .entryList({QStringLiteral("ovscan-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // The SANE configuration folder lives as long as the fixture, through every ovc run.
    SaneTestBackend m_sane;
    OvcRunner m_ovc;
    std::unique_ptr<ServerProcess> m_server;
    QString m_owner;
    qint64 m_folder = 0;
};

// Scan_2.jpg is in the folder already and waits for its modification audit: the server refuses a
// new version of it.
class ScanE2eSecondPageRefused : public ScanE2e {
protected:
    // m_seedDir already exists when SetUp calls this, because the derived fixture is constructed
    // before SetUp runs. A write failure is recorded without aborting, since a list must still be
    // returned.
    QStringList seeds() override
    {
        const QString file = m_seedDir.filePath(QStringLiteral("Scan_2.jpg"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write("held for audit") < 0)
            ADD_FAILURE() << "cannot write " << file.toStdString();
        return {QStringLiteral("--add-file"), QStringLiteral("alice:Scans:") + file, QStringLiteral("--audit-file"),
                QStringLiteral("alice:Scans:Scan_2.jpg")};
    }
    QTemporaryDir m_seedDir;
};

} // namespace

TEST_F(ScanE2e, ThreePagesArriveAsJpegFilesLinkedToTheArchiveRecord)
{
    const OvcResult r =
        m_ovc.run({QStringLiteral("scan"), m_owner, QString::number(m_folder), QStringLiteral("--pages"),
                   QStringLiteral("3"), QStringLiteral("--resolution"), QStringLiteral("100"), QStringLiteral("--mode"),
                   QStringLiteral("color"), QStringLiteral("--archive"), QStringLiteral("77")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const QSize size = SaneTestBackend::pageSize(100);
    // 80 / 25.4 * 100 = 314.96 and 100 / 25.4 * 100 = 393.7 are both cut down to 314 x 393.
    EXPECT_EQ(size, QSize(314, 393));
    EXPECT_EQ(r.out.count(QStringLiteral("scanned\t")), 3) << r.out.toStdString();
    // The third page's line carries its number and its pixel size.
    EXPECT_TRUE(r.out.contains(QStringLiteral("scanned\t3\t314x393\n")));
    EXPECT_EQ(r.out.count(QStringLiteral("uploaded\t")), 3);
    EXPECT_EQ(r.out.count(QStringLiteral("linked\t")), 3);
    // A finished upload leaves no page behind.
    EXPECT_TRUE(pageFolders().isEmpty()) << pageFolders().join(QLatin1Char(' ')).toStdString();

    // The server is stopped first, so Store opens the data folder only after the server process
    // has ended.
    m_server->stop();
    Store store(m_server->dataDir());
    QStringList names;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        names << f.name;
        const QList<VersionRecord> versions = store.versions(f.id);
        ASSERT_FALSE(versions.isEmpty());
        QImage picture;
        // The newest version's blob must decode as JPEG at the scanned size.
        ASSERT_TRUE(picture.loadFromData(store.readBlob(versions.last().blob), "jpeg")) << f.name.toStdString();
        EXPECT_EQ(picture.size(), size) << f.name.toStdString();
        EXPECT_TRUE(store.hasArchiveLink(f.id, 77)) << f.name.toStdString();
    }
    // Sorted, so the comparison does not rely on the order folderFiles returns.
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Scan_1.jpg"), QStringLiteral("Scan_2.jpg"), QStringLiteral("Scan_3.jpg")}));
}

// --pdf: the pages as one PDF file; --ocr without the language data stores it without text, says
// why and ends with 1.
TEST_F(ScanE2e, PagesGoAsOnePdfAndMissingLanguageDataIsTold)
{
    // Two pages linked to archive 77; the runs below add their own options.
    const QStringList scan{QStringLiteral("scan"),    m_owner,
                           QString::number(m_folder), QStringLiteral("--pages"),
                           QStringLiteral("2"),       QStringLiteral("--archive"),
                           QStringLiteral("77")};
    // Given "Plain", the upload is named Plain.pdf, and the single file gets a single link.
    OvcResult r =
        m_ovc.run(scan + QStringList{QStringLiteral("--pdf"), QStringLiteral("--name"), QStringLiteral("Plain")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("scanned\t")), 2);
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("uploaded\t\\d+\tPlain.pdf\n"))))
        << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("linked\t")), 1);

    // The missing language makes ovc end with 1 even though the file is stored; the name already
    // ends in .pdf and is used as given.
    r = m_ovc.run(scan + QStringList{QStringLiteral("--ocr"), QStringLiteral("--lang"),
                                     QStringLiteral("eng+zzz_missing"), QStringLiteral("--name"),
                                     QStringLiteral("Bare.pdf")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\tBare.pdf\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("zzz_missing"))) << r.err.toStdString();
    // Stored all the same: no page is kept.
    EXPECT_TRUE(pageFolders().isEmpty()) << pageFolders().join(QLatin1Char(' ')).toStdString();

    // --lang belongs to --ocr, and takes names only.
    EXPECT_EQ(m_ovc.run(scan + QStringList{QStringLiteral("--lang"), QStringLiteral("eng")}).exitCode, 2);
    // Both usage errors end with 2: --lang without --ocr, and a language name that is a path.
    EXPECT_EQ(m_ovc.run(scan + QStringList{QStringLiteral("--ocr"), QStringLiteral("--lang"), QStringLiteral("../x")})
                  .exitCode,
              2);

    m_server->stop();
    Store store(m_server->dataDir());
    QStringList names;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        names << f.name;
        // Each stored file starts with "%PDF-", including the one stored without text.
        EXPECT_TRUE(store.readBlob(store.versions(f.id).last().blob).startsWith("%PDF-")) << f.name.toStdString();
        EXPECT_TRUE(store.hasArchiveLink(f.id, 77)) << f.name.toStdString();
    }
    names.sort();
    // Only the two PDF runs stored files; the usage errors added nothing.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bare.pdf"), QStringLiteral("Plain.pdf")}));
}

TEST_F(ScanE2e, ServerDownKeepsThePagesAndSaysWhere)
{
    // The server is down before the scan, so scanning runs and every upload fails.
    m_server->stop();
    const OvcResult r =
        m_ovc.run({QStringLiteral("scan"), m_owner, QString::number(m_folder), QStringLiteral("--pages"),
                   QStringLiteral("2"), QStringLiteral("--name"), QStringLiteral("Receipt")});
    // Both pages are still scanned; ovc ends with 1 and says where the pages are.
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("scanned\t")), 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 of 2 pages were not uploaded; they are kept in")))
        << r.err.toStdString();
    const QStringList folders = pageFolders();
    ASSERT_EQ(folders.size(), 1);
    const QDir kept(m_ovc.home() + QStringLiteral("/.local/share/Temp/") + folders.first());
    // The kept folder holds the page bitmaps themselves, one for each scanned page.
    EXPECT_EQ(kept.entryList(QDir::Files),
              (QStringList{QStringLiteral("ovscan_0.bmp"), QStringLiteral("ovscan_1.bmp")}));

    // Wrong usage is told before anything is scanned.
    EXPECT_EQ(m_ovc.run({QStringLiteral("scan"), m_owner}).exitCode, 2);
    // The server is down and folder 1 is passed, so exit code 2 can only come from the argument
    // checks: an unknown mode, and a name that is a path.
    EXPECT_EQ(m_ovc
                  .run({QStringLiteral("scan"), m_owner, QStringLiteral("1"), QStringLiteral("--mode"),
                        QStringLiteral("sepia")})
                  .exitCode,
              2);
    EXPECT_EQ(m_ovc
                  .run({QStringLiteral("scan"), m_owner, QStringLiteral("1"), QStringLiteral("--name"),
                        QStringLiteral("../x")})
                  .exitCode,
              2);
}

// Scan_2.jpg is seeded and under audit, so of the three pages, only the second is refused.
TEST_F(ScanE2eSecondPageRefused, TheRefusedPageIsNamedWithItsReasonAndAloneKept)
{
    const OvcResult r =
        m_ovc.run({QStringLiteral("scan"), m_owner, QString::number(m_folder), QStringLiteral("--pages"),
                   QStringLiteral("3"), QStringLiteral("--archive"), QStringLiteral("77")});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    // The two accepted pages are uploaded and linked, and the refused name appears nowhere in
    // standard output.
    EXPECT_EQ(r.out.count(QStringLiteral("uploaded\t")), 2) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("linked\t")), 2);
    EXPECT_FALSE(r.out.contains(QStringLiteral("Scan_2.jpg")));
    // The server's own reason, in whichever language ovc speaks.
    const QString en = QStringLiteral("ovc: Scan_2.jpg: ") + GetResultText(rc::InAudit, HSL_ENG).trimmed();
    const QString cn = QStringLiteral("ovc: Scan_2.jpg: ") + GetResultText(rc::InAudit, HSL_CN).trimmed();
    // Either language is accepted, trimmed of the result text's surrounding whitespace.
    EXPECT_TRUE(r.err.contains(en) || r.err.contains(cn)) << r.err.toStdString();
    // One of three pages counted as not uploaded, and no success message anywhere.
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 of 3 pages were not uploaded"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("successful"), Qt::CaseInsensitive));

    // Only the refused page stays: the stored ones would become new versions if sent again.
    const QStringList folders = pageFolders();
    ASSERT_EQ(folders.size(), 1);
    const QDir kept(m_ovc.home() + QStringLiteral("/.local/share/Temp/") + folders.first());
    // ovscan_1.bmp is the second page, the one sent as Scan_2.jpg.
    EXPECT_EQ(kept.entryList(QDir::Files), QStringList{QStringLiteral("ovscan_1.bmp")});

    m_server->stop();
    Store store(m_server->dataDir());
    QStringList names;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        names << f.name;
        // Each file has one version: the seeded Scan_2.jpg was not replaced, and each accepted
        // page was stored once.
        EXPECT_EQ(store.versions(f.id).size(), 1) << f.name.toStdString();
        // Only the accepted pages are linked to archive 77.
        EXPECT_EQ(store.hasArchiveLink(f.id, 77), f.name != QLatin1String("Scan_2.jpg")) << f.name.toStdString();
    }
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Scan_1.jpg"), QStringLiteral("Scan_2.jpg"), QStringLiteral("Scan_3.jpg")}));
}
