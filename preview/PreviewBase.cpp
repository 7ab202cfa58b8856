/*
 * Holds the permissions and download state that preview windows share, and makes the server calls
 * behind them. Each server operation gets a fresh client from ClientFactory, so tests can put
 * their own server in its place. DownloadForPreview sets the file key that Print and PrintPreview
 * later report. The printer checks hand the stored flags to the free functions of the same names.
 */
#include "preview/PreviewBase.h"

#include "foundation/ClientConfig.h"
#include "preview/InputFilter.h"
#include "preview/PreviewDownload.h"
#include "preview/PrintGuard.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"

#include <QDateTime>

namespace ov {

TPreviewBase::TPreviewBase()
    : FRoot(IncludeTrailingSeparator(GetTempFolder())), FHS_Language(ClientConfig().SysLanguage()),
      ClientFactory([] { return TRobotTcpClient::FromConfig(); })
{
}

void TPreviewBase::ApplyParams(const TPreviewParams &params)
{
    FHashPs = params.HashPs;
    FDocReadonly = params.DocReadonly;
    FCanPrint = params.CanPrint;
    FIsCheckVirtualPrint = params.IsCheckVirtualPrint;
    FSelectPrinter = params.SelectPrinter;
    SetCtrlCAllowed(params.CtrlC);
}

bool TPreviewBase::DownloadForPreview(std::uint32_t typeCode, int version, std::int64_t fileKey, QString &errorText)
{
    // The key is stored before the download, so it is set even when the download fails.
    FFileId = fileKey;
    FLocalFileName = PreviewLocalFileName(FRoot, typeCode, QDateTime::currentDateTime());
    auto client = ClientFactory();
    return PreviewDownload(*client, fileKey, FLocalFileName, FHashPs, version, errorText);
}

bool TPreviewBase::DownloadFile2(int version, const QString &dotExt, QString &errorText, QString &localPath,
                                 std::int64_t fileKey)
{
    localPath = PreviewLocalFileNameExt(FRoot, dotExt, QDateTime::currentDateTime());
    auto client = ClientFactory();
    return PreviewDownload(*client, fileKey, localPath, FHashPs, version, errorText);
}

bool TPreviewBase::Print()
{
    auto client = ClientFactory();
    return RecordOperation(*client, FFileId, recordop::Print);
}

bool TPreviewBase::PrintPreview()
{
    auto client = ClientFactory();
    return RecordOperation(*client, FFileId, recordop::PrintPreview);
}

bool TPreviewBase::DefaultPrinterIsVirtual(const Printers &printers) const
{
    return ov::DefaultPrinterIsVirtual(printers, FIsCheckVirtualPrint);
}

bool TPreviewBase::IsExistVirtualPrinter(const Printers &printers) const
{
    return ov::IsExistVirtualPrinter(printers, FIsCheckVirtualPrint);
}

bool TPreviewBase::PrintBlocked(const Printers &printers) const
{
    // The read-only flag, the printer-choice flag and the virtual-printer switch decide the
    // refusal together.
    return PrintBlockedByVirtualPrinter(printers, FDocReadonly, FSelectPrinter, FIsCheckVirtualPrint);
}

} // namespace ov
