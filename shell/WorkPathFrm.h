#pragma once
// The local work folder.
#include "foundation/Helper.h"
#include "uikit/UiKit.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ov {

class TClientConfigX;

class TWorkPathFrm : public QDialog {
    Q_OBJECT
public:
    TWorkPathFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);

    QString FPath;
    QLineEdit *edtFolder;
    QPushButton *bbtSave;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;

    void BitBtn2Click();
    void bbtSaveClick();

private:
    // Stores FPath (an existing folder) as the work folder and closes.
    void SavePath();
    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FLanguage;
    QLabel *lbSource;
};

} // namespace ov
