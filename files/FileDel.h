#pragma once
// The delete dialog's run: the checked files and folders removed on the server, last first, so
// that the list positions of the items still to go stay valid while removed items leave the list.
#include "files/FileMag.h"

#include <functional>

namespace ov {

class TRobotTcpClient;

struct DeleteEvents {
    std::function<void(int index)> removed;        // the item at this list position is gone
    std::function<void(const QString &line)> line; // a memo line
    // Each item's verdict: deleted, or why not.
    std::function<void(const TSelectedInfo &item, bool deleted, const QString &why)> done;
};

struct DeleteRunResult {
    QStringList lines;
    int deleted = 0;
    int failures = 0;
};

DeleteRunResult DeleteSelection(TRobotTcpClient &client, int ownerId, const QList<TSelectedInfo> &selection,
                                const DeleteEvents &events, THS_Language language);

// Removes the deleted items from a file list the way the dialog does, by position.
DeleteRunResult DeleteFromList(TRobotTcpClient &client, int ownerId, const QList<TSelectedInfo> &selection,
                               QList<FileListItem> &items, THS_Language language);

} // namespace ov
