#pragma once
// One preview, without a window: the copy named in the private preview folder, downloaded with
// the document's permission token, made readable by this user only, and made into a PDF by the
// office suite when the viewer shows PDF. What it hands over is the file to show with the
// document's rights; whatever shows it (a viewer window) enforces them.
#include "foundation/Helper.h"
#include "preview/PreviewParams.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ov {

class CancelToken;
class OfficeSuite;
class TRobotTcpClient;

struct TPreviewRequest {
    std::int64_t FileKey = 0;
    int Version = -1;           // -1: the newest
    std::uint32_t TypeCode = 0; // the file's type: the copy's extension
    TPreviewParams Rights;      // the token travels with the download
    QString Folder;             // the private preview folder, with a separator at its end
    // Made into a PDF by this office suite; nullptr: shown as downloaded.
    OfficeSuite *PdfBy = nullptr;
    THS_Language Language = HSL_ENG;
};

struct TPreviewOutcome {
    bool Ok = false;
    QString Error;         // why not, in the user's language
    QString File;          // what the viewer loads: the copy, or the PDF made of it
    QStringList Copies;    // every file the job left; they go when the viewer closes
    TPreviewParams Rights; // what the viewer lets the user do with it
};

class TPreviewJob {
public:
    // FirstPage: page 1 alone is in FirstPageFile() while the rest is still made (multi-page text
    // documents only).
    enum class Step { Downloading, Converting, FirstPage };

    explicit TPreviewJob(TPreviewRequest request);
    const TPreviewRequest &Request() const { return FRequest; }
    // The copy's name, chosen when the job is made.
    QString LocalFile() const { return FLocal; }
    QString FirstPageFile() const { return FLocal + QStringLiteral(".p1.pdf"); }
    const std::shared_ptr<CancelToken> &Cancel() const { return FCancel; }
    bool Cancelled() const;

    // Runs every step on the calling thread (a worker); step(s) tells which begins. A stopped job
    // removes what it made, and whichever of the job and CancelAndRemove comes last removes it.
    TPreviewOutcome Run(TRobotTcpClient &client, const std::function<void(Step)> &step = {});

    // Stops the work and removes every file it made.
    void CancelAndRemove();

private:
    void own(const QString &file);
    bool removeIfCancelled();
    void removeAll();

    TPreviewRequest FRequest;
    QString FLocal;
    std::shared_ptr<CancelToken> FCancel;
    std::mutex FLock;
    QStringList FFiles;
};

} // namespace ov
