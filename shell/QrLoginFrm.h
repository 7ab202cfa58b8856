#pragma once
// QR-code login: the server's page, which the user scans with a phone; when the page holds the
// login answer, the identity is stored as a handed-over one.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <memory>

class QLabel;
class QTimer;

namespace ov {

class TClientConfigX;
class WebView;

class TQrLoginFrm : public QDialog {
    Q_OBJECT
public:
    TQrLoginFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);
    ~TQrLoginFrm() override;

    bool FIsLogin = false;
    QLabel *lbWait;
    QTimer *Timer1;

    // Fetches the page address in the background, then shows the page (called when the window
    // is first shown).
    void LoadPage();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void ShowPage(const QString &base, const QString &path);
    void ShowBrowserFailure(const QString &why);

    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
    bool m_loaded = false;
    std::unique_ptr<WebView> m_ownView; // the window's own view, when the services make one
    WebView *m_view = nullptr;
};

} // namespace ov
