#pragma once
// The picture work of "ovc scan", in a module of its own (ovc-scan.so): the scanner delivers
// pages as pictures, which need Qt's GUI library, and ovc links none. The scan command loads the
// module when it runs; a build without the GUI libraries has no module and no scanning. Both
// sides are built from the same sources, and the module refuses an ovc of another interface.
#include "capture/ScanPdf.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace ov::cli {

// Raised with every change below.
constexpr int kScanImagingVersion = 2;
// The module's entry: ScanImaging *(int version), null when the versions differ.
constexpr char kScanImagingEntry[] = "ov_scan_imaging";

struct ScanDeviceEntry {
    QString name;  // what ScanJob::device takes
    QString label; // maker and model
};

// What the scanner is asked for (the platform's scan settings).
struct ScanJob {
    enum class Source { Default, Flatbed, Feeder };
    enum class Mode { Default, Color, Gray };
    QString device; // empty: the first device
    Source source = Source::Default;
    Mode mode = Mode::Default;
    int resolution = 0; // dots per inch; 0 keeps the device's setting
    int pages = 0;      // 0: one from a flatbed, every sheet in a feeder
};

struct ScanOutcome {
    bool cancelled = false; // the stop token ended the scan
    QString error;          // empty unless the scan failed or a page could not be written
};

class ScanImaging {
public:
    virtual ~ScanImaging() = default;
    // The scanners; empty with error set when the scanner system cannot be asked.
    virtual QList<ScanDeviceEntry> devices(QString *error) = 0;
    // Takes the server's watermark file for the pages scanned from now on; false with error set
    // when it is no picture.
    virtual bool setWatermark(const QByteArray &file, QString *error) = 0;
    // Scans on the calling thread. Every page, with the watermark when one was set, is written as
    // a page file (capture/ScanUpload.h) to pageFile(n), n counting from 0, and handed to page
    // with its size; page returns false to end the scan.
    virtual ScanOutcome scan(const ScanJob &job, const std::function<void(int percent)> &progress,
                             const std::function<QString(int n)> &pageFile,
                             const std::function<bool(const QString &file, int width, int height)> &page,
                             const std::shared_ptr<CancelToken> &stop) = 0;
    // Writes the page files as one PDF file, with the recognised text when options ask for it
    // (WriteScanPdf of capture/ScanPdf.h, which the recognition library comes with).
    virtual ScanPdfOutcome writePdf(const QStringList &pageFiles, const QString &pdfPath, const ScanPdfOptions &options,
                                    const std::function<void(int k, int count, int percent)> &recognizing,
                                    const std::shared_ptr<CancelToken> &stop) = 0;
};

using ScanImagingFactory = ScanImaging *(*)(int version);

} // namespace ov::cli
