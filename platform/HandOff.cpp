#include "platform/HandOff.h"

#include <QMutex>
#include <QThread>
#include <unordered_map>

namespace ov {

namespace {

// One HandOff per receiving thread, made when a thread first receives; it goes when its thread
// ends.
struct Registry {
    QMutex lock;
    std::unordered_map<QThread *, HandOff *> byThread;
};

// Never destroyed: a thread that ends while the process exits may still take its HandOff out.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

} // namespace

void HandOff::Post(QObject *receiver, std::function<void()> fn)
{
    if (!receiver)
        return;
    Queue(receiver->thread(), QPointer<QObject>(receiver), std::move(fn));
}

void HandOff::Queue(QThread *thread, QPointer<QObject> receiver, std::function<void()> fn)
{
    if (!thread || !fn)
        return;
    Registry &r = registry();
    QMutexLocker lock(&r.lock);
    HandOff *&h = r.byThread[thread];
    if (!h) {
        h = new HandOff;
        h->m_thread = thread;
        h->moveToThread(thread);
        // Deleted when the thread ends; the main thread's lives as long as the process.
        connect(thread, &QThread::finished, h, &QObject::deleteLater, Qt::DirectConnection);
    }
    h->m_work.push_back({std::move(receiver), std::move(fn)});
    // By name: the call is made inside Qt and carries nothing of ours.
    QMetaObject::invokeMethod(h, "drain", Qt::QueuedConnection);
}

HandOff::~HandOff()
{
    Registry &r = registry();
    QMutexLocker lock(&r.lock);
    const auto it = r.byThread.find(m_thread);
    if (it != r.byThread.end() && it->second == this)
        r.byThread.erase(it);
}

void HandOff::drain()
{
    std::deque<Work> work;
    {
        QMutexLocker lock(&registry().lock);
        work.swap(m_work);
    }
    for (Work &w : work)
        if (w.receiver)
            w.fn();
}

} // namespace ov
