#pragma once
// Window tests wait on conditions, not on time.
#include <QCoreApplication>
#include <QEventLoop>

namespace ov::test {

// Runs the event loop until cond holds; ctest's time-out guards a hang.
template <class Cond> void WaitUntil(Cond cond)
{
    while (!cond())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

} // namespace ov::test
