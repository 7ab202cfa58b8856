/*
 * Changes the user's login password through the server. Modify checks the three fields with
 * PasswordChangeCore::CheckInput and builds the request URL. It then sends the change in the
 * background through RunWaiting, and when a saved password of this user exists, it writes the new
 * password to the secret store in the same work. The results come back together: success is
 * reported and the dialog accepts, while failure shows the server's text and keeps the dialog
 * open. Cancel stops a running wait, or closes the window.
 */
#include "shell/UpdateUserPasswordFrm.h"

#include "foundation/ClientConfig.h"
#include "protocol/Tls.h"
#include "shell/LoginService.h"
#include "shell/NoticeCore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ov {

namespace {

struct Texts {
    const char *hint;
    const char *caption;
    const char *oldPs;
    const char *newPs;
    const char *newPs2;
    const char *update;
    const char *cancel;
    const char *lengthError;
    const char *mismatch;
    const char *sameAsOld;
    const char *success;
    const char *changing;
};

constexpr Texts kTexts[2] = {
    {"提示", "密码修改", "原密码", "新密码", "密码确认", "修改", "取消", "密码长度在4～20个字符之间！",
     "二次输入的密码不相同！", "新密码不能和原来的密码相同！", "密码成功修改！", "正在修改密码…"},
    {"Hint", "Modify password", "Old password:", "New password:", "Confirm:", "Modify", "Cancel",
     "Password length must be between 4 and 20 characters!", "The two passwords you entered do not match!",
     "New password can not be the same as the original password!", "Password successfully changed!",
     "Changing the password..."},
};

} // namespace

TUpdateUserPasswordFrm::TUpdateUserPasswordFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QDialog(parent), FConfig(config), FServices(services), FLanguage(config.SysLanguage())
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(FLanguage));
    setFixedSize(333, 169);

    auto label = [this](const char *text, int y) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(16, y, 96, 22);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto edit = [this](int y) {
        auto *e = new QLineEdit(this);
        e->setGeometry(120, y, 190, 22);
        e->setEchoMode(QLineEdit::Password);
        // This only caps typing; the length rule is applied by CheckInput.
        e->setMaxLength(64);
        return e;
    };
    lbOldPs = label(t.oldPs, 18);
    edtOldPs = edit(18);
    lbNewPs = label(t.newPs, 50);
    edtNewPs = edit(50);
    lbNewPs2 = label(t.newPs2, 82);
    edtNewPs2 = edit(82);
    btUpdate = new QPushButton(QString::fromUtf8(t.update), this);
    btUpdate->setGeometry(120, 124, 86, 28);
    // As the default button, Modify is triggered by Enter.
    btUpdate->setDefault(true);
    btCancel = new QPushButton(QString::fromUtf8(t.cancel), this);
    btCancel->setGeometry(224, 124, 86, 28);
    connect(btUpdate, &QPushButton::clicked, this, &TUpdateUserPasswordFrm::btUpdateClick);
    connect(btCancel, &QPushButton::clicked, this, &TUpdateUserPasswordFrm::btCancelClick);
}

void TUpdateUserPasswordFrm::btUpdateClick()
{
    // While a change is on its way, further clicks are ignored.
    if (m_wait)
        return;
    const Texts &t = kTexts[TextColumn(FLanguage)];
    const QString caption = QString::fromUtf8(t.hint);
    const QString oldPs = edtOldPs->text();
    const QString newPs = edtNewPs->text();
    // Each rejected input shows its message and returns, keeping the dialog open with the fields
    // as typed.
    switch (PasswordChangeCore::CheckInput(oldPs, newPs, edtNewPs2->text())) {
    case PasswordChangeCore::LengthError:
        FServices.prompts->show(this, ShellPrompts::Error, caption, QString::fromUtf8(t.lengthError));
        return;
    case PasswordChangeCore::Mismatch:
        FServices.prompts->show(this, ShellPrompts::Error, caption, QString::fromUtf8(t.mismatch));
        return;
    case PasswordChangeCore::SameAsOld:
        FServices.prompts->show(this, ShellPrompts::Error, caption, QString::fromUtf8(t.sameAsOld));
        return;
    case PasswordChangeCore::Ok:
        break;
    }
    const QString url = PasswordChangeCore::RequestUrl(FConfig.ServerUrl(), FConfig.UserId(), oldPs, newPs);
    const bool ssl = FConfig.IsSSL();
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    // A saved login of this user must follow the change, or the next automatic login fails.
    const bool updateSaved = LoginService::HoldsSavedPassword(FConfig);
    // Bundles the server's outcome with the outcome of storing the password, so both reach the
    // window in one result.
    struct Result {
        PasswordChangeCore::Outcome change;
        bool stored = false;
        QString why;
    };
    // The store pointer and its key are read here on the window's thread and copied into the work.
    SecretStore *store = FServices.secrets;
    const QString key = LoginService::secretKey(FConfig);
    // Cancel only stops the waiting: the keychain still follows a change the server made.
    m_wait = RunWaiting(
        this, QString::fromUtf8(t.changing),
        [url, ssl, tls, updateSaved, newPs, store, key] {
            Result r;
            r.change = PasswordChangeCore::Send(url, ssl, tls);
            // The secret store is written only when the server accepted the change and a saved
            // password exists; otherwise stored stays false and why stays empty.
            if (r.change.ok && updateSaved)
                r.stored = LoginService::StoreChangedPassword(store, key, newPs, &r.why);
            return r;
        },
        [this, updateSaved, store](const Result &result) {
            const Texts &t = kTexts[TextColumn(FLanguage)];
            const QString caption = QString::fromUtf8(t.hint);
            if (result.change.ok) {
                FServices.prompts->show(this, ShellPrompts::Information, caption, QString::fromUtf8(t.success));
                if (updateSaved) {
                    // An empty note means there is nothing more to say about the stored password,
                    // and no second box appears.
                    const QString note = LoginService(FConfig, store).changedPasswordStored(result.stored, result.why);
                    if (!note.isEmpty())
                        FServices.prompts->show(this, ShellPrompts::Error, caption, note);
                }
                accept();
                return;
            }
            // On failure the server's own text is shown with no caption and no icon, and the
            // dialog stays open for another try.
            FServices.prompts->show(this, ShellPrompts::Plain, QString(), result.change.text);
        },
        {btCancel});
}

void TUpdateUserPasswordFrm::btCancelClick()
{
    if (m_wait) {
        m_wait->cancel();
        m_wait.clear();
        return;
    }
    reject();
}

} // namespace ov
