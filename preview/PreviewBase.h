#pragma once
// What every preview window shares, without the window: the document's permissions, the
// download of the preview copy, and the record of prints on the server.
#include "foundation/Helper.h"
#include "platform/Printers.h"
#include "preview/PreviewParams.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

class TRobotTcpClient;

class TPreviewBase {
public:
    // Defaults as a new preview window has them; the temporary folder and the language from the
    // configuration; server clients made from the configuration.
    TPreviewBase();

    std::int64_t FFileId = 0;
    QString FRoot; // the temporary folder, with a separator at its end
    QString FHashPs;
    QString FLocalFileName;
    bool FCanPrint = false;
    bool FDocReadonly = false;
    bool FSelectPrinter = true;
    bool FIsCheckVirtualPrint = true;
    bool FIsActvieX = true;
    THS_Language FHS_Language = HSL_NONE;

    // Makes the server client of each operation; tests point it at their own server.
    std::function<std::unique_ptr<TRobotTcpClient>()> ClientFactory;

    // The token and the flags of a preview's parameters; the Ctrl+C switch of the keyboard
    // filter follows the latest preview.
    void ApplyParams(const TPreviewParams &params);

    // The download of `PreviewEx`: FFileId := key, FLocalFileName := FRoot + time stamp + "." +
    // the extension of the type code, then the preview download. errorText is the client's last
    // error text.
    bool DownloadForPreview(std::uint32_t typeCode, int version, std::int64_t fileKey, QString &errorText);
    // `DownloadFile2`: the same into FRoot + time stamp + dotExt (the extension with its dot).
    bool DownloadFile2(int version, const QString &dotExt, QString &errorText, QString &localPath,
                       std::int64_t fileKey);

    // Record a print (62) or a print preview (63) of FFileId; false when the server was not reached.
    bool Print();
    bool PrintPreview();

    bool DefaultPrinterIsVirtual(const Printers &printers) const;
    bool IsExistVirtualPrinter(const Printers &printers) const;
    // A print refused because a virtual printer could receive this read-only document.
    bool PrintBlocked(const Printers &printers) const;
};

} // namespace ov
