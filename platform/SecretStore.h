#pragma once
// The system keychain, for the saved login password. Without one, nothing is stored.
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

// The keychain of the desktop session (Secret Service); needs a running QCoreApplication.
std::unique_ptr<SecretStore> CreateSystemSecretStore();

} // namespace ov
