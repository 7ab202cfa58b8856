// Scanned pages as one searchable PDF file on the reference server: a page drawn from known
// Chinese and English text at 300 dpi comes back from the stored PDF (read by pdftotext) with at
// least 95 % of its characters right, the pages in their order; missing language data still
// stores the PDF, without text, and says why; a stop during the recognition sends nothing.
#include "capture/ScanCapture.h"
#include "capture/ScanPdf.h"
#include "foundation/ClientConfig.h"
#include "server/Store.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"

#include <QFontDatabase>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

using namespace ov;
using namespace ov::test;

namespace {

const QStringList kChinese{QStringLiteral("扫描文件的文字识别测试"), QStringLiteral("合并为可搜索的文档格式")};
const QStringList kEnglish{QStringLiteral("The quick brown fox jumps over the lazy dog"),
                           QStringLiteral("Searchable scans for the archive records 2026")};
constexpr int kDpi = 300;

// An A4 page at 300 dpi with the lines drawn in black on white.
QImage page(const QStringList &lines, const QString &family, int pixelSize)
{
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.fill(Qt::white);
    const int dpm = int(kDpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    QPainter p(&image);
    QFont font(family);
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::black);
    int y = 400;
    for (const QString &line : lines) {
        p.drawText(QPoint(240, y), line);
        y += pixelSize * 2;
    }
    return image;
}

// The characters of text that belong to the language, without blanks.
QString chineseOf(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.unicode() >= 0x3400)
            out += c;
    return out;
}
QString englishOf(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.unicode() > 0x20 && c.unicode() < 0x7f)
            out += c;
    return out;
}

// 1 - edit distance / expected length.
double accuracy(const QString &expected, const QString &got)
{
    std::vector<int> row(got.size() + 1);
    for (qsizetype j = 0; j <= got.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= expected.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= got.size(); ++j) {
            const int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (expected[i - 1] == got[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return 1.0 - double(row[got.size()]) / double(std::max<qsizetype>(1, expected.size()));
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of one page of a PDF file.
QString pdfText(const QString &pdf, int pageNumber)
{
    const QString n = QString::number(pageNumber);
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf, QStringLiteral("-")});
}

} // namespace

class SearchablePdfTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void recognisedTextIsFoundInTheStoredPdf();
    void missingLanguageDataStoresThePdfWithoutText();
    void stopDuringTheRecognitionSendsNothing();

private:
    // The stored PDF file of that name, written to a file of the test; empty when there is none.
    QString storedPdf(const QString &name, qint64 *id = nullptr);

    std::unique_ptr<ServerProcess> m_server;
    QTemporaryDir m_dir; // the pages
    QTemporaryDir m_out; // the stored files read back
    ScanUploadTarget m_target;
    QStringList m_pages; // a Chinese page, then an English one
};

void SearchablePdfTest::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(), "pdftotext is missing");
    // A plain sans face, as most printed Chinese text is set.
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QString cjk;
    for (const char *wanted : {"Noto Sans CJK SC", "WenQuanYi Zen Hei"})
        if (cjk.isEmpty() && families.contains(QLatin1String(wanted)))
            cjk = QLatin1String(wanted);
    QVERIFY2(!cjk.isEmpty(), "no sans font with Chinese glyphs (fonts-noto-cjk)");

    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                         QStringLiteral("--add-folder"), QStringLiteral("alice:Scans")};
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    HandOver(ConfigFor(*m_server), *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    m_target =
        ScanUploadTargetFromConfig(ClientConfig(), int(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice"))),
                                   m_server->idOf(QStringLiteral("folder"), QStringLiteral("Scans")), 77);

    const QList<QImage> images{page(kChinese, cjk, 64), page(kEnglish, QStringLiteral("DejaVu Sans"), 60)};
    for (qsizetype i = 0; i < images.size(); ++i) {
        m_pages << m_dir.filePath(QStringLiteral("ovscan_%1.bmp").arg(i));
        QString error;
        QVERIFY2(WritePageFile(images[i], m_pages.last(), &error), qPrintable(error));
    }
}

void SearchablePdfTest::cleanupTestCase()
{
    m_server.reset();
}

QString SearchablePdfTest::storedPdf(const QString &name, qint64 *id)
{
    Store store(m_server->dataDir());
    for (const FileRecord &f : store.folderFiles(m_target.folderId)) {
        if (f.name != name)
            continue;
        const QString path = m_out.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(store.readBlob(store.versions(f.id).last().blob)) < 0)
            return {};
        if (id)
            *id = f.id;
        return path;
    }
    return {};
}

void SearchablePdfTest::recognisedTextIsFoundInTheStoredPdf()
{
    QList<int> recognised;
    ScanUploadEvents events;
    events.recognizing = [&recognised](int k, int count, int) {
        if (count == 2 && (recognised.isEmpty() || recognised.last() != k))
            recognised << k;
    };
    const ScanUploadResult r =
        RunScanPdfUpload(m_target, m_pages, QStringLiteral("Contract.jpg"), ScanPdfOptions{}, events, nullptr);
    QVERIFY2(r.complete(), qPrintable(r.hint));
    QVERIFY2(r.notice.isEmpty(), qPrintable(r.notice));
    QCOMPARE(r.names, QStringList{QStringLiteral("Contract.pdf")});
    QCOMPARE(r.storedPages(), m_pages);
    QCOMPARE(recognised, (QList<int>{0, 1}));
    // The PDF made beside the pages went after its upload; the pages are the caller's.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);

    qint64 id = 0;
    const QString pdf = storedPdf(QStringLiteral("Contract.pdf"), &id);
    QVERIFY(!pdf.isEmpty());
    QVERIFY(Store(m_server->dataDir()).hasArchiveLink(id, 77));
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QLatin1String("(A4)")), qPrintable(info));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("/DCTDecode"));

    // Each language on its own page, in the pages' order.
    const QString first = pdfText(pdf, 1), second = pdfText(pdf, 2);
    const double cn = accuracy(chineseOf(kChinese.join(QString())), chineseOf(first));
    const double en = accuracy(englishOf(kEnglish.join(QString())), englishOf(second));
    QVERIFY2(cn >= 0.95, qPrintable(QStringLiteral("Chinese %1: %2").arg(cn).arg(first)));
    QVERIFY2(en >= 0.95, qPrintable(QStringLiteral("English %1: %2").arg(en).arg(second)));
}

void SearchablePdfTest::missingLanguageDataStoresThePdfWithoutText()
{
    ScanPdfOptions options;
    options.languages = QStringLiteral("eng+zzz_missing");
    const ScanUploadResult r =
        RunScanPdfUpload(m_target, m_pages, QStringLiteral("NoText"), options, ScanUploadEvents{}, nullptr);
    QVERIFY2(r.complete(), qPrintable(r.hint));
    QCOMPARE(r.notice, Tr(WLS_OcrNoLanguage, HSL_ENG).arg(QStringLiteral("zzz_missing")));
    QVERIFY(r.hint.contains(r.notice));

    const QString pdf = storedPdf(QStringLiteral("NoText.pdf"));
    QVERIFY(!pdf.isEmpty());
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QLatin1String("(A4)")), qPrintable(info));
    for (int n : {1, 2})
        QVERIFY2(pdfText(pdf, n).trimmed().remove(QLatin1Char('\f')).isEmpty(), qPrintable(pdfText(pdf, n)));
}

void SearchablePdfTest::stopDuringTheRecognitionSendsNothing()
{
    const std::shared_ptr<CancelToken> stop = CancelToken::Create();
    ScanUploadEvents events;
    events.recognizing = [stop](int, int, int) { stop->cancel(); };
    const ScanUploadResult r =
        RunScanPdfUpload(m_target, m_pages, QStringLiteral("Stopped"), ScanPdfOptions{}, events, stop);
    QVERIFY(r.stopped);
    QVERIFY(!r.complete());
    QVERIFY(r.keys.isEmpty());
    QCOMPARE(r.notUploaded(), 2);
    QVERIFY(storedPdf(QStringLiteral("Stopped.pdf")).isEmpty());
    // Nothing is left beside the pages, and the pages stay.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
}

int main(int argc, char **argv)
{
    return RunQtTests<SearchablePdfTest>(argc, argv);
}
#include "SearchablePdfTest.moc"
