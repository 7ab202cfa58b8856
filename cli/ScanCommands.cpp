/*
 * Implements the scan command. It checks the options, loads the scanning module at run time and
 * scans pages into a ScanPages store. It then uploads the pages as separate JPEG files or as one
 * PDF and reports each result. The module is reached only through LoadedScanImaging, whose load()
 * must succeed before operator-> is used. The scanning, recognising and uploading progress lines
 * share standard error with the per-page lines, so each is finished before output follows. One
 * cancel token is watched by the scan, the PDF writer and the upload, and an interrupted run ends
 * with 130.
 */
#include "cli/ScanCommands.h"

#include "capture/ScanUpload.h"
#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "cli/ScanImaging.h"
#include "cli/TransferCommands.h"
#include "foundation/ClientConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <memory>

namespace ov::cli {

#ifdef OV_SCAN_MODULE
const char kScanSummary[] = "scan pages and upload them into a folder as JPEG files or one\n"
                            "searchable PDF ('ovc help scan' lists its options)";
#else
const char kScanSummary[] = "scan pages and upload them into a folder as JPEG files or one PDF:\n"
                            "not in this build, which was made without the GUI libraries";
#endif

namespace {

#ifdef OV_SCAN_MODULE
// A compile-time constant, so both builds compile the same command code and choose at run time
// what to do.
constexpr bool kScanning = true;
#else
constexpr bool kScanning = false;
#endif

const char kNoScanning[] = "this build has no scanning: it was made without the GUI libraries";

const char kHelp[] = R"(usage: ovc scan OWNER FOLDER [--device NAME] [--source flatbed|feeder] [--pages N]
                [--resolution DPI] [--mode color|gray] [--watermark] [--archive ID]
                [--name NAME] [--pdf] [--ocr] [--lang LANGS] [--list]

Scans pages and uploads them into the folder as JPEG files, as the capture window does, and
prints "scanned N WIDTHxHEIGHT" per page, then "uploaded KEY NAME" per file and, with --archive,
"linked KEY ID" after each file linked to that archive record. --device names the scanner (the
first one by default; --list prints "device NAME LABEL" lines and exits). --pages takes that many
pages (default: one from a flatbed, every sheet in the feeder). --resolution and --mode set the
scanner; without them its own settings apply. --watermark stamps the server's watermark on every
page. --name gives the file names (default "Scan": Scan.jpg, or Scan_1.jpg ... for several
pages). A file the server does not store is named with the reason; then the pages not uploaded
are kept and their folder is named, the pages stored are not.

--pdf uploads all pages as one PDF file instead (Scan.pdf), the pages as JPEG pictures in their
order. --ocr (which implies --pdf) recognises the text of each page and lays it invisibly
beneath the picture, so that searches and PDF viewers find and select the words; --lang names
the languages of the text recognition, joined by "+" (default chi_sim+eng: simplified Chinese
and English). When the language data is missing or the recognition fails, the reason is told,
the PDF is uploaded without the text and ovc ends with 1.
)";

// The scanner and the pictures, from the scan module; kept loaded until the process ends.
class LoadedScanImaging {
public:
    // False with error() set when there is no module or it cannot be used.
    bool load()
    {
#ifdef OV_SCAN_MODULE
        // Beside ovc in the build tree, in the programs' private folder when installed; nowhere else.
        const QString dir = QCoreApplication::applicationDirPath();
        // Two candidate paths: beside the executable first, then the installed module folder
        // relative to it; the first existing file is used.
        const QStringList places{
            dir + QStringLiteral("/" OV_SCAN_MODULE),
            QDir::cleanPath(dir + QStringLiteral("/" OV_SCAN_MODULE_INSTALLED "/" OV_SCAN_MODULE))};
        QString path;
        for (const QString &place : places) {
            if (QFileInfo(place).isFile()) {
                path = place;
                break;
            }
        }
        if (path.isEmpty()) {
            m_error =
                QStringLiteral("scanning needs the module %1, which is in neither %2 nor %3")
                    .arg(QStringLiteral(OV_SCAN_MODULE), QFileInfo(places[0]).path(), QFileInfo(places[1]).path());
            return false;
        }
        m_library.setFileName(path);
        // Resolves every symbol when the library is loaded rather than at resolve(), so an
        // unresolvable symbol fails load() here.
        m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!m_library.load()) {
            m_error = QStringLiteral("the scan module cannot be loaded: %1").arg(m_library.errorString());
            return false;
        }
        // A missing entry point and a factory that refuses kScanImagingVersion both leave
        // m_imaging null, and both are reported as a version mismatch.
        const auto create = reinterpret_cast<ScanImagingFactory>(m_library.resolve(kScanImagingEntry));
        m_imaging.reset(create ? create(kScanImagingVersion) : nullptr);
        if (!m_imaging) {
            m_error = QStringLiteral("the scan module %1 belongs to another version of ovc").arg(path);
            return false;
        }
        return true;
#else
        m_error = QString::fromLatin1(kNoScanning);
        return false;
#endif
    }
    QString error() const
    {
        return m_error;
    }
    // Null until load() succeeds, so every caller checks load() before dereferencing.
    ScanImaging *operator->() const
    {
        return m_imaging.get();
    }

private:
    // Never unloaded: the module's code must outlive every object it made.
    QLibrary m_library;
    // Declared after m_library, so it is destroyed before the library object is.
    std::unique_ptr<ScanImaging> m_imaging;
    QString m_error;
};

int listDevices(LoadedScanImaging &imaging)
{
    if (!imaging.load())
        return Fail(imaging.error());
    QString error;
    const QList<ScanDeviceEntry> list = imaging->devices(&error);
    // An empty list without an error means there are no scanners; that prints nothing and
    // succeeds.
    if (list.isEmpty() && !error.isEmpty())
        return Fail(QStringLiteral("the scanners cannot be listed: %1").arg(error));
    for (const ScanDeviceEntry &d : list)
        Out() << "device\t" << TerminalText(d.name) << '\t' << TerminalText(d.label) << Qt::endl;
    return 0;
}

} // namespace

int RunScan(const QStringList &args)
{
    const QString help = QStringLiteral("ovc scan --help");
    if (args.contains(QLatin1String("--help"))) {
        Out() << kHelp;
        // --help works in both builds; without scanning it adds why the command cannot run.
        if (!kScanning)
            Out() << '\n' << kNoScanning << ".\n";
        Out().flush();
        return 0;
    }
    if (!kScanning)
        return Fail(QString::fromLatin1(kNoScanning));
    // Created before parsing so that --list can use it; nothing is loaded until load() is called.
    LoadedScanImaging imaging;
    const Args a(args,
                 {QStringLiteral("device"), QStringLiteral("source"), QStringLiteral("pages"),
                  QStringLiteral("resolution"), QStringLiteral("mode"), QStringLiteral("archive"),
                  QStringLiteral("name"), QStringLiteral("lang")},
                 {QStringLiteral("watermark"), QStringLiteral("list"), QStringLiteral("pdf"), QStringLiteral("ocr")});
    if (!a.ok())
        return Usage(a.error(), help);
    // --list is handled before OWNER, FOLDER and login are required, so "ovc scan --list" alone is
    // enough.
    if (a.has(QStringLiteral("list")))
        return listDevices(imaging);
    bool okOwner = false, okFolder = false, ok = true;
    const int owner = a.positionals().value(0).toInt(&okOwner);
    const qint64 folder = a.positionals().value(1).toLongLong(&okFolder);
    // The size check rejects extra positionals; a missing one comes back empty and fails the
    // number conversion.
    if (a.positionals().size() != 2 || !okOwner || !okFolder)
        return Usage(QStringLiteral("scan needs OWNER and FOLDER (numbers)"), help);

    ScanJob settings;
    settings.device = a.value(QStringLiteral("device"));
    const QString source = a.value(QStringLiteral("source"));
    // A --source with any other value, even an empty one, is a usage error; without the option,
    // settings.source keeps its default.
    if (source == QLatin1String("flatbed"))
        settings.source = ScanJob::Source::Flatbed;
    else if (source == QLatin1String("feeder"))
        settings.source = ScanJob::Source::Feeder;
    else if (a.has(QStringLiteral("source")))
        return Usage(QStringLiteral("--source must be flatbed or feeder"), help);
    const QString mode = a.value(QStringLiteral("mode"));
    if (mode == QLatin1String("color"))
        settings.mode = ScanJob::Mode::Color;
    else if (mode == QLatin1String("gray"))
        settings.mode = ScanJob::Mode::Gray;
    else if (a.has(QStringLiteral("mode")))
        return Usage(QStringLiteral("--mode must be color or gray"), help);
    if (a.has(QStringLiteral("pages"))) {
        settings.pages = a.value(QStringLiteral("pages")).toInt(&ok);
        if (!ok || settings.pages <= 0)
            return Usage(QStringLiteral("--pages must be a number above 0"), help);
    }
    if (a.has(QStringLiteral("resolution"))) {
        settings.resolution = a.value(QStringLiteral("resolution")).toInt(&ok);
        // Values outside 1 to 19200 are rejected before any scanner is contacted.
        if (!ok || settings.resolution <= 0 || settings.resolution > 19200)
            return Usage(QStringLiteral("--resolution must be a number of dots per inch"), help);
    }
    qint64 archive = 0;
    if (a.has(QStringLiteral("archive"))) {
        archive = a.value(QStringLiteral("archive")).toLongLong(&ok);
        if (!ok || archive <= 0)
            return Usage(QStringLiteral("--archive must be a record id above 0"), help);
    }
    const QString name = a.value(QStringLiteral("name"), QStringLiteral("Scan"));
    const bool ocr = a.has(QStringLiteral("ocr"));
    // --ocr implies --pdf, and recognition in the PDF options is switched on only by --ocr.
    const bool pdf = ocr || a.has(QStringLiteral("pdf"));
    ScanPdfOptions pdfOptions;
    pdfOptions.recognize = ocr;
    if (a.has(QStringLiteral("lang"))) {
        if (!ocr)
            return Usage(QStringLiteral("--lang goes with --ocr"), help);
        pdfOptions.languages = a.value(QStringLiteral("lang"));
        // Accepts names of letters, digits and underscores joined by single "+", such as
        // chi_sim+eng; "eng+", "+eng" and "a++b" fail.
        static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_]+(\\+[A-Za-z0-9_]+)*$"));
        if (!valid.match(pdfOptions.languages).hasMatch())
            return Usage(QStringLiteral("--lang takes language names joined by \"+\", such as chi_sim+eng"), help);
    }
    // Login is checked only after every option is valid, so usage errors are reported without a
    // session.
    if (!LoggedIn())
        return NeedLogin();
    const ScanUploadTarget target = ScanUploadTargetFromConfig(ClientConfig(), owner, folder, archive);
    // The file name is checked against the target's language before the module is loaded or the
    // scanner is used.
    const QString bad = CheckTypedName(name, target.language);
    if (!bad.isEmpty())
        return Usage(bad, help);

    if (!imaging.load())
        return Fail(imaging.error());
    if (a.has(QStringLiteral("watermark"))) {
        QString why;
        // The watermark is fetched and set before scanning so that every page gets it; a failed
        // fetch or a failed setWatermark ends the run.
        const QByteArray mark = FetchWatermarkFile(target, 10000, &why);
        if (!why.isEmpty() || !imaging->setWatermark(mark, &why))
            return Fail(QStringLiteral("the server's watermark cannot be had: %1").arg(why));
    }

    // The same token goes to the scan, the PDF writer and the upload, so one interrupt stops
    // whichever of them is running.
    const std::shared_ptr<CancelToken> stop = InstallBreakOnInterrupt();
    ScanPages pages;
    if (!pages.ok())
        return Fail(pages.error());
    QString pageError;
    ScanOutcome scanned;
    {
        // Scoped so that the progress line is finished, and destroyed, before the scan results are
        // examined.
        ProgressLine progress(QStringLiteral("scanning"));
        // The callbacks give percent progress, the path for incoming page n, and one call per
        // finished page; the last returns false and keeps the reason in pageError when ScanPages
        // cannot adopt the file.
        scanned = imaging->scan(
            settings, [&progress](int percent) { progress.update(percent, 100); },
            [&pages](int n) { return pages.incomingPath(n); },
            [&](const QString &file, int width, int height) {
                // Ends the progress line first, so the "scanned" line starts on a line of its own.
                progress.finish();
                if (pages.adopt(file) < 0) {
                    pageError = pages.error();
                    return false;
                }
                Out() << "scanned\t" << pages.count() << '\t' << width << 'x' << height << Qt::endl;
                return true;
            },
            stop);
        progress.finish();
    }
    // Checked before any error, so an interrupt ends with 130 even if the scan also reported a
    // failure.
    if (scanned.cancelled || stop->isCancelled()) {
        Err() << "ovc: interrupted" << Qt::endl;
        return 130;
    }
    if (!pageError.isEmpty())
        return Fail(pageError);
    if (!scanned.error.isEmpty())
        return Fail(scanned.error);
    // A scan with neither an error nor a page still fails.
    if (pages.count() == 0)
        return Fail(QStringLiteral("the scanner delivered no page"));

    QStringList files;
    for (int i = 0; i < pages.count(); ++i)
        files << pages.path(i);
    ScanUploadResult r;
    {
        ProgressLine progress(QStringLiteral("uploading"));
        ScanUploadEvents events;
        events.progress = [&progress](int position) { progress.update(position, 100); };
        // Reports a failed archive link under the file's key, naming the record and the server's
        // answer.
        events.linkFailed = [archive](std::int64_t key, const QString &answer) {
            FailFor(QString::number(key),
                    QStringLiteral("not linked to the archive record %1: %2").arg(archive).arg(answer));
        };
        if (pdf) {
            pdfOptions.language = target.language;
            // Lives only in the pdf branch, while events.recognizing captures it by reference;
            // that callback must not be called after this branch ends.
            ProgressLine recognising(QStringLiteral("recognising"));
            events.recognizing = [&recognising](int k, int count, int percent) {
                // Progress across all pages: for k=1, count=3 and percent=50 it draws 150 of 300.
                recognising.update(std::int64_t(k) * 100 + percent, std::int64_t(count) * 100);
            };
            // A single upload entry holds the PDF name and every page file; the lambda writes the
            // PDF at the path it is given and returns whether it was written.
            r = RunScanFilesUpload(
                target, {ScanUploadFile{PdfFileName(name), files}},
                [&](int, const QString &path, QString *error, QString *notice) {
                    const ScanPdfOutcome made = imaging->writePdf(files, path, pdfOptions, events.recognizing, stop);
                    recognising.finish();
                    *notice = made.notice;
                    if (!made.written)
                        *error = made.error;
                    return made.written;
                },
                events, stop);
        } else {
            r = RunScanUpload(target, files, name, events, stop);
        }
        progress.finish();
    }
    // Keys, names and reasons run in parallel, one entry per file; a key of 0 or below marks a
    // file the server did not store, reported with its reason.
    for (qsizetype i = 0; i < r.keys.size(); ++i) {
        const QString file = r.names.value(i);
        if (r.keys[i] <= 0) {
            FailFor(file, r.reasons.value(i));
            continue;
        }
        Out() << "uploaded\t" << r.keys[i] << '\t' << TerminalText(file) << Qt::endl;
        // "linked" is printed only for a stored file whose reason is empty.
        if (archive > 0 && r.reasons.value(i).isEmpty())
            Out() << "linked\t" << r.keys[i] << '\t' << archive << Qt::endl;
    }
    // A complete upload that carries a notice still ends with 1, after the notice is printed.
    if (r.complete()) {
        if (r.notice.isEmpty())
            return 0;
        // Uploaded, but without the text asked for.
        Err() << "ovc: " << r.notice << Qt::endl;
        return 1;
    }
    // What the server stored goes: sent again it would become new versions. The rest is kept.
    for (const QString &page : r.storedPages())
        pages.drop(page);
    // keepFiles is called only when pages remain, so a run whose pages were all stored keeps
    // nothing.
    if (pages.count() > 0)
        pages.keepFiles();
    // An interrupted upload ends with 130 and names the folder only if pages were kept.
    if (r.stopped) {
        Err() << "ovc: interrupted";
        if (pages.count() > 0)
            Err() << "; the pages not uploaded are kept in " << TerminalText(pages.folder());
        Err() << Qt::endl;
        return 130;
    }
    // The error is printed but does not set the exit code: every incomplete, uninterrupted upload
    // ends with 1.
    if (!r.error.isEmpty())
        Fail(r.error);
    // Counts against r.pageCount, as in "2 of 5 pages were not uploaded".
    if (r.notUploaded() > 0)
        Err() << "ovc: " << r.notUploaded() << " of " << r.pageCount << " pages were not uploaded; they are kept in "
              << TerminalText(pages.folder()) << Qt::endl;
    return 1;
}

} // namespace ov::cli
