#pragma once
// A web page shown for the user where the program can read the page's form fields (the QR-code
// login). Where no embedded browser is available, the page opens in the system browser and
// its fields cannot be read.
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace ov {

class ShellOpen;

class WebView {
public:
    virtual ~WebView() = default;
    // Whether pages are shown inside the program (and their fields readable).
    virtual bool embedded() const = 0;
    // The widget that shows the page; none when not embedded.
    virtual QWidget *widget() = 0;
    // Shows the page; false when it could not be shown anywhere.
    virtual bool navigate(const QString &url) = 0;
    // The value of the first "input" element of that name in document order; nullopt while the
    // page has none (or cannot be read).
    virtual std::optional<QString> inputValue(const QString &name) = 0;
};

// Without an embedded browser on this platform: the page goes to the system browser.
std::unique_ptr<WebView> CreateSystemWebView(ShellOpen &shell);

} // namespace ov
