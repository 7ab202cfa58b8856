#include "platform/SecretStore.h"

#include "platform/HandOff.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <chrono>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcSecrets, "ov.platform.secrets")

namespace ov {

namespace {

const QString kService = QStringLiteral("ovclient");

// An unlock question of the desktop may keep the keychain busy while the user types.
constexpr auto kAnswerWait = std::chrono::minutes(2);

// One keychain operation handed to the keychain thread; the caller waits for done.
struct Request {
    enum Op { Write, Read, Remove };
    Request(Op o, const QString &k, const QString &s = QString()) : op(o), key(k), secret(s) {}

    const Op op;
    const QString key;
    const QString secret;

    // Signalled once the fields below are written; the caller reads them only after it.
    HandOffDone done;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString data;
};

// On the keychain thread: the job lives on the heap until it has reported; then the library
// deletes it. The request is shared, so an answer that comes after the caller gave up lands
// safely.
void startJob(const std::shared_ptr<Request> &request)
{
    QKeychain::Job *job = nullptr;
    switch (request->op) {
    case Request::Write: {
        auto *write = new QKeychain::WritePasswordJob(kService);
        write->setTextData(request->secret);
        job = write;
        break;
    }
    case Request::Read:
        job = new QKeychain::ReadPasswordJob(kService);
        break;
    case Request::Remove:
        job = new QKeychain::DeletePasswordJob(kService);
        break;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(request->key);
    QObject::connect(job, &QKeychain::Job::finished, job, [request](QKeychain::Job *finished) {
        request->error = finished->error();
        request->errorString = finished->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            request->data = read->textData();
        request->done.signal();
    });
    job->start();
}

// The keychain jobs run on one thread of their own with its own event loop: the library queues
// every job of the process in one executor, answers through that loop, and needs each job alive
// until it reports. Callers on any thread only wait for the answer and never run an event loop
// of their own (the window's thread above all).
struct KeychainThread {
    QMutex mutex;
    QThread *thread = nullptr;
    QObject *home = nullptr; // lives on the thread; jobs are started through it
    bool stopped = false;    // the application is gone
};

KeychainThread &keychainThread()
{
    static KeychainThread t;
    return t;
}

void stopKeychainThread()
{
    KeychainThread &t = keychainThread();
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&t.mutex);
        t.stopped = true;
        thread = t.thread;
        t.thread = nullptr;
        t.home = nullptr;
    }
    if (!thread)
        return;
    thread->quit();
    // A keychain that never answers keeps its thread; the process is ending anyway.
    if (thread->wait(5000))
        delete thread;
}

// Starts the thread the first time; nullptr without an application object or after it ended.
QObject *keychainHome()
{
    KeychainThread &t = keychainThread();
    QMutexLocker lock(&t.mutex);
    if (t.stopped || !QCoreApplication::instance())
        return nullptr;
    if (!t.thread) {
        t.thread = new QThread;
        t.thread->setObjectName(QStringLiteral("keychain"));
        t.home = new QObject;
        t.home->moveToThread(t.thread);
        QObject::connect(t.thread, &QThread::finished, t.home, &QObject::deleteLater);
        t.thread->start();
        qAddPostRoutine(stopKeychainThread);
    }
    return t.home;
}

// Why there is no keychain to ask, or empty when there may be one.
QString missingKeychain()
{
    if (!QCoreApplication::instance())
        return QStringLiteral("no keychain: the program has no application object");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QStringLiteral("no keychain service is running in this session");
    return {};
}

// Runs the request on the keychain thread and waits for its answer. False with the reason when
// there is no answer.
bool runRequest(const std::shared_ptr<Request> &request, QString *why)
{
    QObject *home = keychainHome();
    if (!home) {
        *why = QStringLiteral("no keychain: the program is ending");
        return false;
    }
    HandOff::Post(home, [request] { startJob(request); });
    if (!request->done.waitFor(int(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerWait).count()))) {
        *why = QStringLiteral("the keychain did not answer");
        qCWarning(lcSecrets) << *why;
        return false;
    }
    return true;
}

class SystemSecretStore : public SecretStore {
public:
    bool write(const QString &key, const QString &secret, QString *error) override
    {
        QString why = missingKeychain();
        if (why.isEmpty()) {
            const auto request = std::make_shared<Request>(Request::Write, key, secret);
            if (runRequest(request, &why)) {
                if (request->error == QKeychain::NoError)
                    return true;
                why = request->errorString;
            }
        }
        if (error)
            *error = why;
        return false;
    }

    std::optional<QString> read(const QString &key) override
    {
        QString why = missingKeychain();
        if (!why.isEmpty())
            return std::nullopt;
        const auto request = std::make_shared<Request>(Request::Read, key);
        if (!runRequest(request, &why))
            return std::nullopt;
        if (request->error != QKeychain::NoError) {
            if (request->error != QKeychain::EntryNotFound)
                qCInfo(lcSecrets) << "the keychain could not be read:" << request->errorString;
            return std::nullopt;
        }
        return request->data;
    }

    void remove(const QString &key) override
    {
        QString why = missingKeychain();
        if (!why.isEmpty())
            return;
        const auto request = std::make_shared<Request>(Request::Remove, key);
        if (runRequest(request, &why)) {
            if (request->error != QKeychain::NoError && request->error != QKeychain::EntryNotFound)
                qCInfo(lcSecrets) << "the keychain entry could not be removed:" << request->errorString;
        }
    }
};

} // namespace

std::unique_ptr<SecretStore> CreateSystemSecretStore()
{
    return std::make_unique<SystemSecretStore>();
}

} // namespace ov
