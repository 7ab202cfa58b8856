/*
 * Decides whether a printer writes files rather than paper, from its device URI and its driver
 * name. A device or network port outweighs every file-like sign, so a PDF-capable driver on a USB
 * port counts as physical. The public checks return false when the document turns the check off.
 * They also return false when no default printer is known and only the default matters.
 */
#include "preview/PrintGuard.h"

#include <QUrl>

namespace ov {

namespace {

bool isDottedIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

// Device ports and network printers, in any position of the URI: a wrapping backend
// ("beh:/1/0/5/usb://...") still names the port it sends to.
bool isPhysicalPort(const QString &uri)
{
    const QString upper = uri.toUpper();
    for (const char *scheme : {"USB:", "PARALLEL:", "SERIAL:", "SCSI:", "SOCKET:", "LPD:", "IPP:", "IPPS:", "HTTP:",
                               "HTTPS:", "SMB:", "DNSSD:", "MDNS:", "IMPLICITCLASS:", "HP:", "HPFAX:", "BJNP:"})
        if (upper.startsWith(QLatin1String(scheme)) || upper.contains(QLatin1Char('/') + QLatin1String(scheme)))
            return true;
    return isDottedIPv4(QUrl(uri).host());
}

} // namespace

bool IsVirtualPrinter(const PrinterInfo &printer)
{
    const QString uri = printer.deviceUri.trimmed();
    if (isPhysicalPort(uri))
        return false;
    const QString port = uri.toUpper();
    const QString driver = printer.makeAndModel.toUpper();
    return driver.contains(QLatin1String("PDF")) || driver.contains(QLatin1String("XPS")) ||
           port.startsWith(QLatin1String("FILE:")) || port.contains(QLatin1String("PDF")) ||
           port.contains(QLatin1String("/DEV/NULL"));
}

bool DefaultPrinterIsVirtual(const Printers &printers, bool isCheckVirtualPrint)
{
    if (!isCheckVirtualPrint)
        return false;
    const QString name = printers.defaultPrinter();
    if (name.isEmpty())
        return false;
    // A default name that matches no printer in the list counts as not virtual.
    for (const PrinterInfo &p : printers.list())
        if (p.name == name)
            return IsVirtualPrinter(p);
    return false;
}

bool IsExistVirtualPrinter(const Printers &printers, bool isCheckVirtualPrint)
{
    if (!isCheckVirtualPrint)
        return false;
    for (const PrinterInfo &p : printers.list())
        if (IsVirtualPrinter(p))
            return true;
    return false;
}

bool PrintBlockedByVirtualPrinter(const Printers &printers, bool docReadonly, bool selectPrinter,
                                  bool isCheckVirtualPrint)
{
    // A writable document is never blocked, whatever the printers are.
    if (!docReadonly)
        return false;
    // With the dialog allowed, any virtual printer blocks the print; without it, only a virtual
    // default printer does.
    return selectPrinter ? IsExistVirtualPrinter(printers, isCheckVirtualPrint)
                         : DefaultPrinterIsVirtual(printers, isCheckVirtualPrint);
}

} // namespace ov
