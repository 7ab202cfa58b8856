#pragma once
// The server's file-property page in the embedded browser: filled from a property text when it
// has loaded, and on Confirm checked by the page's own script, whose answer becomes the new
// property text. Where the embedded browser cannot run, the window says so and cannot confirm.
#include "foundation/Helper.h"

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;

namespace ov {

class TClientConfigX;
class WebView;

class TTSetFilePropertyFrm : public QDialog {
    Q_OBJECT
public:
    TTSetFilePropertyFrm(THS_Language language, std::unique_ptr<WebView> view, QWidget *parent = nullptr);
    ~TTSetFilePropertyFrm() override;

    // The page address: the server address and "/getPrtHtm?opr=page" (PropertyPageUrl).
    QString FUrl;
    // Fill the page from PrtParams once it has loaded.
    bool LoadParam = false;
    // The property text, in and (on Confirm) out.
    QString PrtParams;

    void btnOKClick();
    WebView *View() const { return m_view.get(); }

    QLabel *lbHint = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

Q_SIGNALS:
    // The page has loaded (and, with LoadParam, been filled).
    void pageReady(bool ok);
    // Confirm was answered by the page: accepted or left open.
    void confirmAnswered(bool ok);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void PageLoaded(bool ok);
    void ShowFailure(const QString &text);

    THS_Language FHS_Language;
    std::unique_ptr<WebView> m_view;
    bool m_navigated = false;
    bool m_confirming = false;
};

} // namespace ov
