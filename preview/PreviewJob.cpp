/*
 * Runs one preview's download and optional PDF conversion on a worker thread, while another thread
 * may cancel it. The constructor fixes the copy's name and registers it, and its partial-download
 * name, in FFiles. Every later output file is registered before it is written, so a cancel can
 * delete all of them. FLock guards FFiles and makes the cancel check and the removal one step.
 * Whichever of Run and CancelAndRemove ends last therefore sees the cancel flag and deletes the
 * files.
 */
#include "preview/PreviewJob.h"

#include "foundation/Texts.h"
#include "platform/CancelToken.h"
#include "platform/OfficeSuite.h"
#include "preview/PreviewDownload.h"
#include "preview/PreviewFolder.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"

#include <QDateTime>
#include <QFile>

namespace ov {

TPreviewJob::TPreviewJob(TPreviewRequest request)
    : FRequest(std::move(request)),
      FLocal(PreviewLocalFileName(FRequest.Folder, FRequest.TypeCode, QDateTime::currentDateTime())),
      FCancel(CancelToken::Create())
{
    // Both names are owned before any download starts, so a cancel at any moment also covers the
    // partial file.
    own(FLocal);
    own(FLocal + QLatin1String(filechannel::kPartialSuffix));
}

bool TPreviewJob::Cancelled() const
{
    return FCancel->isCancelled();
}

TPreviewOutcome TPreviewJob::Run(TRobotTcpClient &client, const std::function<void(Step)> &step)
{
    TPreviewOutcome out;
    out.Rights = FRequest.Rights;
    // Hands the job's token to the client for this download.
    client.Cancel = FCancel;
    if (step)
        step(Step::Downloading);
    out.Ok = PreviewDownload(client, FRequest.FileKey, FLocal, FRequest.Rights.HashPs, FRequest.Version, out.Error);
    // A download that finished after a cancel is not shown; it falls through to removeIfCancelled.
    if (out.Ok && !Cancelled()) {
        PreviewFolder::MakePrivate(FLocal);
        out.File = FLocal;
        if (FRequest.PdfBy) {
            if (step)
                step(Step::Converting);
            // The PDF is named after the copy, so "x.doc" becomes "x.doc.pdf".
            const QString pdf = FLocal + QStringLiteral(".pdf");
            // Both PDF names are owned before the conversion can write them.
            own(pdf);
            own(FirstPageFile());
            const OfficeSuite::Failure failure =
                FRequest.PdfBy->convertToPdf(FLocal, pdf, FCancel.get(), FirstPageFile(), [this, &step] {
                    // Page 1's file is made private before the caller hears it is ready.
                    PreviewFolder::MakePrivate(FirstPageFile());
                    if (step)
                        step(Step::FirstPage);
                });
            if (failure.failed()) {
                out.Ok = false;
                out.Error = failure.text(IsChinese(FRequest.Language));
                // File is cleared so that nothing is shown, but the downloaded copy stays on disk
                // and is still listed in Copies.
                out.File.clear();
            } else {
                PreviewFolder::MakePrivate(pdf);
                out.File = pdf;
            }
        }
    }
    // Checked after all the work and under the lock, so a cancel that came during the conversion
    // still removes every file.
    if (removeIfCancelled()) {
        out.Ok = false;
        out.File.clear();
        return out;
    }
    {
        std::lock_guard lock(FLock);
        // Only names still on disk are reported; a name that was owned but never written is left
        // out.
        for (const QString &file : std::as_const(FFiles))
            if (QFile::exists(file))
                out.Copies << file;
    }
    return out;
}

void TPreviewJob::CancelAndRemove()
{
    FCancel->cancel();
    std::lock_guard lock(FLock);
    removeAll();
}

void TPreviewJob::own(const QString &file)
{
    std::lock_guard lock(FLock);
    FFiles << file;
}

bool TPreviewJob::removeIfCancelled()
{
    std::lock_guard lock(FLock);
    if (!FCancel->isCancelled())
        return false;
    removeAll();
    return true;
}

void TPreviewJob::removeAll()
{
    // Both callers hold FLock here; a file that is already gone only makes QFile::remove return
    // false.
    for (const QString &file : std::as_const(FFiles))
        QFile::remove(file);
}

} // namespace ov
