// The capture window against the reference server: command 21 opens it; SANE's test backend
// scans pages that are turned, stamped and uploaded; a faked camera's live frame is taken and
// uploaded; a page the server refuses is said and alone kept for the next upload; without any
// device the window says so; deleted during a scan, it does not wait for it.
#include "capture/TwainXeFrm.h"
#include "capture/ScanCommand.h"
#include "capture/TwainUploadFrm.h"
#include "foundation/Codes.h"
#include "platform/HandOff.h"
#include "protocol/ProtocolCodes.h"
#include "server/Store.h"
#include "shell/WebModule.h"
#include "tests/capture/FakeCamera.h"
#include "tests/capture/SaneTestBackend.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WaitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <atomic>

using namespace ov;
using namespace ov::test;

namespace {

// The dispatcher with command 21 registered, as the main window has it.
struct Desk21 {
    Desk21(Scanner &scanner, Camera &camera)
    {
        owner.resize(900, 700);
        RegisterScanCommand(module, &owner, &prompts, &scanner, &camera);
    }
    TTwainXeFrm *command21(qint64 owner_, qint64 folder, qint64 arc)
    {
        queue.Add(TWebCmd{webcmd::Scan, QStringLiteral("[ownerId]%1[/ownerId][folderId]%2[/folderId][arcid]%3[/arcid]")
                                            .arg(owner_)
                                            .arg(folder)
                                            .arg(arc)});
        module.DoWebMessage();
        return owner.findChild<TTwainXeFrm *>();
    }
    FakeClipboard clipboard;
    RecordingPrompts prompts;
    RecordedMessages messages;
    TWebCommand queue;
    QWidget owner;
    TWebModule module{ClientConfig(), &clipboard, &messages, queue};
};

// A scanner that holds its scan until the test lets it go, whatever the stop says (a device slow
// to see it), then delivers one page.
class HeldScanner : public Scanner {
public:
    QList<ScannerDevice> devices(QString *) override
    {
        return {{QStringLiteral("held"), QStringLiteral("Held scanner")}};
    }
    ScanResult scan(const ScanSettings &, const ScanProgress &progress, const ScanPage &page,
                    const std::shared_ptr<CancelToken> &stop) override
    {
        entered.signal();
        // Only a window that waits for its scan keeps it held this long.
        if (!letGo.waitFor(60000))
            heldTooLong = true;
        stopSeen = stop && stop->isCancelled();
        progress(0, 100);
        QImage image(40, 30, QImage::Format_RGB888);
        image.fill(Qt::white);
        pageWritten = page(image);
        returned.signal();
        return ScanResult{pageWritten ? 1 : 0, false, QString()};
    }
    HandOffDone entered, letGo, returned;
    std::atomic<bool> heldTooLong{false}, stopSeen{false}, pageWritten{false};
};

QImage rgb(const QImage &i)
{
    return i.convertToFormat(QImage::Format_RGB888);
}

// Types the name into the upload dialog and uploads; waits until the dialog has gone.
void uploadAs(TTwainXeFrm *frm, const QString &name)
{
    TTwainUploadFrm *dialog = frm->UploadDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    dialog->edtFileName->setText(name);
    dialog->btnUpload->click();
    WaitUntil([frm] { return frm->UploadDialog() == nullptr; });
}

} // namespace

class TwainXeFrmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void liveFrameIsDrawnInsideTheArea();
    void scannedPagesAreTurnedStampedAndUploaded();
    void cameraFrameIsTakenAndUploadedFromTheLivePicture();
    void searchablePdfChoiceIsRememberedAndSendsThePagesAsOnePdf();
    void aRefusedPageIsSaidAndAloneSentAgain_data();
    void aRefusedPageIsSaidAndAloneSentAgain();
    void withoutAnyDeviceTheWindowSaysSo();
    void closingDuringAScanDoesNotWaitForTheScanner();

private:
    SaneTestBackend m_sane;
    std::unique_ptr<ScopedEnv> m_saneEnv;
    QTemporaryDir m_seeds;
    std::unique_ptr<ServerProcess> m_server;
    qint64 m_owner = 0;
    qint64 m_folder = 0;
};

void TwainXeFrmTest::initTestCase()
{
    m_saneEnv = std::make_unique<ScopedEnv>("SANE_CONFIG_DIR", m_sane.configDir().toLocal8Bit());
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                         QStringLiteral("--add-folder"), QStringLiteral("alice:Scans")};
    // In each of these folders Page_2.jpg waits for its modification audit: the server refuses
    // the second page of an upload named Page.
    const QString held = m_seeds.filePath(QStringLiteral("Page_2.jpg"));
    QFile f(held);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("held for audit") > 0);
    f.close();
    for (const char *folder : {"AuditEn", "AuditCn"})
        o.args << QStringLiteral("--add-file") << QStringLiteral("alice:%1:%2").arg(QLatin1String(folder), held)
               << QStringLiteral("--audit-file") << QStringLiteral("alice:%1:Page_2.jpg").arg(QLatin1String(folder));
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    m_owner = m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"));
    m_folder = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Scans"));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
}

void TwainXeFrmTest::cleanupTestCase()
{
    m_server.reset();
    m_saneEnv.reset();
}

void TwainXeFrmTest::liveFrameIsDrawnInsideTheArea()
{
    const QSize area(850, 600);
    QCOMPARE(TPaintFrm::FrameRect(QSize(640, 480), area), QRect(0, 0, 640, 480));  // fits: unscaled
    QCOMPARE(TPaintFrm::FrameRect(QSize(1280, 720), area), QRect(0, 0, 850, 478)); // wider: full width
    QCOMPARE(TPaintFrm::FrameRect(QSize(400, 900), area), QRect(0, 0, 267, 600));  // taller: full height
    QCOMPARE(TPaintFrm::FrameRect(QSize(850, 600), area), QRect(0, 0, 850, 600));  // exactly the area
}

void TwainXeFrmTest::scannedPagesAreTurnedStampedAndUploaded()
{
    const auto scanner = CreateSystemScanner();
    FakeCamera camera;
    Desk21 desk(*scanner, camera);
    TTwainXeFrm *frm = desk.command21(m_owner, m_folder, 77);
    QVERIFY(frm);
    QVERIFY(frm->isVisible());
    QVERIFY(frm->plUpload->isVisible());
    QCOMPARE(frm->windowTitle(), QStringLiteral("Upload"));
    QCOMPARE(frm->size(), QSize(858, 693));
    QCOMPARE(frm->spbSaveUpload->text(), QStringLiteral("Save and upload"));
    WaitUntil([frm] { return frm->DevicesListed() && frm->WatermarkFetched(); });
    QCOMPARE(frm->cbTwainSource->count(), 1);
    QCOMPARE(frm->cbTwainSource->currentIndex(), -1);
    QVERIFY(frm->tbAddWatemark->isVisible());

    // The only source is used although none was chosen; the scanner's settings come from the
    // window. Each press of Acquire adds a page of the flatbed.
    frm->cbScanResolution->setCurrentIndex(frm->cbScanResolution->findData(100));
    frm->cbScanMode->setCurrentIndex(frm->cbScanMode->findData(int(ScanSettings::Mode::Color)));
    const QSize size = SaneTestBackend::pageSize(100);
    for (int n = 1; n <= 3; ++n) {
        frm->sptAcquire->click();
        QVERIFY(frm->Scanning());
        WaitUntil([frm] { return !frm->Scanning(); });
        QCOMPARE(frm->Pages().count(), n);
        QCOMPARE(frm->tbUp->isVisibleTo(frm), n > 1);
    }
    QCOMPARE(frm->cbTwainSource->currentIndex(), 0);
    QVERIFY(frm->chbShowUI->isVisibleTo(frm));
    QCOMPARE(frm->Pages().names(), (QStringList{QStringLiteral("ovscan_0.bmp"), QStringLiteral("ovscan_1.bmp"),
                                                QStringLiteral("ovscan_2.bmp")}));
    QCOMPARE(frm->CurrentBmp().size(), size);
    QVERIFY(desk.prompts.shown.empty());

    // Back to the first page, turned right and left again: the page file follows.
    frm->tbUp->click();
    frm->tbUp->click();
    QCOMPARE(frm->ImgIndex(), 0);
    QVERIFY(!frm->tbUp->isEnabled());
    const QImage first = frm->Pages().load(0);
    frm->tbRight->click();
    QCOMPARE(frm->CurrentBmp().size(), size.transposed());
    QCOMPARE(frm->Pages().load(0).size(), size.transposed());
    frm->tbLeft->click();
    QCOMPARE(rgb(frm->Pages().load(0)), rgb(first));

    // The watermark goes on the page and its file, and comes off again.
    frm->tbAddWatemark->click();
    QCOMPARE(frm->tbAddWatemark->text(), QStringLiteral("Original"));
    QVERIFY(rgb(frm->Pages().load(0)) != rgb(first));
    frm->tbAddWatemark->click();
    QCOMPARE(frm->tbAddWatemark->text(), QStringLiteral("Watermark"));
    QCOMPARE(rgb(frm->Pages().load(0)), rgb(first));
    frm->tbAddWatemark->click(); // stamped for the upload

    // A name of blanks is refused; then the three pages go up and the window closes.
    frm->spbSaveUpload->click();
    TTwainUploadFrm *dialog = frm->UploadDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->size(), QSize(435, 174));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Upload scanned documents"));
    dialog->edtFileName->setText(QStringLiteral("   "));
    dialog->btnUpload->click();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Please input file name!"));
    QVERIFY(dialog->isVisible());
    const QString folder = frm->Pages().folder();

    // A folder the server will not store into: the run ends without keys above 0, the error is
    // said, and the window keeps its pages for the next try.
    dialog->edtFileName->setText(QStringLiteral("Scan"));
    frm->UploadFolderId = 987654;
    dialog->btnUpload->click();
    WaitUntil([frm] { return frm->UploadDialog() == nullptr; });
    QVERIFY2(desk.prompts.lastText().startsWith(QStringLiteral("Error: ")), qPrintable(desk.prompts.lastText()));
    QVERIFY(frm->isVisible());
    QCOMPARE(frm->Pages().count(), 3);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    frm->UploadFolderId = m_folder;
    frm->spbSaveUpload->click();
    uploadAs(frm, QStringLiteral("Scan"));
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Uploaded!"));
    QVERIFY(!frm->isVisible());
    QCOMPARE(frm->Pages().count(), 0);
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

    // The next command shows the same window with the new target.
    QCOMPARE(desk.command21(m_owner, m_folder + 1, 0), frm);
    QVERIFY(frm->isVisible());
    QCOMPARE(frm->UploadFolderId, m_folder + 1);
    QCOMPARE(frm->ArcId, 0);
    frm->close();

    Store store(m_server->dataDir());
    QStringList names;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        if (!f.name.startsWith(QLatin1String("Scan_")))
            continue;
        names << f.name;
        QImage picture;
        QVERIFY(picture.loadFromData(store.readBlob(store.versions(f.id).last().blob), "jpeg"));
        QCOMPARE(picture.size(), size);
        QVERIFY(store.hasArchiveLink(f.id, 77));
    }
    names.sort();
    QCOMPARE(names,
             (QStringList{QStringLiteral("Scan_1.jpg"), QStringLiteral("Scan_2.jpg"), QStringLiteral("Scan_3.jpg")}));
}

void TwainXeFrmTest::searchablePdfChoiceIsRememberedAndSendsThePagesAsOnePdf()
{
    const auto scanner = CreateSystemScanner();
    FakeCamera camera;
    Desk21 desk(*scanner, camera);
    TTwainXeFrm *frm = desk.command21(m_owner, m_folder, 77);
    QVERIFY(frm);
    QCOMPARE(frm->chbSearchablePdf->text(), QStringLiteral("One searchable PDF"));
    QVERIFY(frm->chbSearchablePdf->isVisible());
    QVERIFY(!frm->chbSearchablePdf->isChecked()); // JPEG pages unless chosen
    // The other cases upload JPEG pages, whatever becomes of this one.
    const auto jpegAgain = qScopeGuard([] {
        ClientConfig().SetValueEx(QStringLiteral("ScanSearchablePdf"), QStringLiteral("0"));
        ClientConfig().Save();
    });
    frm->chbSearchablePdf->setChecked(true);
    QCOMPARE(TClientConfigX().GetValueEx(QStringLiteral("ScanSearchablePdf")), QStringLiteral("1"));

    // Two pages, the second turned: the PDF keeps their order and the turn.
    WaitUntil([frm] { return frm->DevicesListed(); });
    frm->cbScanResolution->setCurrentIndex(frm->cbScanResolution->findData(100));
    for (int n = 1; n <= 2; ++n) {
        frm->sptAcquire->click();
        WaitUntil([frm] { return !frm->Scanning(); });
        QCOMPARE(frm->Pages().count(), n);
    }
    frm->tbRight->click();
    frm->spbSaveUpload->click();
    QVERIFY(frm->UploadDialog());
    QVERIFY(frm->UploadDialog()->SearchablePdf());
    QCOMPARE(frm->UploadDialog()->Label2->text(), QStringLiteral("PDF file format"));
    uploadAs(frm, QStringLiteral("Pages"));
    QVERIFY2(desk.prompts.lastText().startsWith(QStringLiteral("Uploaded!")), qPrintable(desk.prompts.lastText()));
    QCOMPARE(frm->Pages().count(), 0);

    Store store(m_server->dataDir());
    QStringList names;
    QByteArray pdf;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        if (f.name.startsWith(QLatin1String("Pages"))) {
            names << f.name;
            pdf = store.readBlob(store.versions(f.id).last().blob);
            QVERIFY(store.hasArchiveLink(f.id, 77));
        }
    }
    QCOMPARE(names, QStringList{QStringLiteral("Pages.pdf")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Pages.pdf"));
    WriteFileBytes(file, pdf);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"),
               {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), file});
    QVERIFY(info.waitForFinished(60000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    // 314 x 393 pixels at 100 dpi, in points; the second page turned.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Page +1 size: +226\\.\\d+ x 282\\.\\d+"))),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Page +2 size: +282\\.\\d+ x 226\\.\\d+"))),
             qPrintable(text));

    // The choice stays for the next window; taken back, JPEG pages again.
    frm->chbSearchablePdf->setChecked(false);
    QCOMPARE(TClientConfigX().GetValueEx(QStringLiteral("ScanSearchablePdf")), QStringLiteral("0"));
    frm->close();
}

void TwainXeFrmTest::cameraFrameIsTakenAndUploadedFromTheLivePicture()
{
    const auto scanner = CreateSystemScanner();
    FakeCamera camera;
    camera.names = {QStringLiteral("Desk camera")};
    camera.sizeList = {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)};
    Desk21 desk(*scanner, camera);
    TTwainXeFrm *frm = desk.command21(m_owner, m_folder, 0);
    WaitUntil([frm] { return frm->DevicesListed(); });
    QCOMPARE(frm->cbTwainSource->count(), 2); // the scanner, then the camera
    QCOMPARE(frm->cbTwainSource->itemData(1).toInt(), int(TTwainXeFrm::TagCamera));

    frm->cbTwainSource->setCurrentIndex(1);
    Q_EMIT frm->cbTwainSource->activated(1);
    QCOMPARE(camera.started, QStringList{QStringLiteral("Desk camera")});
    QCOMPARE(frm->cbVideoSize->count(), 3);
    QCOMPARE(frm->cbVideoSize->itemText(0), QStringLiteral("640*480"));
    QCOMPARE(frm->cbVideoSize->currentIndex(), 1); // the first wider than 900
    QCOMPARE(camera.sizeIndex, 1);
    QVERIFY(frm->PPaintFrm->isVisibleTo(frm));
    QVERIFY(!frm->chbShowUI->isVisibleTo(frm));
    camera.deliver(QSize(1280, 720), Qt::red);
    QCOMPARE(frm->PPaintFrm->Frame().size(), QSize(1280, 720));

    // Taking a picture makes it the only page and pauses; pressing again goes live.
    frm->tbVideoPause->click();
    QCOMPARE(frm->Pages().count(), 1);
    QVERIFY(camera.isPaused());
    QVERIFY(frm->ScrollBox1->isVisibleTo(frm));
    QVERIFY(!frm->PPaintFrm->isVisibleTo(frm));
    frm->tbVideoPause->click();
    QVERIFY(!camera.isPaused());
    QVERIFY(frm->PPaintFrm->isVisibleTo(frm));

    // "Save and upload" while live: the current frame is the only page; live again afterwards.
    camera.deliver(QSize(640, 480), Qt::blue);
    frm->spbSaveUpload->click();
    QCOMPARE(frm->Pages().count(), 1);
    QCOMPARE(frm->CurrentBmp().size(), QSize(640, 480));
    uploadAs(frm, QStringLiteral("Photo.jpg"));
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Uploaded!"));
    QVERIFY(frm->PPaintFrm->isVisibleTo(frm));
    QVERIFY(!camera.isPaused());
    camera.deliver(QSize(320, 240), Qt::green);
    QCOMPARE(frm->PPaintFrm->Frame().size(), QSize(320, 240));

    Store store(m_server->dataDir());
    bool found = false;
    for (const FileRecord &f : store.folderFiles(m_folder)) {
        if (f.name != QLatin1String("Photo.jpg"))
            continue;
        found = true;
        QImage picture;
        QVERIFY(picture.loadFromData(store.readBlob(store.versions(f.id).last().blob), "jpeg"));
        QCOMPARE(picture.size(), QSize(640, 480));
    }
    QVERIFY(found);
}

void TwainXeFrmTest::aRefusedPageIsSaidAndAloneSentAgain_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("folder");
    QTest::newRow("English") << int(HSL_ENG) << QStringLiteral("AuditEn");
    QTest::newRow("Chinese") << int(HSL_CN) << QStringLiteral("AuditCn");
}

void TwainXeFrmTest::aRefusedPageIsSaidAndAloneSentAgain()
{
    QFETCH(int, language);
    QFETCH(QString, folder);
    const auto lang = THS_Language(language);
    const qint64 folderId = m_server->idOf(QStringLiteral("folder"), folder);
    QVERIFY(folderId > 0);
    const THS_Language before = ClientConfig().SysLanguage();
    ClientConfig().SetSysLanguage(lang);
    const auto restore = qScopeGuard([before] { ClientConfig().SetSysLanguage(before); });

    const auto scanner = CreateSystemScanner();
    FakeCamera camera;
    Desk21 desk(*scanner, camera);
    TTwainXeFrm *frm = desk.command21(m_owner, folderId, 0);
    QVERIFY(frm);
    WaitUntil([frm] { return frm->DevicesListed(); });
    for (int n = 1; n <= 3; ++n) {
        frm->sptAcquire->click();
        WaitUntil([frm] { return !frm->Scanning(); });
    }
    QCOMPARE(frm->Pages().count(), 3);
    const QString pageFolder = frm->Pages().folder();

    // Page_2.jpg is refused, the others are stored: the box says which page failed and why, and
    // nothing of success.
    frm->spbSaveUpload->click();
    uploadAs(frm, QStringLiteral("Page"));
    QCOMPARE(desk.prompts.shown.size(), size_t(1));
    QCOMPARE(desk.prompts.shown.back().icon, ShellPrompts::Error);
    const QString said = desk.prompts.lastText();
    QVERIFY2(said.startsWith(Tr(WLS_Error, lang) + Tr(WLS_PagesNotUploaded, lang).arg(1).arg(3)), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Page_2.jpg: ") + GetResultText(rc::InAudit, lang).trimmed()),
             qPrintable(said));
    QVERIFY(!said.contains(QStringLiteral("Page_1.jpg")));
    QVERIFY(!said.contains(Tr(WLS_Ok, lang)));
    QVERIFY(frm->isVisible());

    // Only the refused page stays, shown, and its file alone is left.
    QCOMPARE(frm->Pages().names(), QStringList{QStringLiteral("ovscan_1.bmp")});
    QCOMPARE(QDir(pageFolder).entryList(QDir::Files), QStringList{QStringLiteral("ovscan_1.bmp")});
    QCOMPARE(frm->ImgIndex(), 0);
    QVERIFY(!frm->CurrentBmp().isNull());
    QVERIFY(!frm->tbUp->isVisibleTo(frm));

    // The second upload sends that page alone, under a name the server takes.
    frm->spbSaveUpload->click();
    uploadAs(frm, QStringLiteral("Page"));
    QCOMPARE(desk.prompts.lastText(), Tr(WLS_Over, lang));
    QVERIFY(!frm->isVisible());
    QCOMPARE(frm->Pages().count(), 0);

    Store store(m_server->dataDir());
    QStringList names;
    for (const FileRecord &f : store.folderFiles(folderId)) {
        names << f.name;
        QCOMPARE(store.versions(f.id).size(), 1);
    }
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Page.jpg"), QStringLiteral("Page_1.jpg"), QStringLiteral("Page_2.jpg"),
                                 QStringLiteral("Page_3.jpg")}));
}

void TwainXeFrmTest::withoutAnyDeviceTheWindowSaysSo()
{
    // SANE reads its configuration once per process: a scanner system with no device stands in.
    class NoScanner : public Scanner {
    public:
        QList<ScannerDevice> devices(QString *) override { return {}; }
        ScanResult scan(const ScanSettings &, const ScanProgress &, const ScanPage &,
                        const std::shared_ptr<CancelToken> &) override
        {
            return {0, false, QStringLiteral("no scanner found")};
        }
    } scanner;
    FakeCamera camera;
    Desk21 desk(scanner, camera);
    TTwainXeFrm *frm = desk.command21(m_owner, m_folder, 0);
    WaitUntil([frm] { return frm->DevicesListed(); });
    QCOMPARE(frm->cbTwainSource->count(), 0);
    QVERIFY(frm->LabelVideo->isVisible());
    QCOMPARE(frm->LabelVideo->text(), QStringLiteral("No scanner or camera found"));
    frm->sptAcquire->click();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("No scanner found"));
    frm->spbSaveUpload->click();
    QCOMPARE(desk.prompts.lastText(), QString::fromUtf8(WLS_NoImageFile.en));
    QVERIFY(!frm->UploadDialog());
}

void TwainXeFrmTest::closingDuringAScanDoesNotWaitForTheScanner()
{
    HeldScanner scanner;
    FakeCamera camera;
    RecordingPrompts prompts;
    auto *frm = new TTwainXeFrm(nullptr, scanner, camera, prompts);
    WaitUntil([frm] { return frm->DevicesListed(); });
    frm->Acquire();
    QVERIFY(frm->Scanning());
    QVERIFY(scanner.entered.waitFor(30000));
    const QString folder = frm->Pages().folder();
    QVERIFY(QFileInfo(folder).isDir());

    // The window goes while the scanner holds its scan: deleting it tells the scan to stop and
    // returns.
    delete frm;
    QVERIFY(!scanner.heldTooLong);

    // Let go, the scan ends on its own. The page it still delivers is written into the pages'
    // folder, which lasts as long as the scan and then goes with that page; what the scan reports
    // goes nowhere.
    scanner.letGo.signal();
    QVERIFY(scanner.returned.waitFor(30000));
    QVERIFY(scanner.stopSeen);
    QVERIFY(scanner.pageWritten);
    WaitUntil([&] { return !QFileInfo::exists(folder); });
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(prompts.shown.empty());
}

int main(int argc, char **argv)
{
    return RunQtTests<TwainXeFrmTest>(argc, argv);
}

#include "TwainXeFrmTest.moc"
