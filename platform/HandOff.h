#pragma once
// Runs functions on the thread of a receiver, from any thread. Only a call that carries no data
// goes through Qt's queue between threads; the functions themselves travel under a lock of our
// own, so the hand-over is one a thread checker can see even where Qt was built without one.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <semaphore>
#include <type_traits>

namespace ov {

template <class T> class HandOffTarget;

class HandOff : public QObject {
    Q_OBJECT
public:
    // Queues fn to run on receiver's thread; it is dropped if receiver is gone by then. The
    // caller makes sure receiver is alive when it posts, as for a posted event (a worker that may
    // outlive its window posts through a HandOffTarget instead). A thread without an event loop
    // runs nothing.
    static void Post(QObject *receiver, std::function<void()> fn);

    ~HandOff() override;

private:
    template <class> friend class HandOffTarget;
    // What both ways of posting share: receiver is read on thread only, when fn is due there.
    static void Queue(QThread *thread, QPointer<QObject> receiver, std::function<void()> fn);

    HandOff() = default;
    Q_INVOKABLE void drain();

    struct Work {
        QPointer<QObject> receiver;
        std::function<void()> fn;
    };
    std::deque<Work> m_work; // under the registry's lock
    QThread *m_thread = nullptr;
};

// The way back to a receiver (a window) that may be gone by the time a worker reports: made on
// the receiver's thread, then copied to any thread. post queues fn for the receiver's thread; it
// runs there only while the receiver still exists and is dropped once it is gone. fn gets the
// receiver when it runs, so the worker never holds it; the receiver is looked at on its own
// thread only. The receiver's thread outlives the posts (a window's, the main thread, lasts the
// process).
template <class T = QObject> class HandOffTarget {
    static_assert(std::is_base_of_v<QObject, T>);

public:
    HandOffTarget() = default;
    explicit HandOffTarget(T *receiver)
        : m_guard(receiver), m_receiver(receiver), m_thread(receiver ? receiver->thread() : nullptr)
    {
        Q_ASSERT(!receiver || receiver->thread() == QThread::currentThread());
    }

    // fn is called as fn(receiver) when it takes the receiver, else as fn().
    template <class Fn> void post(Fn fn) const
    {
        if (!m_thread)
            return;
        if constexpr (std::is_invocable_v<Fn &, T &>)
            HandOff::Queue(m_thread, m_guard, [receiver = m_receiver, fn = std::move(fn)]() mutable { fn(*receiver); });
        else
            HandOff::Queue(m_thread, m_guard, std::move(fn));
    }

private:
    QPointer<QObject> m_guard;
    T *m_receiver = nullptr; // only passed on, to run on the receiver's thread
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
