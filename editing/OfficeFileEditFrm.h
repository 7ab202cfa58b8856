#pragma once
// The control window of an office document edited in the office program's own window: the
// working copy is downloaded into the temporary folder and opened there; "Save and upload" sends
// the copy as the file's new version, "Cancel" gives the check-out up. Without a control
// connection to the office program the window follows the copy's modification time and the
// program's lock file, and says so.
#include "editing/FileEditBaseFrm.h"

#include <QDateTime>
#include <functional>

class QLabel;
class QTimer;
class QToolButton;

namespace ov {

class TOfficeFileEditFrm : public TFileEditBaseFrm {
    Q_OBJECT
public:
    TOfficeFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TOfficeFileEditFrm() override;

    QString WLS_UpladeOver, WLS_CancelEdit, WLS_PrintPreview, WLS_PrintPreviewCancel;
    // Starts the office program on the working copy; by default the desktop's application for
    // its type, else LibreOffice.
    std::function<bool(const QString &path)> OpenInOffice;

    void LoadTexts() override;
    int Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey) override;
    void SaveAndUpload() override;
    void CancelEdit() override;
    // What the window last saw of the document: saved since it was opened, closed by the office
    // program.
    bool SavedInOffice() const;
    bool ClosedInOffice() const { return FClosed; }

    QWidget *plToolbar;
    QToolButton *spbCancel, *spbSave, *spbFind, *spbPrint, *spbPrintPreview;
    QLabel *lbState;
    QTimer *Timer1;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void watch();
    void spbCancelClick();

    QDateTime FOpenedTime; // the working copy's time when it was opened
    bool FSawLock = false;
    bool FClosed = false;
    bool FEditOvered = false;
};

} // namespace ov
