#include "cli/ScanCommands.h"

#include "capture/ScanCapture.h"
#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "cli/TransferCommands.h"
#include "foundation/ClientConfig.h"
#include "platform/Scanner.h"

namespace ov::cli {

namespace {

const char kHelp[] = R"(usage: ovc scan OWNER FOLDER [--device NAME] [--source flatbed|feeder] [--pages N]
                [--resolution DPI] [--mode color|gray] [--watermark] [--archive ID]
                [--name NAME] [--list]

Scans pages and uploads them into the folder as JPEG files, as the capture window does:
"scanned N WIDTHxHEIGHT" per page, then "uploaded KEY NAME" per file and, with --archive,
"linked KEY ID" for each file linked to that archive record. --device names the scanner (the
first one by default; --list prints "device NAME LABEL" lines and exits). --pages takes that many
pages (default: one from a flatbed, every sheet in the feeder). --resolution and --mode set the
scanner; without them its own settings apply. --watermark stamps the server's watermark on every
page. --name gives the file names (default "Scan": Scan.jpg, or Scan_1.jpg ... for several
pages). When an upload fails the pages are kept and their folder is named.
)";

int listDevices()
{
    QString error;
    const auto scanner = CreateSystemScanner();
    const QList<ScannerDevice> list = scanner->devices(&error);
    if (list.isEmpty() && !error.isEmpty())
        return Fail(QStringLiteral("the scanners cannot be listed: %1").arg(error));
    for (const ScannerDevice &d : list)
        Out() << "device\t" << TerminalText(d.name) << '\t' << TerminalText(d.label) << Qt::endl;
    return 0;
}

} // namespace

int RunScan(const QStringList &args)
{
    const QString help = QStringLiteral("ovc scan --help");
    if (args.contains(QLatin1String("--help"))) {
        Out() << kHelp;
        Out().flush();
        return 0;
    }
    const Args a(args,
                 {QStringLiteral("device"), QStringLiteral("source"), QStringLiteral("pages"),
                  QStringLiteral("resolution"), QStringLiteral("mode"), QStringLiteral("archive"),
                  QStringLiteral("name")},
                 {QStringLiteral("watermark"), QStringLiteral("list")});
    if (!a.ok())
        return Usage(a.error(), help);
    if (a.has(QStringLiteral("list")))
        return listDevices();
    bool okOwner = false, okFolder = false, ok = true;
    const int owner = a.positionals().value(0).toInt(&okOwner);
    const qint64 folder = a.positionals().value(1).toLongLong(&okFolder);
    if (a.positionals().size() != 2 || !okOwner || !okFolder)
        return Usage(QStringLiteral("scan needs OWNER and FOLDER (numbers)"), help);

    ScanSettings settings;
    settings.device = a.value(QStringLiteral("device"));
    const QString source = a.value(QStringLiteral("source"));
    if (source == QLatin1String("flatbed"))
        settings.source = ScanSettings::Source::Flatbed;
    else if (source == QLatin1String("feeder"))
        settings.source = ScanSettings::Source::Feeder;
    else if (a.has(QStringLiteral("source")))
        return Usage(QStringLiteral("--source must be flatbed or feeder"), help);
    const QString mode = a.value(QStringLiteral("mode"));
    if (mode == QLatin1String("color"))
        settings.mode = ScanSettings::Mode::Color;
    else if (mode == QLatin1String("gray"))
        settings.mode = ScanSettings::Mode::Gray;
    else if (a.has(QStringLiteral("mode")))
        return Usage(QStringLiteral("--mode must be color or gray"), help);
    if (a.has(QStringLiteral("pages"))) {
        settings.pages = a.value(QStringLiteral("pages")).toInt(&ok);
        if (!ok || settings.pages <= 0)
            return Usage(QStringLiteral("--pages must be a number above 0"), help);
    }
    if (a.has(QStringLiteral("resolution"))) {
        settings.resolution = a.value(QStringLiteral("resolution")).toInt(&ok);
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
    if (!LoggedIn())
        return NeedLogin();
    const ScanUploadTarget target = ScanUploadTargetFromConfig(ClientConfig(), owner, folder, archive);
    const QString bad = CheckTypedName(name, target.language);
    if (!bad.isEmpty())
        return Usage(bad, help);

    QImage mark;
    if (a.has(QStringLiteral("watermark"))) {
        QString why;
        mark = FetchWatermark(target, 10000, &why);
        if (mark.isNull())
            return Fail(QStringLiteral("the server's watermark cannot be had: %1").arg(why));
    }

    const std::shared_ptr<CancelToken> stop = InstallBreakOnInterrupt();
    ScanPages pages;
    if (!pages.ok())
        return Fail(pages.error());
    QString pageError;
    ScanResult scanned;
    {
        ProgressLine progress(QStringLiteral("scanning"));
        scanned = CreateSystemScanner()->scan(
            settings, [&progress](int, int percent) { progress.update(percent, 100); },
            [&](const QImage &image) {
                progress.finish();
                const QImage page = mark.isNull() ? image : AddWatermark(image, mark);
                if (pages.add(page) < 0) {
                    pageError = pages.error();
                    return false;
                }
                Out() << "scanned\t" << pages.count() << '\t' << page.width() << 'x' << page.height() << Qt::endl;
                return true;
            },
            stop);
        progress.finish();
    }
    if (scanned.cancelled || stop->isCancelled()) {
        Err() << "ovc: interrupted" << Qt::endl;
        return 130;
    }
    if (!pageError.isEmpty())
        return Fail(pageError);
    if (!scanned.error.isEmpty())
        return Fail(scanned.error);
    if (pages.count() == 0)
        return Fail(QStringLiteral("the scanner delivered no page"));

    QStringList files;
    for (int i = 0; i < pages.count(); ++i)
        files << pages.path(i);
    QStringList names;
    ScanUploadResult r;
    {
        ProgressLine progress(QStringLiteral("uploading"));
        ScanUploadEvents events;
        events.progress = [&progress](int position) { progress.update(position, 100); };
        events.page = [&names](int, int, const QString &file) { names << file; };
        events.linkFailed = [archive](std::int64_t key, const QString &answer) {
            FailFor(QString::number(key),
                    QStringLiteral("not linked to the archive record %1: %2").arg(archive).arg(answer));
        };
        r = RunScanUpload(target, files, name, events, stop);
        progress.finish();
    }
    for (qsizetype i = 0; i < r.keys.size(); ++i) {
        const QString file = names.value(i);
        if (r.keys[i] <= 0) {
            FailFor(file, QStringLiteral("the server did not store the file"));
            continue;
        }
        Out() << "uploaded\t" << r.keys[i] << '\t' << TerminalText(file) << Qt::endl;
    }
    if (r.stopped) {
        pages.keepFiles();
        Err() << "ovc: interrupted; the pages are kept in " << TerminalText(pages.folder()) << Qt::endl;
        return 130;
    }
    if (!r.complete()) {
        pages.keepFiles();
        Fail(r.hint);
        Err() << "ovc: the pages are kept in " << TerminalText(pages.folder()) << Qt::endl;
        return 1;
    }
    if (archive > 0)
        for (std::int64_t key : r.keys)
            Out() << "linked\t" << key << '\t' << archive << Qt::endl;
    return 0;
}

} // namespace ov::cli
