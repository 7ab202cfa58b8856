#pragma once
// The server address and port, saved only when a connection test passes.
#include "foundation/Helper.h"
#include "shell/ShellUi.h"

#include <QDialog>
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

    void bbtConnectClick();
    void bbtSaveClick();

private:
    // Reads and checks the fields; false (after the message) when the port is wrong.
    bool readFields();
    // False with the reason in why.
    bool testConnection(QString &why);
    QString failedText(const QString &why) const;

    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
};

} // namespace ov
