#pragma once
// Logging in and out as the login dialog and the command line both do it: the login request,
// then the identity and the saved login stored in the configuration.
#include "foundation/ClientConfig.h"
#include "platform/CancelToken.h"
#include "platform/SecretStore.h"
#include "protocol/Tls.h"

#include <QString>
#include <atomic>
#include <memory>

namespace ov {

struct LoginInput {
    QString host;
    QString port; // as typed; not a number: 443 with TLS, 80 without
    bool ssl = false;
    QString name;
    QString password;
};

struct LoginOutcome {
    bool ok = false;
    QString error; // the server's or the network's text
    QString userName;
    int userId = 0;
    // Saving the password was asked for but there is no keychain: the user must be told.
    bool passwordNotSaved = false;
    QString note;
};

// What a login takes from the configuration, copied on the configuration's thread before the
// work starts, so that the worker never reads the configuration.
struct LoginSnapshot {
    TlsOptions tls;
    THS_Language language = HSL_ENG;
    bool saveLogin = false; // the password is to be kept in the keychain
    static LoginSnapshot Of(const TClientConfigX &config);
};

// The login request's answer, and what became of the password in the keychain.
struct LoginAnswer {
    bool ok = false;
    QString error;
    // A failure of the network: what happened (refused, no answer, name not found, certificate
    // refused) and then error; empty when the server answered.
    QString networkError;
    QString host;
    int port = 0;
    QString userName;
    QString encryptId;
    int userId = 0;
    bool saveLogin = false;
    bool passwordNotSaved = false;
    QString note;
};

class LoginService {
public:
    enum Keep {
        KeepLogin,    // store identity, server and the saved login, then save (a login the user made)
        IdentityOnly, // only the identity, in memory (the automatic login at start)
    };

    // store may be null: then no password is ever saved.
    LoginService(TClientConfigX &config, SecretStore *store);

    // Sends the login request and, on success, stores the identity; the login is kept for the
    // next start when the configuration's SaveLoginInfo is set.
    // Both steps at once, for a caller that may wait (the command line).
    LoginOutcome login(const LoginInput &input, int readTimeoutMs = 20000, Keep keep = KeepLogin);
    // The first step, for a worker: the login request and, for KeepLogin, the keychain (left
    // alone once cancel is set). Setting cancel ends the request at once. Reads no configuration.
    static LoginAnswer Send(const LoginInput &input, const LoginSnapshot &snapshot, SecretStore *store, Keep keep,
                            int readTimeoutMs = 20000, std::shared_ptr<CancelToken> cancel = {});
    // The second step, on the configuration's thread: stores what Send answered.
    LoginOutcome store(const LoginInput &input, const LoginAnswer &answer, Keep keep);
    enum Forget {
        KeepAutomaticLogin, // the window closing: the saved login stays while automatic login is on
        ForgetSavedLogin,   // the user logs out: automatic login off, the saved password removed
    };
    // Forgets the identity (and the saved login, see Forget), then saves. False when the
    // configuration could not be saved.
    bool logout(Forget forget = KeepAutomaticLogin);
    // The saved password: from the keychain, else from an older configuration. Asks the keychain:
    // keep it off the window's thread.
    QString savedPassword();
    // The same from copies, for a worker: the keychain's entry under key, else fallback.
    static QString ReadSavedPassword(SecretStore *store, const QString &key, const QString &fallback);

    // Whether the saved login belongs to the user logged in now (a login made here and kept), so
    // that a changed password must replace the saved one.
    static bool HoldsSavedPassword(const TClientConfigX &config);
    // Replaces the saved password under key (secretKey) in the keychain; touches no
    // configuration. False with the reason when it could not be stored. Worker-safe.
    static bool StoreChangedPassword(SecretStore *store, const QString &key, const QString &password, QString *why);
    // After a changed password was stored (or not): the configuration keeps no copy, and a saved
    // login the keychain could not follow is no longer used to log in automatically. Returns the
    // user's note, empty when all went well.
    QString changedPasswordStored(bool stored, const QString &why);

    // The text shown when the configuration file could not be written.
    static QString SaveFailedText(TClientConfigX &config);
    static QString secretKey(const TClientConfigX &config);

private:
    TClientConfigX &m_config;
    SecretStore *m_store;
};

} // namespace ov
