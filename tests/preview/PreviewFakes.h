#pragma once
// Stand-ins for the printers and message boxes of preview windows: what would have gone to paper
// or been shown is recorded.
#include "platform/Printers.h"
#include "preview/PdfPrinting.h"
#include "uikit/UiKit.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QStringList>

namespace ov::test {

class FakePrinting : public PdfPrinting {
public:
    void print(QWidget *, QPdfDocument *document, const QString &, bool withDialog, Done done) override
    {
        ++calls;
        lastWithDialog = withDialog;
        lastPages = document->pageCount();
        lastText.clear();
        for (int page = 0; page < lastPages; ++page)
            lastText += document->getAllText(page).text();
        done({true, {}});
    }
    int calls = 0;
    bool lastWithDialog = false;
    int lastPages = 0;
    QString lastText; // of every page that went to paper
};

class FakePrinters : public Printers {
public:
    QList<PrinterInfo> list() const override { return printers; }
    QString defaultPrinter() const override { return printers.isEmpty() ? QString() : printers.first().name; }
    QList<PrinterInfo> printers;
};

class FakePrompts : public ShellPrompts {
public:
    void show(QWidget *, Icon, const QString &, const QString &text) override { shown << text; }
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(false);
    }
    QStringList shown;
};

} // namespace ov::test
