#pragma once
// Logging in and out as the login dialog and the command line both do it: the login request,
// then the identity and the saved login stored in the configuration.
#include "foundation/ClientConfig.h"
#include "platform/SecretStore.h"
#include "protocol/Tls.h"

#include <QString>

namespace ov {

struct LoginInput {
    QString host;
    QString port;        // as typed; not a number: 443 with TLS, 80 without
    bool ssl = false;
    QString name;
    QString password;
};

struct LoginOutcome {
    bool ok = false;
    QString error;       // the server's or the network's text
    QString userName;
    int userId = 0;
    // Saving the password was asked for but there is no keychain: the user must be told.
    bool passwordNotSaved = false;
    QString note;
};

class LoginService {
public:
    enum Keep {
        KeepLogin,     // store identity, server and the saved login, then save (a login the user made)
        IdentityOnly,  // only the identity, in memory (the automatic login at start)
    };

    // store may be null: then no password is ever saved.
    LoginService(TClientConfigX &config, SecretStore *store);

    // Sends the login request and, on success, stores the identity; the login is kept for the
    // next start when the configuration's SaveLoginInfo is set.
    LoginOutcome login(const LoginInput &input, int readTimeoutMs = 20000, Keep keep = KeepLogin);
    // Forgets the identity (and the saved login unless automatic login is on), then saves.
    void logout();
    // The saved password: from the keychain, else from an older configuration.
    QString savedPassword();

    static QString secretKey(const TClientConfigX &config);

private:
    TClientConfigX &m_config;
    SecretStore *m_store;
};

} // namespace ov
