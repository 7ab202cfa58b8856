#pragma once
// The notice that the server holds unread messages; it closes itself after 30 seconds and can
// ask the main window to stay quiet for an hour, a day or a week.
#include "foundation/DateTime.h"
#include "foundation/Helper.h"

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace ov {

class ShellOpen;

class TMessageNoticeFrm : public QWidget {
    Q_OBJECT
public:
    TMessageNoticeFrm(THS_Language language, const QString &serverUrl, ShellOpen &shell, QWidget *parent = nullptr);

    // The window that gets the snooze message.
    QPointer<QObject> FMainFrmHandle;

    QRadioButton *rbHour;
    QRadioButton *rbDay;
    QRadioButton *rbWeek;
    QPushButton *Button1;
    QLabel *Label1;

    void Button1Click();
    void Label1Click();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void Timer2Timer();

    DateTime FDt;
    THS_Language FLanguage;
    QString FServerUrl;
    ShellOpen &FShell;
    QGroupBox *GroupBox1;
    QTimer *Timer2;
};

} // namespace ov
