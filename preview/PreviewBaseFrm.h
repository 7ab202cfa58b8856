#pragma once
// The window every preview derives from: it downloads the preview copy (and prepares it, when
// the viewer needs another form) off the window's thread while the shared hint window shows
// the progress, keeps the copies in the process's private preview folder and deletes them when
// it closes, places itself where the last preview was, and filters keys and mouse buttons for
// read-only documents.
#include "preview/PreviewBase.h"
#include "preview/PreviewJob.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ov {

class OfficeSuite;
class TPreViewHint;

class TPreviewBaseFrm : public QWidget, public TPreviewBase {
    Q_OBJECT
public:
    explicit TPreviewBaseFrm(QWidget *parent = nullptr);
    ~TPreviewBaseFrm() override;

    // The shared hint window (set by the command).
    TPreViewHint *PreViewHintFrm = nullptr;
    // The type code of the previewed file (set by ShowHTML).
    std::uint32_t FFileType = 0;

    // Whether the viewer this window needs is available; shows its own hint when not.
    virtual bool CheckViewer() { return false; }
    // Loads the prepared copy into the viewer.
    virtual void LoadFile(std::uint32_t typeCode, const QString &localFile);
    // Shows page 1 alone while the rest is still made; false when this viewer does not.
    virtual bool LoadFirstPage(const QString &) { return false; }
    // The window's own line of what happens before the document is there (the hint window
    // shows it too).
    virtual void ShowProgress(const QString &) {}
    // Releases the viewer; the base stops a running download or preparation and deletes the
    // copies. Runs once more, harmlessly, when the window goes.
    virtual void CloseOleObject();
    virtual void ResetClientSize() {}

    // FFileId := key, then the download when the viewer is there.
    void ShowHTML(std::uint32_t typeCode, int version, std::int64_t fileKey);
    // Downloads the copy into the private folder, prepares it and loads it; returns at once.
    void PreviewEx(std::uint32_t typeCode, int version, std::int64_t fileKey);

    // A download or preparation runs.
    bool Busy() const { return bool(FJob); }
    // Every copy this window has made and not yet deleted.
    QStringList Copies() const { return FCopies; }
    // Places the window at the configuration's last preview rectangle; before any preview was
    // placed, centred on the main window (see CentreOnOwner).
    void PlaceAtLastPreview();
    // The configuration's rectangle while none was stored.
    static QRect NoPreviewRect();
    // The keyboard and mouse filters of read-only documents (the process-wide switches decide
    // what passes).
    void SetInputFilters(bool on);
    bool InputFiltersOn() const { return FFiltersOn; }

Q_SIGNALS:
    // The copy is in the viewer (or could not be).
    void Loaded(bool ok);

protected:
    // The office suite that makes a PDF of the downloaded copy for this viewer; nullptr: the
    // viewer loads the copy as it is.
    virtual OfficeSuite *PdfMaker(std::uint32_t typeCode);
    // The rights the preview goes with: the parameters applied to this window.
    TPreviewParams Rights() const;
    // The hint window's progress line, or its error (pictureNum 1).
    void ShowHint(const QString &text, int pictureNum = 0);
    void HideHint();
    void AddCopy(const QString &file);
    void DeleteCopies();

    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void Prepared(std::uint32_t typeCode, const TPreviewOutcome &outcome);
    void hintFromWorker(const QString &text);

    std::shared_ptr<TPreviewJob> FJob;
    QStringList FCopies;
    bool FFiltersOn = false;
    bool FFirstPageShown = false;
};

} // namespace ov
