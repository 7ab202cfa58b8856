#pragma once
// Messages between the client's windows (and from a second start of the program). They keep
// the numbers the web application, the logs and the other instance use: WM_USER (1024) + n.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace ov {

enum ClientMessage : int {
    UM_User = 1024,                    // WM_USER
    UM_MonitorDpi = UM_User + 105,     // 1129
    UM_Tray = UM_User + 111,           // 1135: tray notification; lParam 513 left, 516 right button
    UM_Close = UM_User + 112,          // 1136: a real close
    UM_DelTray = UM_User + 113,        // 1137
    UM_OwnerChosen = UM_User + 114,    // 1138: sent by the owner-selection window
    UM_ShowOwner = UM_User + 115,      // 1139: show the file management window's owner
    UM_Run = UM_User + 120,            // 1144: show the work windows after login
    UM_Refresh = UM_User + 140,        // 1164
    UM_ProgressLine = UM_User + 141,   // 1165
    UM_WebMsg = UM_User + 150,         // 1174: run the dispatcher once
    UM_WebCommand = UM_User + 151,     // 1175: from a second start: wParam the code, the parameters beside it
    UM_TransferFailed = UM_User + 212, // 1236
    UM_RunOver = UM_User + 214,        // 1238
    UM_BatchShow = UM_User + 216,      // 1240
    UM_RobotBatchRun = UM_User + 218,  // 1242
    UM_FileEdit = UM_User + 220,       // 1244
    UM_BulkRefused = UM_User + 223,    // 1247
    UM_BringToFront = UM_User + 256,   // 1280
    UM_SetMsgType = UM_User + 257,     // 1281: snooze message notices; lParam 1 hour, 2 day, 3 week
    UM_CheckQR = UM_User + 501,        // 1525: the login dialog asks whether QR login is offered
    UM_QRLogin = UM_User + 502,        // 1526: the login dialog asks its owner for the QR login
};

// Tray notification codes carried in lParam.
constexpr qint64 kLeftButtonDown = 513;
constexpr qint64 kRightButtonDown = 516;

class ClientMessageEvent : public QEvent {
public:
    ClientMessageEvent(int message, qint64 wParam, qint64 lParam)
        : QEvent(eventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {
    }

    static QEvent::Type eventType()
    {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }

    int message() const { return m_message; }
    qint64 wParam() const { return m_wParam; }
    qint64 lParam() const { return m_lParam; }

private:
    int m_message;
    qint64 m_wParam;
    qint64 m_lParam;
};

// Queues the message for the receiver's thread; the receiver handles it in its event().
inline void PostClientMessage(QObject *receiver, int message, qint64 wParam = 0, qint64 lParam = 0)
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new ClientMessageEvent(message, wParam, lParam));
}

} // namespace ov
