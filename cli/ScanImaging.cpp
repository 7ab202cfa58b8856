// The scan module of ovc (ovc-scan.so): the scanner and the pictures of its pages.
#include "cli/ScanImaging.h"

#include "capture/ScanCapture.h"
#include "platform/Scanner.h"

#include <type_traits>

namespace ov::cli {

namespace {

// The conversions in scan cast each enum through its number, so every ScanJob enumerator must have
// the same value as its ScanSettings counterpart; these checks stop the build when the two enums
// drift apart.
static_assert(int(ScanJob::Source::Default) == int(ScanSettings::Source::Default) &&
              int(ScanJob::Source::Flatbed) == int(ScanSettings::Source::Flatbed) &&
              int(ScanJob::Source::Feeder) == int(ScanSettings::Source::Feeder));
static_assert(int(ScanJob::Mode::Default) == int(ScanSettings::Mode::Default) &&
              int(ScanJob::Mode::Color) == int(ScanSettings::Mode::Color) &&
              int(ScanJob::Mode::Gray) == int(ScanSettings::Mode::Gray));

// Adapts the platform scanner to the ScanImaging interface that ovc loads; the watermark from
// setWatermark stays in m_mark and is applied to every later scan.
class SystemScanImaging final : public ScanImaging {
public:
    QList<ScanDeviceEntry> devices(QString *error) override
    {
        QList<ScanDeviceEntry> out;
        // A fresh system scanner is made for each call, and only each device's name and label are
        // carried over.
        for (const ScannerDevice &d : CreateSystemScanner()->devices(error))
            out << ScanDeviceEntry{d.name, d.label};
        return out;
    }

    bool setWatermark(const QByteArray &file, QString *error) override
    {
        // A failed load leaves m_mark null, which also drops any earlier watermark, so later pages
        // are written unstamped.
        m_mark = WatermarkFromFile(file, error);
        return !m_mark.isNull();
    }

    ScanOutcome scan(const ScanJob &job, const std::function<void(int percent)> &progress,
                     const std::function<QString(int n)> &pageFile,
                     const std::function<bool(const QString &file, int width, int height)> &page,
                     const std::shared_ptr<CancelToken> &stop) override
    {
        ScanSettings settings;
        settings.device = job.device;
        settings.source = ScanSettings::Source(int(job.source));
        settings.mode = ScanSettings::Mode(int(job.mode));
        settings.resolution = job.resolution;
        settings.pages = job.pages;
        QString writeError;
        // Counts the pages handed to the callback, so pageFile receives 0, 1, 2 and so on in scan
        // order.
        int n = 0;
        const ScanResult r = CreateSystemScanner()->scan(
            settings,
            [&progress](int, int percent) {
                if (progress)
                    progress(percent);
            },
            [&](const QImage &image) {
                const QImage stamped = m_mark.isNull() ? image : AddWatermark(image, m_mark);
                const QString file = pageFile(n++);
                // Returning false ends the scan; the write error is kept so that it is reported in
                // place of whatever the scanner says.
                if (!WritePageFile(stamped, file, &writeError))
                    return false;
                return page(file, stamped.width(), stamped.height());
            },
            stop);
        ScanOutcome out;
        out.cancelled = r.cancelled;
        // A page that could not be written wins over the scanner's error; when page itself
        // returned false without a write error, the scanner's own error stands.
        out.error = writeError.isEmpty() ? r.error : writeError;
        return out;
    }

    ScanPdfOutcome writePdf(const QStringList &pageFiles, const QString &pdfPath, const ScanPdfOptions &options,
                            const std::function<void(int k, int count, int percent)> &recognizing,
                            const std::shared_ptr<CancelToken> &stop) override
    {
        return WriteScanPdf(pageFiles, pdfPath, options, recognizing, stop);
    }

private:
    QImage m_mark;
};

} // namespace

} // namespace ov::cli

extern "C" Q_DECL_EXPORT ov::cli::ScanImaging *ov_scan_imaging(int version)
{
    // A matching interface version gets a newly allocated object, which passes to the caller; any
    // other version gets null, so ovc refuses the module.
    return version == ov::cli::kScanImagingVersion ? new ov::cli::SystemScanImaging : nullptr;
}
// ovc resolves it by the name kScanImagingEntry.
static_assert(std::is_same_v<decltype(&ov_scan_imaging), ov::cli::ScanImagingFactory>);
