/*
 * Performs logins and logouts against the configuration and an optional secret store, split so
 * that the network part can run on a worker. Send reads only a LoginSnapshot taken beforehand,
 * talks to the server and, for KeepLogin, writes or removes the password in the store under the
 * key that secretKey builds. store then applies the answer to the configuration on its own thread,
 * and login chains the two steps for a caller that can block. When a login is stored or a changed
 * password is handled, the password is kept in the store and the configuration's LoginPassword is
 * cleared.
 */
#include "shell/LoginService.h"

#include "foundation/Aes.h"
#include "foundation/Texts.h"
#include "protocol/RobotTcpClient.h"
#include "shell/LoginCore.h"

#include <QDir>

namespace ov {

LoginService::LoginService(TClientConfigX &config, SecretStore *store) : m_config(config), m_store(store) {}

QString LoginService::secretKey(const TClientConfigX &config)
{
    // E.g. name "user", host "srv", port 8080 give "login:user@srv:8080", so a saved password
    // belongs to one name on one server and port.
    return QStringLiteral("login:%1@%2:%3").arg(config.LoginName(), config.ServerHost()).arg(config.ServerPort());
}

LoginSnapshot LoginSnapshot::Of(const TClientConfigX &config)
{
    LoginSnapshot s;
    s.tls = TlsOptionsFromConfig(config);
    s.language = config.SysLanguage();
    s.saveLogin = config.SaveLoginInfo();
    return s;
}

LoginOutcome LoginService::login(const LoginInput &input, int readTimeoutMs, Keep keep)
{
    // The snapshot is taken on the caller's thread before Send; no cancel token is passed, so this
    // path cannot be cancelled.
    return store(input, Send(input, LoginSnapshot::Of(m_config), m_store, keep, readTimeoutMs), keep);
}

LoginAnswer LoginService::Send(const LoginInput &input, const LoginSnapshot &snapshot, SecretStore *store, Keep keep,
                               int readTimeoutMs, std::shared_ptr<CancelToken> cancel)
{
    LoginAnswer out;
    const THS_Language lang = snapshot.language;
    out.host = input.host.trimmed();
    bool portOk = false;
    // Text that is not a number falls back to the default port, e.g. "" with ssl gives 443; a
    // number such as "0" or "70000" parses and is then rejected below.
    out.port = input.port.trimmed().toInt(&portOk, 10);
    if (!portOk)
        out.port = input.ssl ? 443 : 80;
    if (out.host.isEmpty() || out.port <= 0 || out.port > 65535) {
        out.error = Tr({"请输入服务器地址和端口", "Please enter the server address and port."}, lang);
        return out;
    }

    TRobotTcpClient client(input.ssl, snapshot.tls);
    client.Host = out.host;
    client.Port = quint16(out.port);
    client.ReadTimeout = readTimeoutMs;
    client.SetLanguage(lang);
    if (cancel)
        client.Cancel = cancel;
    // Login fills userName, encryptId and userId through its out-parameters; only answer::LoggedIn
    // counts as success.
    const int type = client.Login(input.name, input.password, EncryptText(GetAdapterAddressList(), 3), out.host,
                                  QString::number(out.port), out.userName, out.encryptId, out.userId);
    if (type != answer::LoggedIn) {
        out.error = client.GetLastError();
        // A network failure also says what kind it was, for the windows (a refusal is the server's own text).
        out.networkError = ServerAddressCore::FailureText(client, lang);
        if (out.error.isEmpty())
            out.error = Tr({"登录失败", "Login failed."}, lang);
        return out;
    }
    out.ok = true;
    out.saveLogin = snapshot.saveLogin;
    // A successful login with IdentityOnly, or one cancelled after the server answered, still
    // returns ok but leaves the store untouched.
    if (keep == IdentityOnly || (cancel && cancel->isCancelled()))
        return out;
    // The key the configuration names once the login is stored (secretKey).
    const QString key = QStringLiteral("login:%1@%2:%3").arg(input.name, out.host).arg(out.port);
    if (out.saveLogin) {
        QString why;
        // A null store and a failed write both set passwordNotSaved; with no reason given, the
        // note ends in "-".
        if (!store || !store->write(key, input.password, &why)) {
            out.passwordNotSaved = true;
            out.note = Tr({"没有可用的系统密钥环，密码未保存：",
                           "The password was not saved: no system keychain is available: "},
                          lang) +
                       (why.isEmpty() ? QStringLiteral("-") : why);
        }
    } else if (store) {
        // Without saveLogin, any password saved earlier under this key is removed.
        store->remove(key);
    }
    return out;
}

LoginOutcome LoginService::store(const LoginInput &input, const LoginAnswer &answer, Keep keep)
{
    LoginOutcome out;
    out.error = answer.error;
    if (!answer.ok)
        return out;
    out.userName = answer.userName;
    out.userId = answer.userId;
    // Only the identity setters run and nothing is saved, so this login lives in memory only.
    if (keep == IdentityOnly) {
        m_config.SetUserName(answer.userName);
        m_config.SetEncryptUserID(answer.encryptId);
        m_config.SetUserId(answer.userId);
        out.ok = true;
        return out;
    }
    // A login that cannot be kept is no login: the configuration stays as it was.
    const TClientConfigX before = m_config;
    m_config.SetLoginName(input.name);
    m_config.SetStartStyle(SS_NONE);
    m_config.SetIsSSL(input.ssl);
    m_config.SetServerHost(answer.host);
    m_config.SetServerPort(answer.port);
    m_config.SetUserName(answer.userName);
    m_config.SetEncryptUserID(answer.encryptId);
    m_config.SetUserId(answer.userId);
    // The password never goes into the configuration file: the keychain holds it, or nothing.
    m_config.SetLoginPassword(QString());
    // Automatic login is turned on only when the password actually reached the store.
    m_config.SetAutoLogin(answer.saveLogin && !answer.passwordNotSaved);
    out.passwordNotSaved = answer.passwordNotSaved;
    out.note = answer.note;
    // Without saveLogin, the name set above is cleared again before saving.
    if (!answer.saveLogin)
        m_config.SetLoginName(QString());
    // On failure the configuration returns to its earlier state; a password that Send already
    // wrote stays in the store.
    if (!m_config.Save()) {
        out.error = SaveFailedText(m_config);
        m_config = before;
        return out;
    }
    out.ok = true;
    return out;
}

bool LoginService::logout(Forget forget)
{
    // The key is built before anything is cleared, because LoginName may be emptied below.
    const QString key = secretKey(m_config);
    m_config.SetEncryptUserID(QString());
    m_config.SetUserId(0);
    m_config.SetUserName(QString());
    if (forget == ForgetSavedLogin) {
        // Nothing of the session is left to log in with, handed over or saved.
        m_config.SetStartStyle(SS_NONE);
        m_config.SetAutoLogin(false);
        m_config.SetSaveLoginInfo(false);
        m_config.SetSavePassword(false);
    }
    // With KeepAutomaticLogin and automatic login still on, the name and the stored password are
    // kept for the next start; otherwise both are removed.
    if (!m_config.AutoLogin()) {
        if (m_store)
            m_store->remove(key);
        m_config.SetLoginName(QString());
        m_config.SetLoginPassword(QString());
    }
    // Only the result of Save is returned; the store's removal reports nothing.
    return m_config.Save();
}

bool LoginService::HoldsSavedPassword(const TClientConfigX &config)
{
    // A handed-over identity may be another user than the saved login.
    return config.SaveLoginInfo() && !config.LoginName().isEmpty() && config.StartStyle() != SS_ACTIVTX;
}

bool LoginService::StoreChangedPassword(SecretStore *store, const QString &key, const QString &password, QString *why)
{
    // why is written without a null check, so callers must pass a pointer.
    if (!store) {
        *why = QStringLiteral("-");
        return false;
    }
    return store->write(key, password, why);
}

QString LoginService::changedPasswordStored(bool stored, const QString &why)
{
    const THS_Language lang = m_config.SysLanguage();
    // The configuration's copy is cleared whether or not the store accepted the new password.
    m_config.SetLoginPassword(QString());
    QString note;
    if (!stored) {
        m_config.SetAutoLogin(false);
        note = Tr({"保存的密码未能更新，自动登录已关闭：",
                   "The saved password could not be updated; automatic login is off: "},
                  lang) +
               (why.isEmpty() ? QStringLiteral("-") : why);
    }
    // A failed save replaces any keychain note with the save-failure text.
    if (!m_config.Save())
        note = SaveFailedText(m_config);
    return note;
}

QString LoginService::SaveFailedText(TClientConfigX &config)
{
    return Tr({"配置无法保存：", "The configuration could not be saved: "}, config.SysLanguage()) +
           QDir::toNativeSeparators(config.ConfigPath() + QStringLiteral("ovc.sys"));
}

QString LoginService::savedPassword()
{
    // Uses the current configuration's key, with its LoginPassword as the fallback.
    return ReadSavedPassword(m_store, secretKey(m_config), m_config.LoginPassword());
}

QString LoginService::ReadSavedPassword(SecretStore *store, const QString &key, const QString &fallback)
{
    // With no store or no entry the fallback is returned; an entry holding an empty string is
    // returned as it is.
    if (store)
        if (const auto secret = store->read(key))
            return *secret;
    return fallback;
}

} // namespace ov
