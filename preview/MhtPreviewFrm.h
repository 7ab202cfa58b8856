#pragma once
// The preview of a web page saved as one file (mht), drawn by the browser engine with scripts,
// plug-ins and every load from outside the file switched off: only the file itself and the parts
// it carries are shown, and no link leads anywhere. Printing, where the document allows it, is
// the PDF viewer's: the engine makes a PDF of the page and the same checks and record apply.
#include "preview/PdfPreviewFrm.h"

#include <atomic>

class QAction;
class QPdfDocument;
class QToolBar;
class QWebEngineProfile;
class QWebEngineView;

namespace ov {

class TMhtPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    explicit TMhtPreviewFrm(const TPdfPreviewServices &services, QWidget *parent = nullptr);
    ~TMhtPreviewFrm() override;

    bool CheckViewer() override { return true; }
    void LoadFile(std::uint32_t typeCode, const QString &localFile) override;
    // The print action only with the right to print; no context menu for read-only documents,
    // and nothing of the page to select or copy without the right to copy. Call after the
    // parameters are applied, before the load.
    void ApplyRights();
    void tbPrintClick();

    QWebEngineView *View() const { return wbBody; }
    QAction *PrintAction() const { return tbPrint; }
    // Loads the page asked for that were not the file itself, all refused.
    int RefusedLoads() const { return FRefused.load(); }
    // What the page may give away: everything for documents that are not read-only, else only
    // with the copy right the preview came with.
    bool CopyAllowed() const { return FCopyAllowed; }

Q_SIGNALS:
    void PrintEnded(bool printed);

private:
    class Guard;
    TPdfPreviewServices FServices;
    QWebEngineProfile *FProfile;
    Guard *FGuard;
    QWebEngineView *wbBody;
    QToolBar *ToolBar1;
    QAction *tbPrint;
    QPdfDocument *FPrintDocument = nullptr;
    std::atomic<int> FRefused{0};
    bool FCopyAllowed = true;
};

} // namespace ov
