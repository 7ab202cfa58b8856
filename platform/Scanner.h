#pragma once
// The scanners of this computer: which there are, and scanning pages with one of them. Every
// call blocks (a device may take seconds to answer), so windows call it from a worker thread.
#include "platform/CancelToken.h"

#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace ov {

struct ScannerDevice {
    QString name;  // what scan() is given
    QString label; // maker and model, for a list the user picks from
};

struct ScanSettings {
    enum class Source { Default, Flatbed, Feeder };
    enum class Mode { Default, Color, Gray };
    QString device; // empty: the first device
    Source source = Source::Default;
    Mode mode = Mode::Default;
    int resolution = 0; // dots per inch; 0 keeps the device's setting
    // How many pages to take: 0 takes one page from a flatbed and every page in a feeder.
    int pages = 0;
};

struct ScanResult {
    int pages = 0;          // pages delivered
    bool cancelled = false; // the stop token ended the scan
    QString error;          // empty unless the scan failed
};

// Progress of the page being read: its number from 0 and how much of it is in, 0..100.
using ScanProgress = std::function<void(int page, int percent)>;
// A finished page; returning false ends the scan (the page could not be kept).
using ScanPage = std::function<bool(const QImage &page)>;

class Scanner {
public:
    virtual ~Scanner() = default;
    // The devices; empty with error set when the scanner system cannot be asked.
    virtual QList<ScannerDevice> devices(QString *error = nullptr) = 0;
    // Scans page by page on the calling thread; stop ends the scan between two pieces of data.
    virtual ScanResult scan(const ScanSettings &settings, const ScanProgress &progress, const ScanPage &page,
                            const std::shared_ptr<CancelToken> &stop) = 0;
};

// SANE: its configuration (SANE_CONFIG_DIR and the backends it names) decides the devices.
std::unique_ptr<Scanner> CreateSystemScanner();

} // namespace ov
