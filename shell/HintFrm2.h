#pragma once
// A one-line result with an information or an error icon that hides itself two seconds after
// its last text.
#include "foundation/DateTime.h"
#include "foundation/Helper.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace ov {

class THintFrm2 : public QWidget {
    Q_OBJECT
public:
    explicit THintFrm2(THS_Language language, QWidget *parent = nullptr);

    void SetHintStr(const QString &text);
    void SetErrorStr(const QString &text);
    QString Text() const;
    bool ShowsError() const;

private:
    void setText(const QString &text, bool error);
    void Timer1Timer();

    DateTime FLastTime;
    QLabel *Image1; // error icon
    QLabel *Image2; // information icon
    QPlainTextEdit *Memo1;
    QTimer *Timer1;
};

// The one hint window of the process (set by the main window); null before it exists.
THintFrm2 *HintFrm2();
void SetHintFrm2(THintFrm2 *window);

} // namespace ov
