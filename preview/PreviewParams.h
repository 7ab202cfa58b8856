#pragma once
// The preview parameters the web application passes with a preview ("ctparams"): the permission
// token and what the user may do with the document.
#include <QString>
#include <cstdint>

namespace ov {

struct TPreviewParams {
    QString HashPs;                  // the permission token for the download
    bool DocReadonly = true;         // shown read-only
    bool CanPrint = false;           // printing allowed
    bool IsCheckVirtualPrint = true; // printing to a virtual printer is refused
    bool SelectPrinter = false;      // the print dialog may be shown
    bool CtrlC = false;              // Ctrl+C passes the keyboard filter
};

// Reads a comma-separated parameter text; every setting is searched as a plain substring, and
// what is absent takes its default.
TPreviewParams ParsePreviewParams(const QString &ctparams);

// The items of the preview command (code 13) and the open command (code 14).
struct TPreviewCommand {
    std::int64_t FileKey = 0; // 0: absent or invalid
    int FileVer = -1;         // -1: the newest version
    QString FileName;
    QString CtParams;
};
TPreviewCommand ParsePreviewCommand(const QString &commandText);

} // namespace ov
