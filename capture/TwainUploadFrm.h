#pragma once
// The upload dialog of the capture window: asks for the file name and uploads the pages as JPEG
// files (or as one PDF file, the text recognised page by page) through one server client, on a
// worker thread, with a progress bar. Closing it during a run stops the run; the dialog goes when
// the run has ended.
#include "capture/ScanCapture.h"
#include "capture/ScanPdf.h"

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ov {

class ShellPrompts;

// The page provider: page Index's owner, folder and file, and how many pages there are; false
// past the last page.
using TOnUpladTwainFile =
    std::function<bool(int Index, int &OwnerId, std::int64_t &FolderId, int &AllFileNum, QString &FileName)>;

class TTwainUploadFrm : public QDialog {
    Q_OBJECT
public:
    TTwainUploadFrm(ShellPrompts &prompts, const ScanUploadTarget &server);
    ~TTwainUploadFrm() override;

    void SetOnUpladTwainFile(TOnUpladTwainFile value) { FDoUpladTwainFile = std::move(value); }
    void SetArcId2(std::int64_t value) { FArcId2 = value; }
    // All pages as one PDF file made with these options, instead of JPEG files.
    void SetSearchablePdf(const ScanPdfOptions &options);
    bool SearchablePdf() const { return FPdf; }
    bool IsOver() const { return FIsOver; }
    bool Uploaded() const { return FUploaded; }
    QString FileKeys() const { return FKeyList.join(QLatin1Char(',')); }
    // The whole result of the last run.
    const ScanUploadResult &Result() const { return FResult; }

    QLabel *Label1;
    QLineEdit *edtFileName;
    QLabel *Label2;
    QLabel *lblHint;
    QProgressBar *ProgressBar1;
    QPushButton *btnUpload;

public Q_SLOTS:
    void btnUploadClick();
    void reject() override;

private:
    void RunOver(const ScanUploadResult &result);

    ShellPrompts &FPrompts;
    ScanUploadTarget FServer;
    TOnUpladTwainFile FDoUpladTwainFile;
    std::int64_t FArcId2 = 0;
    bool FPdf = false;
    ScanPdfOptions FPdfOptions;
    bool FIsOver = false;
    bool FUploaded = true;
    QStringList FKeyList;
    ScanUploadResult FResult;
    THS_Language FHS_Language;
    std::shared_ptr<CancelToken> FStop;
};

} // namespace ov
