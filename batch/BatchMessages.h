#pragma once
// The messages between batch workers and the object that owns them, with their window-message
// numbers (WM_USER = 1024), carried as events made on the owner's thread.
#include "foundation/ClientMessage.h"

#include "platform/HandOff.h"

#include <QEvent>
#include <cstdint>
#include <memory>

namespace ov {

// The batch messages by the names of their handlers; the numbers are those of ClientMessage.
enum BatchMessage : int {
    UMRobotError = UM_TransferFailed,
    UMRobotOver = UM_RunOver,
    UMRobotStartAll = UM_BatchShow,
    UMRobotProhibitsBulkDownload = UM_BulkRefused,
};

class BatchMessageEvent : public QEvent {
public:
    static QEvent::Type eventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    BatchMessageEvent(int message, std::intptr_t wParam, std::intptr_t lParam = 0)
        : QEvent(eventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {
    }
    // A sent message: the sender waits until the event is gone, handled or dropped with its
    // receiver, so it never waits for nothing.
    BatchMessageEvent(int message, std::intptr_t wParam, std::shared_ptr<HandOffDone> handled)
        : BatchMessageEvent(message, wParam)
    {
        m_handled = std::move(handled);
    }
    ~BatchMessageEvent() override
    {
        if (m_handled)
            m_handled->signal();
    }

    int message() const { return m_message; }
    std::intptr_t wParam() const { return m_wParam; }
    std::intptr_t lParam() const { return m_lParam; }

private:
    int m_message;
    std::intptr_t m_wParam;
    std::intptr_t m_lParam;
    std::shared_ptr<HandOffDone> m_handled;
};

} // namespace ov
