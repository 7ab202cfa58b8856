#pragma once
// The system keychain, for the saved login password. Without one, nothing is stored.
// Every call waits for the keychain's answer and may come from any thread; the caller's thread
// runs no event loop meanwhile. A window keeps the calls off its own thread, as an unlock
// question of the desktop can make the answer wait for the user.
#include <QString>
#include <memory>
#include <optional>

namespace ov {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // False with a reason when the secret could not be stored (no keychain service, refused).
    virtual bool write(const QString &key, const QString &secret, QString *error) = 0;
    // nullopt when absent or unreadable.
    virtual std::optional<QString> read(const QString &key) = 0;
    virtual void remove(const QString &key) = 0;
};

// The keychain of the desktop session (Secret Service); needs a QCoreApplication object, whose
// event loop need not run (the command line).
std::unique_ptr<SecretStore> CreateSystemSecretStore();

} // namespace ov
