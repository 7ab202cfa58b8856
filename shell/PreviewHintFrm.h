#pragma once
// The window in which the dispatcher shows what a command reported (caption "提示").
#include "foundation/Helper.h"
#include "shell/WebModule.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace ov {

class TPreviewHintFrm : public QWidget, public WebModuleHost {
    Q_OBJECT
public:
    explicit TPreviewHintFrm(THS_Language language, QWidget *parent = nullptr);

    void showCommandMessage(const QString &text) override;
    QString Text() const;

private:
    QLabel *lbText;
    QPushButton *btClose;
};

} // namespace ov
