#pragma once
// The capture window: scans pages or takes pictures with a camera, shows them one at a time to be
// turned or stamped with the watermark, and uploads them through the upload dialog. Scanning runs
// on a worker thread with its progress shown and a Cancel; the window stays usable meanwhile.
#include "capture/ScanCapture.h"
#include "platform/Scanner.h"

#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;

namespace ov {

class Camera;
class ShellPrompts;
class TTwainUploadFrm;

// The live camera picture, drawn into the picture area.
class TPaintFrm : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetFrame(const QImage &frame);
    const QImage &Frame() const { return FFrame; }
    // Where a frame of size w x h is drawn in an area of W x H: unscaled when it fits, else
    // stretched to the full height or the full width, whichever keeps it inside.
    static QRect FrameRect(const QSize &frame, const QSize &area);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage FFrame;
};

class TTwainXeFrm : public QWidget {
    Q_OBJECT
public:
    // Tags of the source list's entries.
    enum SourceTag { TagScanner = 1, TagCamera = 2 };

    // The scanner list is read and the watermark fetched on workers; the window is usable at once.
    TTwainXeFrm(QWidget *owner, Scanner &scanner, Camera &camera, ShellPrompts &prompts);
    // Stops a scan and the camera and deletes the page files (once a scan still running has
    // ended; it is not waited for).
    ~TTwainXeFrm() override;

    // Lists the cameras and refills the source list.
    void VideoInit();
    // Starts the chosen scanner or camera.
    void Acquire();
    // Uploads the pages through the upload dialog; uploadFinished() tells the file keys.
    void Upload();

    int UploadOwnerId = 0;
    std::int64_t UploadFolderId = 0;
    std::int64_t ArcId = 0;

    // For the windows' tests and screenshots.
    bool DevicesListed() const { return FDevicesListed; }
    bool WatermarkFetched() const { return FWatermarkFetched; }
    bool Scanning() const { return FScanning; }
    const ScanPages &Pages() const { return FPages; }
    int ImgIndex() const { return FImgIndex; }
    const QImage &CurrentBmp() const { return FCurrentBmp; }
    TTwainUploadFrm *UploadDialog() const { return FUploadFrm; }

    QWidget *plUpload;
    QToolButton *sptAcquire;
    QToolButton *spbSaveUpload;
    QToolButton *spbCancel;
    // Upload the pages as one PDF file with the recognised text; remembered in the configuration.
    QCheckBox *chbSearchablePdf;
    QComboBox *cbTwainSource;
    QCheckBox *chbShowUI;
    // The scanner's settings, shown with chbShowUI: source, resolution and colour mode.
    QComboBox *cbScanSource;
    QComboBox *cbScanResolution;
    QComboBox *cbScanMode;
    QToolButton *tbVideoPause;
    QToolButton *tbLeft;
    QToolButton *tbRight;
    QToolButton *ToolButton2;
    QToolButton *tbWi;
    QToolButton *tbHi;
    QToolButton *tbUp;
    QToolButton *tbDown;
    QFrame *tbSeparator5;
    QToolButton *tbAddWatemark;
    QToolButton *tbSaveAs;
    QComboBox *cbVideoSize;
    QScrollArea *ScrollBox1;
    QLabel *Image1;
    QLabel *LabelVideo;
    TPaintFrm *PPaintFrm;
    // A scan in progress: what it does, how far, and its Cancel.
    QLabel *lblScan;
    QProgressBar *pbScan;
    QToolButton *tbScanCancel;

Q_SIGNALS:
    void devicesListed();
    void scanFinished();
    // An upload dialog has closed; keys as the dialog's FileKeys, empty when no run ended.
    void uploadFinished(const QString &keys);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ApplyTexts();
    void FillSources();
    void cbTwainSourceChange();
    void StartCamera();
    void cbVideoSizeChange();
    void LivePicture();
    void tbVideoPauseClick();
    void LeaveLivePicture();
    void PageHandler(const QImage &image);
    void PageArrived(int index, const QImage &image);
    void ShowPage(const QImage &page);
    void ShowPageAt(int index);
    void tbUpClick();
    void tbDownClick();
    void tbWiClick();
    void tbHiClick();
    void ToolButton2Click();
    void Turn(bool left);
    void tbAddWatemarkClick();
    void tbSaveAsClick();
    void StartScan(int index);
    void ScanOver(const ScanResult &result);
    void UploadPages(bool fromLiveFrame);
    void UploadOver(TTwainUploadFrm *frm, bool fromLiveFrame);
    // After a run: the first page kept shown, or an empty picture when none is.
    void ShowKeptPages();
    void ShowNoDevice();
    ScanSettings CurrentScanSettings(int index) const;
    void ShowMessage(const BiText &text);

    Scanner &FScanner;
    Camera &FVideoX;
    ShellPrompts &FPrompts;
    QList<ScannerDevice> FTwainList;
    QStringList FVideoDeviceList;
    QImage FVideoBitmap;
    bool FIsVideo = false;
    bool FVideoActivated = false;
    bool FDevicesListed = false;
    bool FAcquireWhenListed = false;
    bool FWatermarkFetched = false;
    // Shared with a scan that still writes into the pages' folder: the folder goes when both are
    // done with it.
    std::shared_ptr<ScanPages> FPagesHeld = std::make_shared<ScanPages>();
    ScanPages &FPages = *FPagesHeld;
    int FImgIndex = 0;
    bool FShowNextPage = false; // the next page to arrive is the first of its scan
    QImage FCurrentBmp;
    QImage FUnstamped; // the page shown, before the watermark went on it
    QImage FWatermark;
    QPoint FClickPos;
    THS_Language FHS_Language;
    bool FScanning = false;
    bool FAcquireHadFocus = false;
    std::shared_ptr<CancelToken> FScanStop;
    TTwainUploadFrm *FUploadFrm = nullptr;
};

} // namespace ov
