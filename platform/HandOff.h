#pragma once
// Runs functions on the thread of a receiver, from any thread. Only a call that carries no data
// goes through Qt's queue between threads; the functions themselves travel under a lock of our
// own, so the hand-over is one a thread checker can see even where Qt was built without one.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <semaphore>

class QThread;

namespace ov {

class HandOff : public QObject {
    Q_OBJECT
public:
    // Queues fn to run on receiver's thread; it is dropped if receiver is gone by then. The
    // caller makes sure receiver is alive when it posts, as for a posted event. A thread without
    // an event loop runs nothing.
    static void Post(QObject *receiver, std::function<void()> fn);

    ~HandOff() override;

private:
    HandOff() = default;
    Q_INVOKABLE void drain();

    struct Work {
        QPointer<QObject> receiver;
        std::function<void()> fn;
    };
    std::deque<Work> m_work; // under the registry's lock
    QThread *m_thread = nullptr;
};

// A one-time signal between two threads: the waiting side sees everything the signalling side
// wrote before it signalled. Made of atomics, which a thread checker sees in every library.
class HandOffDone {
public:
    void signal() { m_done.release(); }
    // True once signalled (the first time it is asked); false when ms passed first.
    bool waitFor(int ms) { return m_done.try_acquire_for(std::chrono::milliseconds(ms)); }

private:
    std::binary_semaphore m_done{0};
};

} // namespace ov
