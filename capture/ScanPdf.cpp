/*
 * Builds one PDF from page files. Each page is first written as a JPEG file beside the PDF. With
 * recognition asked, writeWithText passes the JPEGs through Tesseract and its PDF renderer to lay
 * the text over the pictures. When no text can be had, WriteScanPdf falls back to
 * writePicturesOnly, which embeds the pictures through Leptonica, and the notice says why.
 * Progress reaches Tesseract's static callbacks through a thread-local pointer to the current
 * page's reporter; the stop token goes in as the monitor's cancel context. RunScanPdfUpload hands
 * WriteScanPdf to the generic upload run as the writer of its single file.
 */
#include "capture/ScanPdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <leptonica/allheaders.h>
#include <memory>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/renderer.h>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcOcr, "ov.capture.ocr", QtWarningMsg)

struct PixDeleter {
    // pixDestroy takes the pointer's address and nulls it; here only the local copy is nulled.
    void operator()(Pix *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

QStringList languageList(const QString &languages)
{
    // Empty pieces are dropped: "chi_sim++eng+" gives two names, and an empty string gives none.
    return languages.split(QLatin1Char('+'), Qt::SkipEmptyParts);
}

// Tesseract calls back without a context of its own: the page being recognised on this thread.
struct PageProgress {
    std::function<void(int percent)> report;
    int last = -1;
};
// Set just around each Recognize call and reset afterwards, so a callback outside recognition or
// on another thread sees null and reports nothing.
thread_local PageProgress *t_progress = nullptr;

bool onProgress(tesseract::ETEXT_DESC *monitor, int, int, int, int)
{
    // Only changes of the percentage are passed on, so repeated callbacks at the same progress
    // reach the reporter once.
    if (t_progress && t_progress->report && monitor->progress != t_progress->last) {
        t_progress->last = monitor->progress;
        t_progress->report(monitor->progress);
    }
    return true;
}

bool onCancel(void *stop, int)
{
    // cancel_this is the stop token's pointer; when it is null there is no token and this never
    // cancels.
    return stop && static_cast<const CancelToken *>(stop)->isCancelled();
}

enum class TextRun { Written, Stopped, NoText };

// The languages of the request that Tesseract cannot load. A missing first language fails the
// whole initialisation; each is then tried alone to name the ones that are missing.
QStringList missingLanguages(tesseract::TessBaseAPI &api, const char *dataPath, const QStringList &wanted,
                             bool initialised)
{
    QStringList missing;
    // After a successful initialisation, a language counts as missing when it is not among the
    // loaded ones.
    if (initialised) {
        std::vector<std::string> loaded;
        api.GetLoadedLanguagesAsVector(&loaded);
        for (const QString &l : wanted)
            if (std::find(loaded.begin(), loaded.end(), l.toStdString()) == loaded.end())
                missing << l;
        return missing;
    }
    for (const QString &l : wanted) {
        tesseract::TessBaseAPI alone;
        if (alone.Init(dataPath, l.toUtf8().constData()) != 0)
            missing << l;
    }
    // If initialisation failed but every language loads alone, the whole request is reported, so a
    // failure never yields an empty list.
    return missing.isEmpty() ? wanted : missing;
}

// The PDF with the recognised text, written through Tesseract's own PDF renderer: the JPEG files
// go in as they are and the words lie invisibly over them.
TextRun writeWithText(const QStringList &jpegs, const QList<int> &dpis, const QString &pdfPath,
                      const ScanPdfOptions &options,
                      const std::function<void(int k, int count, int percent)> &recognizing,
                      const std::shared_ptr<CancelToken> &stop, QString *notice)
{
    const QStringList wanted = languageList(options.languages);
    const QByteArray data = QFile::encodeName(options.dataPath);
    // An empty data path becomes null, so Tesseract looks in its own default place.
    const char *dataPath = options.dataPath.isEmpty() ? nullptr : data.constData();
    const QByteArray languages = wanted.join(QLatin1Char('+')).toUtf8();
    tesseract::TessBaseAPI api;
    // An empty language list skips Init entirely; the option text as given is then reported as
    // missing.
    const bool initialised =
        !wanted.isEmpty() && api.Init(dataPath, languages.constData(), tesseract::OEM_DEFAULT) == 0;
    const QStringList missing =
        wanted.isEmpty() ? QStringList{options.languages} : missingLanguages(api, dataPath, wanted, initialised);
    if (!missing.isEmpty()) {
        *notice = Tr(WLS_OcrNoLanguage, options.language).arg(missing.join(QLatin1Char('+')));
        return TextRun::NoText;
    }
    // Whole pages with columns and blocks, as the tesseract command reads them.
    api.SetPageSegMode(tesseract::PSM_AUTO);

    const auto failed = [&](const QString &why) {
        qCWarning(lcOcr) << "recognition failed:" << why;
        *notice = Tr(WLS_OcrFailed, options.language).arg(why);
        return TextRun::NoText;
    };
    // The renderer adds ".pdf" to the name it is given.
    QString base = pdfPath;
    // For "report.pdf" the base is "report" and the renderer writes the asked path directly; for
    // "scan.tmp" the base is "scan.tmp.text" and the renderer writes "scan.tmp.text.pdf", which is
    // renamed at the end.
    if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        base.chop(4);
    else
        base += QStringLiteral(".text");
    const QString written = base + QStringLiteral(".pdf");
    const QByteArray baseName = QFile::encodeName(base);
    // false keeps the page pictures in the output instead of writing the text alone.
    tesseract::TessPDFRenderer renderer(baseName.constData(), api.GetDatapath(), false);
    const QByteArray title = QFileInfo(pdfPath).completeBaseName().toUtf8();
    if (!renderer.BeginDocument(title.constData()))
        return failed(QStringLiteral("the PDF file cannot be started"));

    const int count = int(jpegs.size());
    for (int k = 0; k < count; ++k) {
        // Checked before each page, so a stop between pages ends the run before Tesseract is
        // started again.
        if (stop && stop->isCancelled())
            return TextRun::Stopped;
        if (recognizing)
            recognizing(k, count, 0);
        const QByteArray jpeg = QFile::encodeName(jpegs[k]);
        PixPtr pix(pixRead(jpeg.constData()));
        if (!pix)
            return failed(QStringLiteral("%1 cannot be read").arg(QFileInfo(jpegs[k]).fileName()));
        // The page's own resolution is given both to the picture and as source resolution, so
        // recognition does not fall back to a resolution of its own.
        pixSetResolution(pix.get(), dpis[k], dpis[k]);
        api.SetImage(pix.get());
        api.SetSourceResolution(dpis[k]);
        // The renderer takes the page's picture from this file, unchanged.
        api.SetInputName(jpeg.constData());
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = onCancel;
        monitor.cancel_this = stop.get();
        monitor.progress_callback2 = onProgress;
        PageProgress progress;
        if (recognizing)
            progress.report = [&recognizing, k, count](int percent) { recognizing(k, count, percent); };
        t_progress = &progress;
        const int rc = api.Recognize(&monitor);
        t_progress = nullptr;
        // The token is checked before rc, so a cancelled recognition is reported as stopped and
        // never as a failure.
        if (stop && stop->isCancelled())
            return TextRun::Stopped;
        if (rc != 0)
            return failed(QStringLiteral("page %1").arg(k + 1));
        if (!renderer.AddImage(&api))
            return failed(QStringLiteral("page %1 cannot be written").arg(k + 1));
        // Drops this page's results before the next page's image is set.
        api.Clear();
    }
    if (!renderer.EndDocument())
        return failed(QStringLiteral("the PDF file cannot be finished"));
    // A renamed output first removes any file at the asked path, since QFile::rename does not
    // overwrite an existing file.
    if (written != pdfPath) {
        QFile::remove(pdfPath);
        if (!QFile::rename(written, pdfPath))
            return failed(QStringLiteral("%1 cannot be renamed").arg(written));
    }
    return TextRun::Written;
}

// The PDF of the pictures alone, through Leptonica's PDF writer (which Tesseract's renderer is
// built on); JPEG files are embedded as they are.
bool writePicturesOnly(const QStringList &jpegs, const QString &pdfPath, int quality, QString *error)
{
    // L_COPY makes the array keep its own copies, so the temporary encoded names may go at once.
    SARRAY *files = sarrayCreate(int(jpegs.size()));
    for (const QString &jpeg : jpegs)
        sarrayAddString(files, QFile::encodeName(jpeg).constData(), L_COPY);
    const QByteArray title = QFileInfo(pdfPath).completeBaseName().toUtf8();
    const QByteArray out = QFile::encodeName(pdfPath);
    // Resolution 0: each page at its own. The library's progress notes stay off the terminal.
    const l_int32 severity = setMsgSeverity(L_SEVERITY_WARNING);
    const l_ok rc = saConvertFilesToPdf(files, 0, 1.0f, L_JPEG_ENCODE, quality, title.constData(), out.constData());
    setMsgSeverity(severity);
    sarrayDestroy(&files);
    if (rc != 0) {
        // A partly written file is removed, so a failure leaves no PDF behind.
        QFile::remove(pdfPath);
        *error = QStringLiteral("the PDF file %1 cannot be written").arg(QFileInfo(pdfPath).fileName());
        return false;
    }
    return true;
}

// The resolution a page file (or its JPEG copy) says it has.
int pageDpi(const QString &jpeg)
{
    const QByteArray name = QFile::encodeName(jpeg);
    PixPtr header(pixRead(name.constData()));
    // A file that cannot be read, or one stating no vertical resolution, gets kDefaultPageDpi;
    // only the Y resolution is read, and it is later used for both axes.
    const int dpi = header ? pixGetYRes(header.get()) : 0;
    return dpi > 0 ? dpi : kDefaultPageDpi;
}

} // namespace

ScanPdfOutcome WriteScanPdf(const QStringList &pageFiles, const QString &pdfPath, const ScanPdfOptions &options,
                            const std::function<void(int k, int count, int percent)> &recognizing,
                            const std::shared_ptr<CancelToken> &stop)
{
    ScanPdfOutcome out;
    if (pageFiles.isEmpty()) {
        out.error = QStringLiteral("there is no page for the PDF file");
        return out;
    }
    // The pictures as JPEG files beside the PDF, gone again when it is written.
    const QString folder = QFileInfo(pdfPath).path() + QLatin1Char('/');
    QStringList jpegs;
    // The guard removes every JPEG listed so far on every return. Each name is listed before it is
    // written, so a half-written copy goes too.
    const auto cleanUp = qScopeGuard([&jpegs] {
        for (const QString &jpeg : std::as_const(jpegs))
            QFile::remove(jpeg);
    });
    QList<int> dpis;
    for (int k = 0; k < pageFiles.size(); ++k) {
        if (stop && stop->isCancelled()) {
            out.stopped = true;
            return out;
        }
        // The copies are numbered by page index in the PDF's folder: ovpdf_0.jpg, ovpdf_1.jpg and
        // so on.
        const QString jpeg = folder + QStringLiteral("ovpdf_%1.jpg").arg(k);
        jpegs << jpeg;
        if (!WritePageAsJpeg(pageFiles[k], jpeg, &out.error, options.quality))
            return out;
        dpis << pageDpi(jpeg);
    }

    if (options.recognize) {
        TextRun run = TextRun::NoText;
        // Exceptions from recognition leave run at NoText, so the pictures-only PDF is still
        // written, with the exception's text in the notice.
        try {
            run = writeWithText(jpegs, dpis, pdfPath, options, recognizing, stop, &out.notice);
        } catch (const std::exception &e) {
            out.notice = Tr(WLS_OcrFailed, options.language).arg(QString::fromLocal8Bit(e.what()));
        }
        if (run == TextRun::Written) {
            out.written = out.textLayer = true;
            return out;
        }
        // Same base as in writeWithText, so any partial renderer output is removed, for example
        // "scan.tmp.text.pdf". For a ".pdf" path this is the asked file itself.
        QString base = pdfPath;
        if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            base.chop(4);
        else
            base += QStringLiteral(".text");
        QFile::remove(base + QStringLiteral(".pdf"));
        // A stop during recognition ends the run without the pictures-only fallback.
        if (run == TextRun::Stopped) {
            out.stopped = true;
            return out;
        }
    }
    if (stop && stop->isCancelled()) {
        out.stopped = true;
        return out;
    }
    // Reached when recognition is off or gave no text; error is set only by this step or by a
    // failed JPEG copy.
    out.written = writePicturesOnly(jpegs, pdfPath, options.quality, &out.error);
    return out;
}

ScanUploadResult RunScanPdfUpload(const ScanUploadTarget &target, const QStringList &pageFiles, const QString &name,
                                  const ScanPdfOptions &options, const ScanUploadEvents &events,
                                  const std::shared_ptr<CancelToken> &stop)
{
    QList<ScanUploadFile> files;
    // Without pages the list stays empty, so the run sends nothing.
    if (!pageFiles.isEmpty())
        files << ScanUploadFile{PdfFileName(name), pageFiles};
    ScanPdfOptions o = options;
    // The notice is written in the target's language, whatever the options said.
    o.language = target.language;
    return RunScanFilesUpload(
        target, files,
        [&](int, const QString &path, QString *error, QString *notice) {
            const ScanPdfOutcome made = WriteScanPdf(pageFiles, path, o, events.recognizing, stop);
            *notice = made.notice;
            if (!made.written)
                *error = made.error;
            return made.written;
        },
        events, stop);
}

} // namespace ov
