#pragma once
// The printers of this computer, with what is needed to tell a real printer from one that
// only writes files.
#include <QList>
#include <QString>
#include <memory>

namespace ov {

struct PrinterInfo {
    QString name;
    QString deviceUri;    // where the printer sends its jobs ("usb://...", "file:/...", "cups-pdf:/")
    QString makeAndModel; // the driver's description
};

class Printers {
public:
    virtual ~Printers() = default;
    virtual QList<PrinterInfo> list() const = 0;
    // The default printer's name; empty when there is none.
    virtual QString defaultPrinter() const = 0;
};

// The print system's queues (CUPS); an unreachable print system has no printers.
std::unique_ptr<Printers> CreateSystemPrinters();

} // namespace ov
