#pragma once
// What "getnew" and "checkin --all" would do, worked out without writing anything here or on
// the server: the same lists and rules as the real runs, with the transfers left out.
#include "foundation/Questions.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace ov::cli {

struct PlannedItem {
    QString action; // what a real run would do: "would-get", "would-keep", "would-checkin", ...
    std::int64_t key = 0;
    QString path;
    QString reason; // why it would not be done, when it would not
};

// The files a "getnew" of the folder would fetch into target (empty: the default target); a
// local copy newer than the server's is dealt with by the policy (under "ask" and "skip" it is
// listed as kept). False with error when the server's list cannot be had.
bool PlanGetNew(int owner, std::int64_t folder, const QString &target, bool recursive, ConflictPolicy newer,
                QList<PlannedItem> &out, QString &error);

// The working copies "checkin --all" would send, and those it could not.
QList<PlannedItem> PlanCheckinAll();

// Prints the items as "ACTION\tKEY\tPATH" lines (reasons on standard error) or as JSON lines;
// returns the exit code: nothing to do when there are none, a failure when any would fail.
int PrintPlan(const QList<PlannedItem> &items, bool json);

} // namespace ov::cli
