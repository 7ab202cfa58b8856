#pragma once
// Desktop notifications of batch runs: a task's run that finished, or finished with failed files,
// is announced with its counts, unless the batch window is in front (it shows the same).
#include "foundation/Helper.h"

#include <QObject>
#include <functional>

namespace ov {

class BatchController;
class Notifier;

// The action key of the notifications: a click on one asks for the batch window.
inline constexpr const char *kBatchNoticeAction = "batch";

class BatchNotices : public QObject {
    Q_OBJECT
public:
    // windowInFront: whether the batch window is the active window now (none: never).
    BatchNotices(BatchController &controller, Notifier &notifier, THS_Language language,
                 std::function<bool()> windowInFront = {}, QObject *parent = nullptr);

private:
    void onRunOver(int id, const QString &errors);

    BatchController &m_controller;
    Notifier &m_notifier;
    THS_Language m_language;
    std::function<bool()> m_windowInFront;
};

} // namespace ov
