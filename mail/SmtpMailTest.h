#pragma once
// The mail test window: SMTP settings prefilled from the web application, a test message, and
// the log of the send. The send runs on a worker thread; Cancel stops it at once.
#include "foundation/Helper.h"

#include <QDialog>
#include <QFutureWatcher>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace ov {

class ShellPrompts;
class TSmtpEx;

class TSmtpTestFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSmtpTestFrm(QWidget *parent = nullptr, ShellPrompts *prompts = nullptr);
    ~TSmtpTestFrm() override;

    void SetLanguage(THS_Language Value);
    // The settings text of the web application, its password in plain text.
    void ParamInti(const QString &Txt);

    bool IsOkay() const { return FIsOkay; }
    QString ErrorInfo() const { return FErrorInfo; }
    QString EffCode() const { return FEffCode; }
    bool IsSending() const { return FWatcher != nullptr; }
    QString LogText() const;

    // The controls (for the tests).
    QLineEdit *edtHost, *edtPort, *edtUserName, *edtPassword, *edtRecipients, *edtSubject;
    QComboBox *cbAuthenticationType;
    QTextEdit *meBody;
    QPlainTextEdit *meLog;
    QPushButton *btMailTest, *btCancel;

Q_SIGNALS:
    // A send has ended (its result is IsOkay()).
    void sendFinished();
    // The window is about to close; the test's result is final.
    void closing();

public Q_SLOTS:
    void done(int r) override;

private:
    void btMailTestClick();
    void btCancelClick();
    void appendLog(const QString &msg);
    void sendOver(bool ok, const QString &error);

    THS_Language FLanguage = HSL_CN;
    bool FIsOkay = false;
    QString FErrorInfo;
    QString FEffCode;
    ShellPrompts *FPrompts;
    std::shared_ptr<TSmtpEx> FSmtp;
    QFutureWatcherBase *FWatcher = nullptr;

    QString WLS_PortError, WLS_Hint, WLS_TestSubject, WLS_TestBody;
    QGroupBox *gbSmtp, *gbTest, *gbLog;
    QLabel *lbHost, *lbPort, *lbUserName, *lbPassword, *lbAuth, *lbRecipients, *lbSubject, *lbBody;
};

} // namespace ov
