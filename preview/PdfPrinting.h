#pragma once
// Printing a PDF document: the print dialog or the default printer, never a file. A seam, so
// that tests see what would have gone to paper.
#include <QString>
#include <functional>
#include <memory>

class QPdfDocument;
class QWidget;

namespace ov {

class PdfPrinting {
public:
    struct Outcome {
        bool printed = false; // the pages went to a printer
        QString error;        // why not, when the user did not simply cancel; empty otherwise
    };
    using Done = std::function<void(const Outcome &)>;

    virtual ~PdfPrinting() = default;
    // Prints every page of document. With withDialog the user picks the printer (the dialog is
    // window-modal over parent and done follows when it closes); otherwise the default printer
    // is used. done is called exactly once, unless parent goes first.
    virtual void print(QWidget *parent, QPdfDocument *document, const QString &jobName, bool withDialog, Done done) = 0;
};

// The print system's printers through Qt's print support.
std::unique_ptr<PdfPrinting> CreateSystemPdfPrinting();

} // namespace ov
