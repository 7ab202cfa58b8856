#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace ov {

namespace {

const QString kService = QStringLiteral("ovclient");

// The keychain jobs are asynchronous; callers here want an answer before they go on.
void runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

class SystemSecretStore : public SecretStore {
public:
    bool write(const QString &key, const QString &secret, QString *error) override
    {
        if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            if (error)
                *error = QStringLiteral("no keychain service is running in this session");
            return false;
        }
        QKeychain::WritePasswordJob job(kService);
        job.setKey(key);
        job.setTextData(secret);
        runJob(job);
        if (job.error() != QKeychain::NoError) {
            if (error)
                *error = job.errorString();
            return false;
        }
        return true;
    }

    std::optional<QString> read(const QString &key) override
    {
        if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return std::nullopt;
        QKeychain::ReadPasswordJob job(kService);
        job.setKey(key);
        runJob(job);
        if (job.error() != QKeychain::NoError)
            return std::nullopt;
        return job.textData();
    }

    void remove(const QString &key) override
    {
        if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return;
        QKeychain::DeletePasswordJob job(kService);
        job.setKey(key);
        runJob(job);
    }
};

} // namespace

std::unique_ptr<SecretStore> CreateSystemSecretStore()
{
    return std::make_unique<SystemSecretStore>();
}

} // namespace ov
