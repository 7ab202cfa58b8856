#pragma once
// The preview of everything that can be shown as PDF: PDF and AI files as they are, office,
// drawing and rich-text documents after the office suite has made a PDF of them. The window
// enforces the document's rights itself: printing only when allowed (through the print seam,
// refused for virtual printers, recorded on the server), and for read-only documents no save,
// no copy and no selection of text.
#include "preview/PreviewBaseFrm.h"

#include <QString>
#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPdfDocument;
class QPdfView;
class QProgressBar;
class QSlider;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace ov {

class OfficeSuite;
class PdfPrinting;
class Printers;
class ShellPrompts;

// What the window prints with, asks with and converts with; tests give their own.
struct TPdfPreviewServices {
    PdfPrinting *printing = nullptr;
    Printers *printers = nullptr;
    ShellPrompts *prompts = nullptr;
    OfficeSuite *office = nullptr;
};

// Prints document for a preview window with the document's rights: the virtual-printer refusal,
// the printing seam, and the server's record of the print. ended(printed) follows once, unless the
// window goes first.
void PrintPreviewDocument(TPreviewBaseFrm *frm, const TPdfPreviewServices &services, QPdfDocument *document,
                          std::function<void(bool printed)> ended);

class TPdfPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TPdfPreviewFrm(const TPdfPreviewServices &services, QWidget *parent = nullptr);
    ~TPdfPreviewFrm() override;

    // Whether extension names a document this window shows, directly (pdf, ai) or made into a
    // PDF by the office suite.
    static bool Shows(const QString &ext);
    static bool ShowsDirectly(const QString &ext);

    bool CheckViewer() override;
    void LoadFile(std::uint32_t typeCode, const QString &localFile) override;
    bool LoadFirstPage(const QString &pdf) override;
    void ShowProgress(const QString &text) override;
    void CloseOleObject() override;

    // Sets up the tool bar for the rights; call after the parameters are applied.
    void ApplyRights();

    // The tool bar's actions (for tests and the window's own keys).
    void tbPrintClick();
    void ZoomOut();
    void ZoomIn();
    void FitWidth();
    void FitHeight();
    void FirstPage();
    void NextPage();
    void GoToPage(int page); // 1-based
    void CopyPageText();
    void SaveAs();

    QPdfDocument *Document() const { return FDocument; }
    QPdfView *View() const { return Panel2; }
    int CurrentPage() const; // 1-based; 0 without a document
    QAction *PrintAction() const { return tbPrint; }
    QAction *CopyAction() const { return acCopy; }
    QAction *SaveAction() const { return acSave; }
    qreal Scale() const;
    // Before the document is there the window shows its name and what is under way.
    bool ShowingProgress() const;
    QString ProgressText() const;
    // Page 1 alone is shown while the rest is made.
    bool ShowingFirstPageOnly() const { return FFirstPageOnly; }

Q_SIGNALS:
    // A print ended: printed, or refused or failed with the text the user saw.
    void PrintEnded(bool printed);

protected:
    OfficeSuite *PdfMaker(std::uint32_t typeCode) override;

private:
    void buildWindow();
    void updatePageBox();
    void setScale(qreal scale);
    void TrackBar1Change(int position);
    // quiet: a failure is not shown (page 1 alone, which the whole document follows).
    bool loadDocument(const QString &file, bool quiet);
    void watchFirstPaint();

    TPdfPreviewServices FServices;
    QPdfDocument *FDocument = nullptr;
    QString FLoadedFile;
    bool FCloseAll = false;
    bool FFirstPageOnly = false;
    bool FPageOneRendered = false;
    bool FPageOneReported = false;

    QToolBar *ToolBar1 = nullptr;
    QAction *tbPrint = nullptr;
    QAction *tbPrintSep = nullptr;
    QAction *acSave = nullptr;
    QAction *acCopy = nullptr;
    QAction *ToolButton1 = nullptr;  // zoom out
    QAction *ToolButton2 = nullptr;  // zoom in
    QAction *ToolButton11 = nullptr; // fit width
    QAction *ToolButton12 = nullptr; // fit height
    QAction *ToolButton7 = nullptr;  // first page
    QAction *ToolButton8 = nullptr;  // next page
    QLabel *lbPage1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *lbPage2 = nullptr;
    QLabel *lbPageCount = nullptr;
    QAction *ToolButton4 = nullptr; // track bar one step down
    QAction *ToolButton6 = nullptr; // one step up
    QSlider *TrackBar1 = nullptr;
    QPdfView *Panel2 = nullptr;
    QStackedWidget *FPages = nullptr;
    QWidget *FProgressPage = nullptr;
    QLabel *lbProgressName = nullptr;
    QLabel *lbProgress = nullptr;
    QProgressBar *FProgressBar = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
};

} // namespace ov
