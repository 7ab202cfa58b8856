#pragma once
// The server address and port, saved only when a connection test passes.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace ov {

class TClientConfigX;

class TSetServerHostFrm : public QDialog {
    Q_OBJECT
public:
    TSetServerHostFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);

    QString Ip;
    int Port = 0;
    QLineEdit *edtIp;
    QLineEdit *edtPort;
    QPushButton *bbtConnect;
    QPushButton *bbtSave;
    QPushButton *BitBtn1;
    // How long the connection test waits for each answer of the server.
    int ReadTimeoutMs = 30000;

    // Both test the connection in the background; the window shows it waits.
    void bbtConnectClick();
    void bbtSaveClick();
    // Cancel: stops a running test at once, else closes the window.
    void BitBtn1Click();
    bool Waiting() const { return !m_wait.isNull(); }
    void reject() override;

private:
    // Reads and checks the fields; false (after the message) when the port is wrong.
    bool readFields();
    // then(ok, why): why is the reason of a failure.
    void testConnection(std::function<void(bool, const QString &)> then);
    QString failedText(const QString &why) const;

    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
    QPointer<WindowWait> m_wait;
};

} // namespace ov
