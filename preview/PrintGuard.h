#pragma once
// The virtual-printer check: printers that write files rather than paper must not receive a
// read-only document.
#include "platform/Printers.h"

namespace ov {

// A printer is virtual when it does not send to a device port (USB, parallel, serial) or a
// network address, and its driver makes PDF or XPS files, or it prints to a file, to a PDF
// writer or to nothing.
bool IsVirtualPrinter(const PrinterInfo &printer);

// False when the check is off (the document's "CheckVirtualPrint=False"); otherwise whether the
// default printer, respectively any printer, is virtual.
bool DefaultPrinterIsVirtual(const Printers &printers, bool isCheckVirtualPrint);
bool IsExistVirtualPrinter(const Printers &printers, bool isCheckVirtualPrint);

// A print of a read-only document is refused when a virtual printer could receive it: any
// printer when the print dialog may be shown (selectPrinter), else the default printer.
bool PrintBlockedByVirtualPrinter(const Printers &printers, bool docReadonly, bool selectPrinter,
                                  bool isCheckVirtualPrint);

} // namespace ov
