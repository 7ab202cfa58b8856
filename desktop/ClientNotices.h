#pragma once
// The running client's desktop notifications besides the batch runs': the texts, and the keys
// that a click on one hands back.
#include "foundation/Helper.h"
#include "platform/Notifier.h"

namespace ov {

inline constexpr const char *kEditNoticeAction = "edit";
inline constexpr const char *kMessageNoticeAction = "message";

// The end of a local-application edit: its upload (the check-in) done or failed, with the
// edit's own report as the body.
DesktopNotice EditCheckInNotice(const QString &report, bool success, THS_Language language);
// The server has messages for the user.
DesktopNotice ServerMessageNotice(THS_Language language);

} // namespace ov
