#include "shell/LoginService.h"

#include "foundation/Aes.h"
#include "foundation/Texts.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>

namespace ov {

LoginService::LoginService(TClientConfigX &config, SecretStore *store) : m_config(config), m_store(store) {}

QString LoginService::secretKey(const TClientConfigX &config)
{
    return QStringLiteral("login:%1@%2:%3").arg(config.LoginName(), config.ServerHost()).arg(config.ServerPort());
}

LoginOutcome LoginService::login(const LoginInput &input, int readTimeoutMs, Keep keep)
{
    LoginOutcome out;
    const THS_Language lang = m_config.SysLanguage();
    const QString host = input.host.trimmed();
    bool portOk = false;
    int port = input.port.trimmed().toInt(&portOk, 10);
    if (!portOk)
        port = input.ssl ? 443 : 80;
    if (host.isEmpty() || port <= 0 || port > 65535) {
        out.error = Tr({"请输入服务器地址和端口", "Please enter the server address and port."}, lang);
        return out;
    }

    TRobotTcpClient client(input.ssl, TlsOptionsFromConfig(m_config));
    client.Host = host;
    client.Port = quint16(port);
    client.ReadTimeout = readTimeoutMs;
    client.SetLanguage(lang);
    QString userName, encryptId;
    int userId = 0;
    const int type = client.Login(input.name, input.password, EncryptText(GetAdapterAddressList(), 3), host,
                                  QString::number(port), userName, encryptId, userId);
    if (type != answer::LoggedIn) {
        out.error = client.GetLastError();
        if (out.error.isEmpty())
            out.error = Tr({"登录失败", "Login failed."}, lang);
        return out;
    }

    out.userName = userName;
    out.userId = userId;
    if (keep == IdentityOnly) {
        m_config.SetUserName(userName);
        m_config.SetEncryptUserID(encryptId);
        m_config.SetUserId(userId);
        out.ok = true;
        return out;
    }
    // A login that cannot be kept is no login: the configuration stays as it was.
    const TClientConfigX before = m_config;
    m_config.SetLoginName(input.name);
    m_config.SetStartStyle(SS_NONE);
    m_config.SetIsSSL(input.ssl);
    m_config.SetServerHost(host);
    m_config.SetServerPort(port);
    m_config.SetUserName(userName);
    m_config.SetEncryptUserID(encryptId);
    m_config.SetUserId(userId);
    m_config.SetAutoLogin(m_config.SaveLoginInfo());
    // The password never goes into the configuration file: the keychain holds it, or nothing.
    m_config.SetLoginPassword(QString());
    if (m_config.SaveLoginInfo()) {
        QString why;
        if (!m_store || !m_store->write(secretKey(m_config), input.password, &why)) {
            out.passwordNotSaved = true;
            m_config.SetAutoLogin(false);
            out.note = Tr({"没有可用的系统密钥环，密码未保存：", "The password was not saved: no system keychain is available: "}, lang)
                     + (why.isEmpty() ? QStringLiteral("-") : why);
        }
    } else {
        if (m_store)
            m_store->remove(secretKey(m_config));
        m_config.SetLoginName(QString());
    }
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
    const QString key = secretKey(m_config);
    m_config.SetEncryptUserID(QString());
    m_config.SetUserId(0);
    m_config.SetUserName(QString());
    if (forget == ForgetSavedLogin) {
        m_config.SetAutoLogin(false);
        m_config.SetSaveLoginInfo(false);
        m_config.SetSavePassword(false);
    }
    if (!m_config.AutoLogin()) {
        if (m_store)
            m_store->remove(key);
        m_config.SetLoginName(QString());
        m_config.SetLoginPassword(QString());
    }
    return m_config.Save();
}

bool LoginService::HoldsSavedPassword(const TClientConfigX &config)
{
    // A handed-over identity may be another user than the saved login.
    return config.SaveLoginInfo() && !config.LoginName().isEmpty() && config.StartStyle() != SS_ACTIVTX;
}

bool LoginService::StoreChangedPassword(SecretStore *store, const QString &key, const QString &password, QString *why)
{
    if (!store) {
        *why = QStringLiteral("-");
        return false;
    }
    return store->write(key, password, why);
}

QString LoginService::changedPasswordStored(bool stored, const QString &why)
{
    const THS_Language lang = m_config.SysLanguage();
    m_config.SetLoginPassword(QString());
    QString note;
    if (!stored) {
        m_config.SetAutoLogin(false);
        note = Tr({"保存的密码未能更新，自动登录已关闭：",
                    "The saved password could not be updated; automatic login is off: "}, lang)
             + (why.isEmpty() ? QStringLiteral("-") : why);
    }
    if (!m_config.Save())
        note = SaveFailedText(m_config);
    return note;
}

QString LoginService::SaveFailedText(TClientConfigX &config)
{
    return Tr({"配置无法保存：", "The configuration could not be saved: "}, config.SysLanguage())
         + QDir::toNativeSeparators(config.ConfigPath() + QStringLiteral("ovc.sys"));
}

QString LoginService::savedPassword()
{
    return ReadSavedPassword(m_store, secretKey(m_config), m_config.LoginPassword());
}

QString LoginService::ReadSavedPassword(SecretStore *store, const QString &key, const QString &fallback)
{
    if (store)
        if (const auto secret = store->read(key))
            return *secret;
    return fallback;
}

} // namespace ov
