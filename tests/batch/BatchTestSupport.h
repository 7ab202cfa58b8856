#pragma once
// Pieces shared by the worker and controller tests.
#include "batch/BatchFileDeal.h"
#include "batch/BatchMessages.h"
#include "batch/BatchTranConfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace ov::test {

// Runs the event loop until cond holds (false when the generous deadline passes first).
inline bool WaitUntil(const std::function<bool()> &cond, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Stands where the batch window stands for a worker: records its messages and answers them as
// the test says.
class MessageSink : public QObject {
public:
    struct Message {
        int number;
        std::intptr_t wParam;
    };
    QList<Message> messages;
    std::function<void(int number, std::intptr_t wParam)> onMessage;
    // Stopped when it reports the end of a run, before it goes on (as the owner of a run-once
    // task does).
    TCustomBathFileDeal *stopOnOver = nullptr;

    int count(int number) const
    {
        int n = 0;
        for (const Message &m : messages)
            n += m.number == number;
        return n;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != BatchMessageEvent::eventType())
            return QObject::event(e);
        const auto *m = static_cast<BatchMessageEvent *>(e);
        messages.append({m->message(), m->wParam()});
        if (onMessage)
            onMessage(m->message(), m->wParam());
        if (m->message() == UMRobotOver && stopOnOver)
            stopOnOver->StopEx();
        return true;
    }
};

// Points the configuration at a server on loopback with a logged-in identity.
void UseServer(quint16 port, THS_Language language = HSL_ENG);

// An upload task of a local folder, run once.
TBatchTransport UploadTask(std::int32_t id, const QString &source);
// A download task of a server folder into a local folder, run once.
TBatchTransport DownloadTask(std::int32_t id, const QString &sourceName, const QString &dest);

} // namespace ov::test
