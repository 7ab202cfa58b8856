#pragma once
// The preview of a saved mail message (eml): the message's header panel and body. Nothing is
// loaded from outside the file. An
// attachment the user clicks is opened by the desktop's application for it, once the server
// grants the download right of the message (asked once per window, off the window's thread).
// Printing, where the document allows it, is the PDF viewer's: the header and the body are
// set as a PDF, and the same checks and record apply.
#include "platform/ShellOpen.h"
#include "preview/MailMessage.h"
#include "preview/PdfPreviewFrm.h"

#include <QList>

class QAction;
class QPdfDocument;
class QToolBar;

namespace ov {

class ShellPrompts;
class TMailBodyBrowser;
class TMailView;

class TMailPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    explicit TMailPreviewFrm(const TPdfPreviewServices &services = {}, QWidget *parent = nullptr);

    bool CheckViewer() override { return true; }
    void LoadFile(std::uint32_t typeCode, const QString &localFile) override;
    // The print action only with the right to print; call after the parameters are applied.
    void ApplyRights();
    // Prints the message as shown: its header lines, then its body.
    void tbPrintClick();
    // nullptr without the right to print.
    QAction *PrintAction() const { return tbPrint; }
    // The message set as a PDF into file (the copy a print goes from).
    bool WritePdf(const QString &file) const;

    TMailView *MailView() const { return FView; }
    TMailBodyBrowser *Body() const;

    // Unset: the desktop's application and message boxes.
    ShellOpen *Shell = nullptr;
    ShellPrompts *Prompts = nullptr;
    // Attachment index of the message: saved into the temporary folder and opened, or the
    // reason not in a message box.
    void OpenAttachment(int index);

Q_SIGNALS:
    // One attachment click is settled: the file handed to the application, or the error told.
    void attachmentDone(const QString &localFile, const QString &error);
    // A print ended: printed, or refused or failed with the text the user saw.
    void PrintEnded(bool printed);

private:
    enum class Right { Unknown, Asking, Granted, Refused };
    void refuseDownload();
    void openGranted(int index);

    Right FRight = Right::Unknown;
    QList<int> FWaiting; // clicks while the right is asked
    QList<TMailAttachment> FAttachments;
    std::unique_ptr<ShellOpen> FOwnShell;
    TPdfPreviewServices FServices;
    QToolBar *ToolBar1 = nullptr;
    QAction *tbPrint = nullptr;
    QPdfDocument *FPrintDocument = nullptr;
    TMailView *FView = nullptr;
};

} // namespace ov
