#pragma once
// What a run of an upload task would send, worked out without sending anything and without
// writing the task's index: the same scan and filters as the run, against what the index
// already records as done.
#include "batch/BatchTranConfig.h"
#include "foundation/DateTime.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace ov {

struct PlannedUpload {
    QString path;
    std::int64_t size = 0;
    DateTime modified;
};

struct UploadPlan {
    QList<PlannedUpload> files; // in the order of the scan
    QString error;              // the source cannot be read
};

// The files of the task's source that its next run would send: those the index does not hold,
// those changed since, and those not yet sent (pending, or tried fewer times than the run
// gives up after). Files done or excluded are left out.
UploadPlan PlanUploadRun(const TBatchTransport &task);

} // namespace ov
