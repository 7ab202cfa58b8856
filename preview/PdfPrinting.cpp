/*
 * Prints a PDF document through Qt's print support, either straight to the default printer or
 * after a print dialog the user confirms. print picks the printer and reports through done;
 * printTo refuses file output, turns the printer's page range into zero-based pages, and draws
 * each page as an image fitted into the printable area. The dialog path finishes later: the
 * printer is shared with the dialog's finished handler, and a QPointer lets that handler see
 * whether the document is gone by then.
 */
#include "preview/PdfPrinting.h"

#include "foundation/ClientConfig.h"
#include "foundation/Texts.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace ov {

namespace {

constexpr BiText kNoPrinter{"没有默认打印机。", "There is no default printer."};
constexpr BiText kPrintFailed{"打印失败：打印机没有接受此文档。",
                              "Printing failed: the printer did not take the document."};
constexpr BiText kToFile{"不能打印到文件。", "Printing to a file is not allowed."};

class SystemPdfPrinting : public PdfPrinting {
public:
    void print(QWidget *parent, QPdfDocument *document, const QString &jobName, bool withDialog, Done done) override
    {
        const THS_Language language = ClientConfig().SysLanguage();
        if (!withDialog) {
            const QPrinterInfo info = QPrinterInfo::defaultPrinter();
            // With no dialog the user cannot pick another printer, so a missing default printer is
            // reported as an error rather than ignored.
            if (info.isNull()) {
                done({false, Tr(kNoPrinter, language)});
                return;
            }
            QPrinter printer(info, QPrinter::HighResolution);
            done(printTo(printer, document, jobName, language));
            return;
        }
        // The printer must outlive this call until the dialog closes, so it lives in a shared
        // pointer that the finished handler copies.
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::NativeFormat);
        auto *dialog = new QPrintDialog(printer.get(), parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog offers printers only: a file would be a copy outside the server's control.
        dialog->setOption(QAbstractPrintDialog::PrintToFile, false);
        dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog->setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        // The dialog counts pages from 1, so a 5-page document offers 1 to 5.
        dialog->setMinMax(1, document->pageCount());
        QPointer<QPdfDocument> doc(document);
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [printer, doc, jobName, language, done = std::move(done)](int result) {
                             // A rejected dialog or a deleted document gives an empty outcome: not
                             // printed and no error text, which reads as a plain cancel.
                             if (result != QDialog::Accepted || !doc) {
                                 done({});
                                 return;
                             }
                             done(printTo(*printer, doc.data(), jobName, language));
                         });
        dialog->open();
    }

private:
    static Outcome printTo(QPrinter &printer, QPdfDocument *document, const QString &jobName, THS_Language language)
    {
        // The check covers both paths, since the default-printer path never passes through the
        // dialog's options.
        if (printer.outputFormat() != QPrinter::NativeFormat || !printer.outputFileName().isEmpty())
            return {false, Tr(kToFile, language)};
        printer.setDocName(jobName);
        int first = 0;
        int last = document->pageCount() - 1;
        // fromPage 0 means no range was picked, so every page prints. Example: range 2 to 4 on a
        // 3-page document gives first 1 and last 2, printing pages 2 and 3.
        if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
            first = qBound(0, printer.fromPage() - 1, last);
            last = qBound(first, printer.toPage() - 1, last);
        }
        QPainter painter;
        if (!painter.begin(&printer))
            return {false, Tr(kPrintFailed, language)};
        for (int page = first; page <= last; ++page) {
            // Each page after the first needs a page break, and a failed break ends the job.
            if (page > first && !printer.newPage())
                return {false, Tr(kPrintFailed, language)};
            const QRect area = painter.viewport();
            const QSizeF points = document->pagePointSize(page);
            // Point sizes are in 1/72 inch, so at 1200 dpi a 595x842-point page becomes 9917x14033
            // pixels, then shrinks to the viewport with its aspect ratio kept.
            QSize size = (points * printer.resolution() / 72.0).toSize();
            size.scale(area.size(), Qt::KeepAspectRatio);
            const QImage image = document->render(page, size);
            painter.drawImage(QPoint(area.x() + (area.width() - size.width()) / 2, area.y()), image);
        }
        // end finishes the job, so its failure means the printer did not take the document.
        if (!painter.end())
            return {false, Tr(kPrintFailed, language)};
        return {true, {}};
    }
};

} // namespace

std::unique_ptr<PdfPrinting> CreateSystemPdfPrinting()
{
    return std::make_unique<SystemPdfPrinting>();
}

} // namespace ov
