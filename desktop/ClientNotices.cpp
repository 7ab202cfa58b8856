/*
 * Builds the running client's notices from bilingual texts in the chosen language. Each notice
 * carries the ovclient icon and an action key that tells which kind was clicked.
 */
#include "desktop/ClientNotices.h"

#include "foundation/Texts.h"

namespace ov {

namespace {

const BiText kEditDone = {"编辑后的签入已完成", "Check-in after editing done"};
const BiText kEditFailed = {"编辑后的签入失败", "Check-in after editing failed"};
const BiText kMessage = {"服务器有新消息", "New messages from the server"};
const BiText kMessageBody = {"点击查看。", "Click to read them."};

// The action key is converted from a Latin-1 constant, one of the keys declared with these
// notices.
DesktopNotice notice(const QString &summary, const QString &body, const char *action)
{
    return {summary, body, QStringLiteral("ovclient"), QString::fromLatin1(action)};
}

} // namespace

DesktopNotice EditCheckInNotice(const QString &report, bool success, THS_Language language)
{
    // The edit's report is the body unchanged; only the title follows success.
    return notice(Tr(success ? kEditDone : kEditFailed, language), report, kEditNoticeAction);
}

DesktopNotice ServerMessageNotice(THS_Language language)
{
    return notice(Tr(kMessage, language), Tr(kMessageBody, language), kMessageNoticeAction);
}

} // namespace ov
