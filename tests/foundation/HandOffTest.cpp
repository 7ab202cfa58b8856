// The hand-over from a worker to a receiver that may go meanwhile: what a worker posts runs on the
// receiver's thread, in order, with the receiver; once the receiver is gone, what was queued for it
// and what comes later are dropped without touching it.
#include "platform/HandOff.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ov;

namespace {

struct Receiver : QObject {
    std::vector<int> seen;
    std::vector<QThread *> threads;
};

// Runs everything queued for this thread up to now: a marker posted last to a receiver that stays
// comes after all of it.
void drainQueued()
{
    QObject stays;
    bool reached = false;
    HandOffTarget(&stays).post([&reached] { reached = true; });
    test::WaitUntil([&reached] { return reached; });
}

} // namespace

TEST(HandOffTarget, RunsOnTheReceiversThreadInOrderWithTheReceiver)
{
    Receiver receiver;
    const HandOffTarget target(&receiver);
    std::thread worker([target] {
        for (int i = 0; i < 3; ++i)
            target.post([i](Receiver &r) {
                r.seen.push_back(i);
                r.threads.push_back(QThread::currentThread());
            });
    });
    worker.join();
    test::WaitUntil([&receiver] { return receiver.seen.size() == 3; });
    EXPECT_EQ(receiver.seen, (std::vector<int>{0, 1, 2}));
    for (QThread *t : receiver.threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());

    // A function that does not take the receiver runs as well.
    bool ran = false;
    HandOffTarget<>(&receiver).post([&ran] { ran = true; });
    test::WaitUntil([&ran] { return ran; });
}

TEST(HandOffTarget, DropsWhatComesForAReceiverThatHasGone)
{
    auto *receiver = new Receiver;
    const HandOffTarget target(receiver);
    std::atomic<int> ran{0};
    // Queued while the receiver lives, due after it went.
    std::thread before([target, &ran] { target.post([&ran](Receiver &) { ++ran; }); });
    before.join();
    delete receiver;
    // Posted by a worker that outlived it; the handle was copied on the worker's thread.
    std::thread after([target, &ran] {
        const HandOffTarget<Receiver> copy = target;
        copy.post([&ran](Receiver &) { ++ran; });
        copy.post([&ran] { ++ran; });
    });
    after.join();
    drainQueued();
    EXPECT_EQ(ran.load(), 0);

    // An empty handle posts nothing.
    HandOffTarget<>().post([&ran] { ++ran; });
    drainQueued();
    EXPECT_EQ(ran.load(), 0);
}
