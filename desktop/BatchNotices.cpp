/*
 * Turns each batch run that the controller reports through runOver into one desktop notification,
 * skipped while the window-in-front check says yes. The title says finished or failed by whether
 * the error text is empty. The body gives the worker's transferred and total counts, plus the
 * number of failed files when there are any.
 */
#include "desktop/BatchNotices.h"

#include "batch/BatchController.h"
#include "foundation/Texts.h"
#include "platform/Notifier.h"

namespace ov {

namespace {

const BiText kFinished = {"批量任务 %1 已完成", "Batch task %1 finished"};
const BiText kFailed = {"批量任务 %1 失败", "Batch task %1 failed"};
const BiText kCounts = {"已传输 %1 / %2 个文件。", "%1 of %2 file(s) transferred."};
const BiText kFailedCount = {"%1 个文件失败。", "%1 file(s) failed."};

} // namespace

BatchNotices::BatchNotices(BatchController &controller, Notifier &notifier, THS_Language language,
                           std::function<bool()> windowInFront, QObject *parent)
    : QObject(parent), m_controller(controller), m_notifier(notifier), m_language(language),
      m_windowInFront(std::move(windowInFront))
{
    connect(&controller, &BatchController::runOver, this, &BatchNotices::onRunOver);
}

void BatchNotices::onRunOver(int id, const QString &errors)
{
    if (m_windowInFront && m_windowInFront())
        return;
    qint64 done = 0, all = 0;
    // A worker the controller no longer returns leaves both counts at zero, so the body reads "0
    // of 0".
    if (TCustomBathFileDeal *w = m_controller.worker(id)) {
        done = w->FinishedCount();
        all = w->AllCount();
    }
    // The worker logs one line per failed file, joined by line breaks.
    const int failedFiles = errors.isEmpty() ? 0 : int(errors.count(QStringLiteral("\r\n"))) + 1;
    DesktopNotice n;
    n.summary = Tr(errors.isEmpty() ? kFinished : kFailed, m_language).arg(id);
    n.body = Tr(kCounts, m_language).arg(done).arg(all);
    if (failedFiles)
        n.body += QLatin1Char(' ') + Tr(kFailedCount, m_language).arg(failedFiles);
    n.icon = QStringLiteral("ovclient");
    n.actionKey = QString::fromLatin1(kBatchNoticeAction);
    m_notifier.send(n);
}

} // namespace ov
