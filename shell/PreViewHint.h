#pragma once
// The window in which the dispatcher shows what a command reported (caption "提示"), a framed
// dialog that comes up centred on the main window.
#include "foundation/Helper.h"
#include "shell/WebModule.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace ov {

class TPreViewHint : public QWidget, public WebModuleHost {
    Q_OBJECT
public:
    explicit TPreViewHint(THS_Language language, QWidget *parent = nullptr);

    void showCommandMessage(const QString &text) override;
    // Previews report their progress (information image) and failures (pictureNum 1: the error
    // image) here.
    void ShowHint(const QString &text, int pictureNum);
    // A button beside Close for what the user can do instead; it goes with the next hint.
    // Pressing it runs action and closes the hint window.
    void OfferAction(const QString &caption, std::function<void()> action);
    QPushButton *ActionButton() const { return btAction; }
    QString Text() const;
    int PictureNum() const { return FPictureNum; }

private:
    QLabel *imgIcon;
    QLabel *lbText;
    int FPictureNum = 0;
    QPushButton *btClose;
    QPushButton *btAction;
    std::function<void()> FAction;
};

} // namespace ov
