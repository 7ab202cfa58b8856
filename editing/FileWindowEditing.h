#pragma once
// The editing windows the file window opens: check-out and check-in of its checked files and the
// comparison of its folder, reporting to a status monitor of their own (the web commands have
// theirs). Also the web commands' monitor as the batch download's transfer log.
#include "foundation/Helper.h"

#include <memory>

class QWidget;

namespace ov {

class ShellOpen;
class ShellPrompts;
class TFileMagFrm;
class THintFrmXe;
class TransferLog;

// Gives files its check-out, check-in and comparison windows; returns the monitor their lines go
// to, which belongs to owner. opener opens checked-out documents (programs and scripts refused).
THintFrmXe *ConnectFileWindowEditing(TFileMagFrm &files, QWidget *owner, THS_Language language, ShellOpen &opener,
                                     ShellPrompts *prompts = nullptr);

// The monitor's rows as a transfer log; a monitor gone meanwhile takes no lines.
std::unique_ptr<TransferLog> MonitorTransferLog(THintFrmXe *monitor);

} // namespace ov
