/*
 * Runs the frameless main window: a tool strip on the left, a title bar that drags and maximises
 * the window, and a work area that hosts the file management and batch windows, one visible at a
 * time. After the first show it logs in automatically, through a dialog or by QR code. Once logged
 * in, a 500 ms timer drives the server message checks and the clipboard hand-overs, while web
 * commands queue in the web module and run one per UM_WebMsg. Slow exchanges run through
 * RunInBackground or RunWaiting with copied values and finish on the window's thread. Closing only
 * hides the window to the tray, or minimises it, unless BClose was set first.
 */
#include "shell/ORVAClientFrm.h"

#include "foundation/ClientMessage.h"
#include "platform/ShellOpen.h"
#include "protocol/NetStream.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/WebFolders.h"
#include "shell/HintFrm2.h"
#include "shell/Language.h"
#include "shell/LoginFrm.h"
#include "shell/LoginService.h"
#include "shell/MessageNoticeFrm.h"
#include "shell/PreViewHint.h"
#include "shell/QrLoginFrm.h"
#include "shell/SetServerHostFrm.h"
#include "shell/UpdateUserPasswordFrm.h"
#include "shell/WorkPathFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace ov {

// Info and debug messages are off by default; only warnings and worse appear unless the category
// is enabled.
Q_LOGGING_CATEGORY(lcShell, "ov.shell", QtWarningMsg)

namespace {

struct Texts {
    const char *hint;
    const char *pleaseLogin;
    const char *welcome;
    const char *closeClient;
    const char *notLoggedIn;
    const char *home;
    const char *upload;
    const char *files;
    const char *config;
    const char *exit;
    const char *login;
    const char *serverUrl;
    const char *work;
    const char *password;
};

// Row 0 is Chinese and row 1 English, chosen by TextColumn. Home to exit follow the order in which
// the strip buttons enter FStripButtons.
constexpr Texts kTexts[2] = {
    {"提示", "请先登录系统！", "欢迎：", "关闭客户端系统", "未登录...", "首页", "批量上传下载", "文件管理", "设置",
     "退出客户端", "系统登录", "服务器地址", "工作目录", "修改密码"},
    {"Hint", "Please login", "Welcome: ", "Close client", "Not logged in", "Main page", "Bulk upload/download",
     "File management", "Settings", "Exit", "System login", "Server address", "Working directory", "Modify password"},
};

// The title while the server cannot be reached; the window tries again by itself.
constexpr BiText kServerLost{"与服务器 %1 的连接已断开，正在重新连接……",
                             "Connection to the server %1 lost, reconnecting..."};
// Used as the probe timer's interval and, less one second, as each probe's connect timeout, so a
// probe ends before the next tick.
constexpr int kReconnectMs = 5000;

// The tray's tip while commands wait for the login.
constexpr BiText kCommandsWaiting{"%1 个网页命令等待登录后执行", "%1 web command(s) waiting for the login"};

struct SessionTexts {
    const char *showWindow;
    const char *logout;
    const char *runningQuit;
    const char *runningLogout;
};

// %1 in the two running texts receives the running work, one item per line.
constexpr SessionTexts kSessionTexts[2] = {
    {"显示主窗口", "注销", "以下工作仍在进行：\n%1\n\n关闭客户端会中断这些工作。仍要关闭吗？",
     "以下工作仍在进行：\n%1\n\n注销会中断这些工作。仍要注销吗？"},
    {"Show window", "Log out", "This work is still running:\n%1\n\nClosing the client cuts it short. Close anyway?",
     "This work is still running:\n%1\n\nLogging out cuts it short. Log out anyway?"},
};

// Design colours (the design writes them blue, green, red).
const QColor kStrip(0x00, 0x26, 0x6E);
const QColor kStripHover(0x1B, 0x44, 0x9A);
const QColor kTitle(0xE8, 0xE8, 0xE8);
const QColor kLine(0xE0, 0xE0, 0xE0);
const QColor kRed(0xE8, 0x11, 0x23);

// The tool strip: the upper buttons end at this height, the bottom panel is this high, and at
// least this much room stays between them.
constexpr int kStripTopEnd = 228;
// 228 + 16 + 122 = 366 pixels, the strip's minimum height.
constexpr int kStripBottomHeight = 122;
constexpr int kStripGap = 16;
// The size a window gets when it has no valid geometry or would fill the screen.
constexpr QSize kNormalSize(800, 640);

// The first five glyphs are the strip's buttons in creation order; the last three belong to the
// title bar.
enum class Glyph { Home, Upload, Files, Config, Exit, Min, Normal, Close };

// Every point is a fraction of s, the shorter side of r, measured from its centre, so a glyph
// scales with its button. maximised only changes Normal: it draws two overlapping squares for
// restore instead of one square.
void drawGlyph(QPainter &p, Glyph g, const QRectF &r, const QColor &fg, bool maximised)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(fg, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal s = std::min(r.width(), r.height());
    switch (g) {
    case Glyph::Home: {
        QPainterPath roof;
        roof.moveTo(c.x() - s * 0.36, c.y() - s * 0.02);
        roof.lineTo(c.x(), c.y() - s * 0.34);
        roof.lineTo(c.x() + s * 0.36, c.y() - s * 0.02);
        p.drawPath(roof);
        p.drawRect(QRectF(c.x() - s * 0.24, c.y() - s * 0.06, s * 0.48, s * 0.36));
        p.drawRect(QRectF(c.x() - s * 0.06, c.y() + s * 0.1, s * 0.12, s * 0.2));
        break;
    }
    case Glyph::Upload:
        p.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.3), QPointF(c.x() - s * 0.14, c.y() - s * 0.3));
        p.drawLine(QPointF(c.x() - s * 0.28, c.y() - s * 0.14), QPointF(c.x() - s * 0.14, c.y() - s * 0.3));
        p.drawLine(QPointF(c.x(), c.y() - s * 0.14), QPointF(c.x() - s * 0.14, c.y() - s * 0.3));
        p.drawLine(QPointF(c.x() + s * 0.14, c.y() - s * 0.3), QPointF(c.x() + s * 0.14, c.y() + s * 0.3));
        p.drawLine(QPointF(c.x(), c.y() + s * 0.14), QPointF(c.x() + s * 0.14, c.y() + s * 0.3));
        p.drawLine(QPointF(c.x() + s * 0.28, c.y() + s * 0.14), QPointF(c.x() + s * 0.14, c.y() + s * 0.3));
        break;
    case Glyph::Files: {
        QPainterPath folder;
        folder.moveTo(c.x() - s * 0.36, c.y() + s * 0.28);
        folder.lineTo(c.x() - s * 0.36, c.y() - s * 0.26);
        folder.lineTo(c.x() - s * 0.1, c.y() - s * 0.26);
        folder.lineTo(c.x() - s * 0.02, c.y() - s * 0.16);
        folder.lineTo(c.x() + s * 0.36, c.y() - s * 0.16);
        folder.lineTo(c.x() + s * 0.36, c.y() + s * 0.28);
        folder.closeSubpath();
        p.drawPath(folder);
        p.drawLine(QPointF(c.x() - s * 0.36, c.y() - s * 0.06), QPointF(c.x() + s * 0.36, c.y() - s * 0.06));
        break;
    }
    case Glyph::Config:
        p.drawEllipse(c, s * 0.12, s * 0.12);
        p.drawEllipse(c, s * 0.26, s * 0.26);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(c);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -s * 0.26), QPointF(0, -s * 0.36));
            p.restore();
        }
        break;
    case Glyph::Exit:
        // Qt angles are in sixteenths of a degree. The arc starts at 120° and runs 300°, which
        // leaves a 60° gap at the top for the vertical stroke.
        p.drawArc(QRectF(c.x() - s * 0.28, c.y() - s * 0.24, s * 0.56, s * 0.56), 120 * 16, 300 * 16);
        p.drawLine(QPointF(c.x(), c.y() - s * 0.36), QPointF(c.x(), c.y() - s * 0.02));
        break;
    case Glyph::Min:
        p.drawLine(QPointF(c.x() - s * 0.2, c.y()), QPointF(c.x() + s * 0.2, c.y()));
        break;
    case Glyph::Normal:
        if (maximised) {
            p.drawRect(QRectF(c.x() - s * 0.2, c.y() - s * 0.1, s * 0.3, s * 0.3));
            p.drawPolyline(
                QPolygonF({QPointF(c.x() - s * 0.1, c.y() - s * 0.1), QPointF(c.x() - s * 0.1, c.y() - s * 0.2),
                           QPointF(c.x() + s * 0.2, c.y() - s * 0.2), QPointF(c.x() + s * 0.2, c.y() + s * 0.1),
                           QPointF(c.x() + s * 0.1, c.y() + s * 0.1)}));
        } else {
            p.drawRect(QRectF(c.x() - s * 0.18, c.y() - s * 0.18, s * 0.36, s * 0.36));
        }
        break;
    case Glyph::Close:
        p.drawLine(QPointF(c.x() - s * 0.18, c.y() - s * 0.18), QPointF(c.x() + s * 0.18, c.y() + s * 0.18));
        p.drawLine(QPointF(c.x() + s * 0.18, c.y() - s * 0.18), QPointF(c.x() - s * 0.18, c.y() + s * 0.18));
        break;
    }
}

// A picture button that changes its picture and background when the mouse is over it.
class PictureButton : public QWidget {
public:
    struct Look {
        QColor background;
        QColor foreground;
    };

    // onClick runs on a left release inside the button. leave and enter are the colours without
    // and with the mouse over it.
    PictureButton(Glyph glyph, Look leave, Look enter, QWidget *parent, std::function<void()> onClick)
        : QWidget(parent), m_glyph(glyph), m_leave(leave), m_enter(enter), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const Look &look = m_hover ? m_enter : m_leave;
        p.fillRect(rect(), look.background);
        // The state is read from the top-level window on each paint, so the Normal glyph follows
        // the window's state.
        const bool maximised = window() && window()->isMaximized();
        const qreal side = std::min(width(), height());
        drawGlyph(p, m_glyph, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), look.foreground,
                  maximised);
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hover = false;
        update();
    }
    // A button takes its presses and double-clicks: they do not move or maximise the window.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Releasing outside the button after pressing inside it cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onClick();
    }

private:
    Glyph m_glyph;
    Look m_leave;
    Look m_enter;
    std::function<void()> m_onClick;
    bool m_hover = false;
};

// The title bar moves the window when dragged (the window system moves it) and maximises or
// restores it on a double-click.
class TitleBar : public QWidget {
public:
    TitleBar(QWidget *parent, std::function<void()> onDoubleClick)
        : QWidget(parent), m_onDoubleClick(std::move(onDoubleClick))
    {
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        // m_offset is kept for the manual move, which holds the window's top-left this far from
        // the cursor.
        m_pressPos = e->globalPosition().toPoint();
        m_offset = m_pressPos - window()->frameGeometry().topLeft();
        m_pressed = true;
        m_manual = false;
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_pressed || !(e->buttons() & Qt::LeftButton))
            return;
        // The move starts with the drag, so that a double-click stays a double-click.
        if (!m_manual) {
            if ((e->globalPosition().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                return;
            // m_pressed is cleared before handing the move over, since once the window system
            // moves the window this widget may see no further moves. It is set again only on the
            // manual path.
            m_pressed = false;
            QWindow *handle = window()->windowHandle();
            if (handle && handle->startSystemMove())
                return;
            m_manual = true;
            m_pressed = true;
        }
        // Without a window manager that moves windows, move it here.
        if (!window()->isMaximized())
            window()->move(e->globalPosition().toPoint() - m_offset);
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_pressed = false;
        m_manual = false;
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        m_pressed = false;
        m_manual = false;
        if (e->button() == Qt::LeftButton)
            m_onDoubleClick();
    }

private:
    std::function<void()> m_onDoubleClick;
    bool m_pressed = false;
    bool m_manual = false;
    QPoint m_pressPos;
    QPoint m_offset;
};

// Embedded windows fill the work area.
class WorkHost : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // On each resize, every child widget that is not a window of its own gets the full area, which
    // keeps the hosted windows filling it.
    void resizeEvent(QResizeEvent *) override
    {
        for (QObject *o : children())
            if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow() == false)
                w->setGeometry(rect());
    }
};

// 49 × 39 matches imgLog; this picture is shown when no logo file could be loaded.
QPixmap defaultLogo()
{
    QPixmap pm(49, 39);
    pm.fill(kStrip);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("Ov"));
    return pm;
}

} // namespace

// The icon is drawn rather than loaded from a file, and is used for both the window and the tray.
QIcon ProgramIcon()
{
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kStrip);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("Ov"));
    return QIcon(pm);
}

// Null when no login dialog is open, because FLoginFrm is cleared in the dialog's close callback.
TLoginFrm *TORVAClientFrm::LoginDialog() const
{
    return FLoginFrm.data();
}

TORVAClientFrm::TORVAClientFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FConfig(config), FServices(services),
      FSchedule(DateTime::now())
{
    setObjectName(WindowClassName());
    setWindowIcon(ProgramIcon());
    FHS_Language = config.SysLanguage();
    FClientPath = config.ConfigPath();
    // The downloaded logo is saved to and read from this path, one file per language.
    FLogoPath = FClientPath +
                (FHS_Language == HSL_ENG ? QStringLiteral("clientLogo2_ENG.png") : QStringLiteral("clientLogo2.png"));
    // buildWindow creates the widgets and actions that setTexts and showLogo write to, so it must
    // come first.
    buildWindow();
    setTexts();
    showLogo();
    setMinimumSize(MinimumWindowSize());
    // An invalid rectangle gives an 800 × 640 window centred on the available screen area.
    setGeometry(onScreen(QRect()));
    FNormalGeometry = geometry();

    FHint = std::make_unique<THintFrm2>(FHS_Language);
    SetHintFrm2(FHint.get());
    FPreviewHint = std::make_unique<TPreViewHint>(FHS_Language);
    // The module takes the preview hint by raw pointer, so the hint is created first; the
    // destructor resets the module before the members go.
    PWebModule = std::make_unique<TWebModule>(config, services.clipboard, FPreviewHint.get());

    // Without a tray, FTray stays null, and minimise and close fall back to minimising instead of
    // hiding.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTray = new QSystemTrayIcon(ProgramIcon(), this);
        FTray->setToolTip(TrayToolTip());
        FTray->setContextMenu(PopupMenu2);
        connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click or double-click on the icon goes through UM_Tray and ends in
            // RestoreWindow().
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                PostClientMessage(this, UM_Tray, 0, kLeftButtonDown);
        });
        FTray->show();
    }

    // Every geometry or state event during a state change restarts this timer, so it fires 300 ms
    // after the last one.
    FSettle = new QTimer(this);
    FSettle->setSingleShot(true);
    FSettle->setInterval(300);
    connect(FSettle, &QTimer::timeout, this, &TORVAClientFrm::stateSettled);

    TimerMsg = new QTimer(this);
    TimerMsg->setInterval(500);
    connect(TimerMsg, &QTimer::timeout, this, &TORVAClientFrm::TimerMsgTimer);
    TimerMsg->start();

    // Any exchange of the process may find the server gone (or back); the title says so and a
    // probe looks for it until it answers.
    FReconnect = new QTimer(this);
    FReconnect->setInterval(kReconnectMs);
    connect(FReconnect, &QTimer::timeout, this, &TORVAClientFrm::probeServer);
    QPointer<TORVAClientFrm> self(this);
    // The call is queued to the application object's thread, so the window is only touched there,
    // whichever thread reports. The guarded pointer drops calls that arrive after the window is
    // destroyed.
    SetReachabilityObserver([self](bool reached, const ConnectFailure &failure) {
        QMetaObject::invokeMethod(
            qApp,
            [self, reached, server = failure.server] {
                if (self)
                    self->serverReachability(reached, server);
            },
            Qt::QueuedConnection);
    });
    // A filter on the application sees the mouse events of every child, which the border resizing
    // needs, and the Show events of the hosted windows.
    qApp->installEventFilter(this);
}

TORVAClientFrm::~TORVAClientFrm()
{
    // Cleared first so no new reachability reports are queued for this window.
    SetReachabilityObserver({});
    qApp->removeEventFilter(this);
    // A dialog still open goes first, without telling this half-gone window that it closed.
    if (QDialog *dialog = FDialog.data()) {
        // Disconnecting first keeps the dialog's signals from reaching this object while it is
        // being destroyed, so its close callback does not run.
        disconnect(dialog, nullptr, this, nullptr);
        delete dialog;
    }
    // An identity handed over on the command line is wiped from the configuration when the window
    // goes.
    if (FConfig.StartStyle() == SS_ACTIVTX)
        FConfig.Clear();
    PWebModule.reset();
    SetHintFrm2(nullptr);
    if (FTray)
        FTray->hide();
}

void TORVAClientFrm::buildWindow()
{
    setAutoFillBackground(true);
    QPalette wp = palette();
    wp.setColor(QPalette::Window, Qt::white);
    setPalette(wp);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    Panel2 = new QWidget(this);
    // At 62 pixels wide, the 30-pixel strip buttons at x 16 and the 49-pixel logo at x 7 sit
    // centred.
    Panel2->setFixedWidth(62);
    Panel2->setAutoFillBackground(true);
    QPalette sp = Panel2->palette();
    sp.setColor(QPalette::Window, kStrip);
    Panel2->setPalette(sp);
    imgLog = new QLabel(Panel2);
    imgLog->setGeometry(7, 26, 49, 39);
    imgLog->setAlignment(Qt::AlignCenter);

    const PictureButton::Look stripLeave{kStrip, QColor(0xC8, 0xD2, 0xE6)};
    const PictureButton::Look stripEnter{kStripHover, Qt::white};
    auto stripButton = [&](QWidget *parent, Glyph g, int y, const char *name, std::function<void()> click) {
        auto *b = new PictureButton(g, stripLeave, stripEnter, parent, std::move(click));
        b->setObjectName(QLatin1String(name));
        b->setGeometry(16, y, 30, 30);
        FStripButtons << b;
        return b;
    };
    stripButton(Panel2, Glyph::Home, 79, "imgHome", [this] { imgHomeClick(); });
    stripButton(Panel2, Glyph::Upload, 140, "imgUpload", [this] { imgUploadClick(); });
    // Its top is at 228 − 30 = 198, so the upper buttons end at kStripTopEnd.
    stripButton(Panel2, Glyph::Files, kStripTopEnd - 30, "imgFiles", [this] { imgFilesClick(); });
    // The bottom panel holds the settings and exit buttons; the stretch above it in the layout
    // keeps it at the foot of the strip.
    auto *Panel3 = new QWidget(Panel2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    stripButton(Panel3, Glyph::Config, 20, "imgConfig", [this] { imgConfigClick(); });
    stripButton(Panel3, Glyph::Exit, 64, "imgExit", [this] { imgExitClick(); });
    auto *stripLayout = new QVBoxLayout(Panel2);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->addStretch();
    Panel3->setFixedSize(62, kStripBottomHeight);
    stripLayout->addWidget(Panel3);
    // The bottom panel never slides over the upper buttons.
    Panel2->setMinimumHeight(kStripTopEnd + kStripGap + kStripBottomHeight);
    outer->addWidget(Panel2);

    plWork = new QWidget(this);
    plWork->setObjectName(QStringLiteral("plWork"));
    auto *work = new QVBoxLayout(plWork);
    work->setContentsMargins(0, 0, 0, 0);
    work->setSpacing(0);
    // A double-click on the title bar toggles maximised, like the imgNormal button.
    plUserInfo = new TitleBar(plWork, [this] { ToggleMaximized(); });
    plUserInfo->setObjectName(QStringLiteral("plUserInfo"));
    plUserInfo->setFixedHeight(50);
    plUserInfo->setAutoFillBackground(true);
    QPalette tp = plUserInfo->palette();
    tp.setColor(QPalette::Window, kTitle);
    plUserInfo->setPalette(tp);
    lbUserInfo = new QLabel(plUserInfo);
    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    lbUserInfo->setFont(titleFont);
    QPalette lp = lbUserInfo->palette();
    lp.setColor(QPalette::WindowText, Qt::gray);
    lbUserInfo->setPalette(lp);
    // Mouse events pass through the label, so dragging or double-clicking on the user name acts on
    // the title bar.
    lbUserInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A long user name is cut at the buttons rather than widening the window.
    lbUserInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *title = new QHBoxLayout(plUserInfo);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(0);
    title->addWidget(lbUserInfo, 1, Qt::AlignVCenter);
    // Every title button rests on the title colour with a dark glyph and has its own hover
    // colours. Each is 46 × 30, aligned to the top of the 50-pixel bar.
    auto titleButton = [&](Glyph g, const char *name, QColor enterBg, QColor enterFg, std::function<void()> click) {
        auto *b =
            new PictureButton(g, {kTitle, QColor(0x40, 0x40, 0x40)}, {enterBg, enterFg}, plUserInfo, std::move(click));
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(46, 30);
        title->addWidget(b, 0, Qt::AlignTop);
        return b;
    };
    titleButton(Glyph::Min, "imgMin", Qt::white, QColor(0x20, 0x20, 0x20), [this] { imgMinClick(); });
    titleButton(Glyph::Normal, "imgNormal", Qt::white, QColor(0x20, 0x20, 0x20), [this] { imgNormalClick(); });
    titleButton(Glyph::Close, "imgClose", kRed, Qt::white, [this] { imgCloseClick(); });
    work->addWidget(plUserInfo);
    auto *Shape1 = new QWidget(plWork);
    Shape1->setFixedHeight(1);
    Shape1->setAutoFillBackground(true);
    QPalette lineP = Shape1->palette();
    lineP.setColor(QPalette::Window, kLine);
    Shape1->setPalette(lineP);
    work->addWidget(Shape1);
    FWorkHost = new WorkHost(plWork);
    work->addWidget(FWorkHost, 1);
    outer->addWidget(plWork, 1);

    PopupMenu2 = new QMenu(this);
    // The action texts stay empty here and are filled in by setTexts.
    miShowFrm = PopupMenu2->addAction(QString());
    miLogout = PopupMenu2->addAction(QString());
    PopupMenu2->addSeparator();
    miCloseFrm = PopupMenu2->addAction(QString());
    connect(miShowFrm, &QAction::triggered, this, &TORVAClientFrm::RestoreWindow);
    connect(miLogout, &QAction::triggered, this, &TORVAClientFrm::LogoutClick);
    connect(miCloseFrm, &QAction::triggered, this, &TORVAClientFrm::imgExitClick);
    // A right-click that no child handles opens the same menu as the tray.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu2->popup(mapToGlobal(pos)); });

    // The settings menu, which the strip's settings button opens at the cursor.
    pmTools = new QMenu(this);
    tnLogin = pmTools->addAction(QString());
    tnLogout = pmTools->addAction(QString());
    pmTools->addSeparator();
    tnServerUrl = pmTools->addAction(QString());
    tnWork = pmTools->addAction(QString());
    N2 = pmTools->addAction(QString());
    connect(tnLogin, &QAction::triggered, this, &TORVAClientFrm::tnLoginClick);
    connect(tnLogout, &QAction::triggered, this, &TORVAClientFrm::LogoutClick);
    connect(tnServerUrl, &QAction::triggered, this, &TORVAClientFrm::tnServerUrlClick);
    connect(tnWork, &QAction::triggered, this, &TORVAClientFrm::tnWorkClick);
    connect(N2, &QAction::triggered, this, &TORVAClientFrm::N2Click);
}

void TORVAClientFrm::setTexts()
{
    const Texts &t = kTexts[TextColumn(FHS_Language)];
    setWindowTitle(Tr(ProductName(), FHS_Language));
    setFont(WindowFont(FHS_Language));
    WLS_Hint = QString::fromUtf8(t.hint);
    WLS_PleaseLogin = QString::fromUtf8(t.pleaseLogin);
    WLS_Welcome = QString::fromUtf8(t.welcome);
    miCloseFrm->setText(QString::fromUtf8(t.closeClient));
    lbUserInfo->setText(QStringLiteral("    ") + QString::fromUtf8(t.notLoggedIn));
    // Bounded by five because hints has five entries, matching the five strip buttons created
    // first.
    const char *hints[] = {t.home, t.upload, t.files, t.config, t.exit};
    for (int i = 0; i < FStripButtons.size() && i < 5; ++i)
        FStripButtons[i]->setToolTip(QString::fromUtf8(hints[i]));
    tnLogin->setText(QString::fromUtf8(t.login));
    const SessionTexts &st = kSessionTexts[TextColumn(FHS_Language)];
    miShowFrm->setText(QString::fromUtf8(st.showWindow));
    miLogout->setText(QString::fromUtf8(st.logout));
    tnLogout->setText(QString::fromUtf8(st.logout));
    // Logout is enabled only while logged in.
    updateLoginActions();
    tnServerUrl->setText(QString::fromUtf8(t.serverUrl));
    tnWork->setText(QString::fromUtf8(t.work));
    N2->setText(QString::fromUtf8(t.password));
}

void TORVAClientFrm::showLogo()
{
    QPixmap logo;
    // If the logo file cannot be read, the picture already shown stays; the drawn default is used
    // only when nothing is shown yet.
    if (QFile::exists(FLogoPath) && logo.load(FLogoPath))
        imgLog->setPixmap(logo.scaled(imgLog->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else if (!imgLog->pixmap().isNull())
        return;
    else
        imgLog->setPixmap(defaultLogo());
}

QString TORVAClientFrm::UserText() const
{
    return lbUserInfo->text();
}

TMessageNoticeFrm *TORVAClientFrm::Notice() const
{
    return FNotice.data();
}

void TORVAClientFrm::SetFileManagementWindow(QWidget *window)
{
    PFileMagFrm = window;
    if (window) {
        // The window is reparented into the work host, which sizes it, and starts hidden until
        // UmRun or a click shows it.
        window->setParent(FWorkHost);
        window->setGeometry(FWorkHost->rect());
        window->hide();
        window->installEventFilter(this);
    }
}

void TORVAClientFrm::SetBatchWindow(QWidget *window, std::function<bool()> hasUnfinishedTasks)
{
    PBatchFrm = window;
    // The callback tells UmRun whether batch tasks are unfinished; the window is set up like the
    // file management window.
    FBatchUnfinished = std::move(hasUnfinishedTasks);
    if (window) {
        window->setParent(FWorkHost);
        window->setGeometry(FWorkHost->rect());
        window->hide();
        window->installEventFilter(this);
    }
}

void TORVAClientFrm::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    raise();
    activateWindow();
    if (FFirstShow) {
        FFirstShow = false;
        // Deferred to the event loop, and only on the first show, so the window is on screen
        // before any login wait or dialog appears.
        QTimer::singleShot(0, this, [this] { StartupLogin(); });
    }
}

void TORVAClientFrm::StartupLogin()
{
    FServerIp = FConfig.ServerHost();
    FServerPort = FConfig.ServerPort();
    FServerSSL = FConfig.IsSSL();
    const bool handedOver = MainWindowCore::HasHandedOverIdentity(FConfig);
    // A handed-over identity counts as logged in at once, and without automatic login the dialog
    // opens. Either way no server request is made here.
    if (handedOver || !FConfig.AutoLogin()) {
        StartupLoginEnded(handedOver);
        return;
    }
    // Clipboard requests left from before this login are dropped, so the new session does not take
    // them.
    dropPendingHandovers();
    LoginInput input;
    input.host = FServerIp;
    input.port = QString::number(FServerPort);
    input.ssl = FServerSSL;
    input.name = FConfig.LoginName();
    // The keychain is asked on the worker too: it may wait for the desktop's unlock question.
    SecretStore *store = FServices.secrets;
    const QString key = LoginService::secretKey(FConfig);
    const QString fallback = FConfig.LoginPassword();
    const LoginSnapshot snapshot = LoginSnapshot::Of(FConfig);
    // While FBusy is set, the timer skips message checks and hand-overs, and web commands wait.
    FBusy = true;
    const QPointer<WindowWait> wait = RunWaiting(
        this, IsChinese(FHS_Language) ? QStringLiteral("正在自动登录…") : QStringLiteral("Logging in automatically..."),
        [input, store, key, fallback, snapshot, timeout = LoginReadTimeoutMs](const WaitCancelled &cancel) mutable {
            // Runs on the worker with copied values only; the configuration is read only through
            // the snapshot taken above.
            input.password = LoginService::ReadSavedPassword(store, key, fallback);
            return LoginService::Send(input, snapshot, store, LoginService::IdentityOnly, timeout, cancel);
        },
        [this, input](const LoginAnswer &answer) {
            FBusy = false;
            // The answer is stored back on the window's thread, and a refused or failed login
            // opens the dialog.
            const bool ok =
                LoginService(FConfig, FServices.secrets).store(input, answer, LoginService::IdentityOnly).ok;
            if (!ok)
                qCInfo(lcShell) << "automatic login refused";
            StartupLoginEnded(ok);
        });
    // The main window has no Cancel of its own: the user may give up on the server and log in by hand.
    if (wait)
        wait->offerCancel(Tr({"取消", "Cancel"}, FHS_Language), [this] {
            // Cancelling goes straight to the login dialog.
            FBusy = false;
            qCInfo(lcShell) << "automatic login cancelled";
            StartupLoginEnded(false);
        });
}

void TORVAClientFrm::StartupLoginEnded(bool ok)
{
    // FLoginOver is set once the login path has ended: at once on success, and otherwise when the
    // dialog closes.
    if (ok) {
        loggedIn();
        FLoginOver = true;
        return;
    }
    RunLoginDialog([this](bool loggedInNow) {
        if (loggedInNow)
            loggedIn();
        FLoginOver = true;
    });
}

void TORVAClientFrm::showDialog(QDialog *dialog, std::function<void(QDialog *)> closed)
{
    // One dialog at a time: shown window-modal, and the window waits for it without a loop of its own.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only one dialog is tracked, and the finished handler clears FDialog only while it still
    // points at this dialog.
    FDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, closed = std::move(closed)](int) {
        if (FDialog == dialog)
            FDialog = nullptr;
        if (closed)
            closed(dialog);
    });
    // open() returns at once. The rest runs in the finished handler, and WA_DeleteOnClose deletes
    // the dialog afterwards.
    dialog->open();
}

void TORVAClientFrm::RunLoginDialog(std::function<void(bool)> then)
{
    // In this case then is never called, so the caller's continuation is dropped.
    if (FDialog) {
        // A dialog is already up (the login itself, or a setting): it comes to the front instead.
        FDialog->raise();
        FDialog->activateWindow();
        return;
    }
    dropPendingHandovers();
    auto *dialog = new TLoginFrm(FConfig, FServices, this);
    FLoginFrm = dialog;
    // The dialog's login button comes back here through FOnLogin.
    dialog->FOnLogin = [this] { OnLogin(); };
    dialog->edtIp->setText(FConfig.ServerHost());
    dialog->edtPort->setText(QString::number(FConfig.ServerPort()));
    dialog->chbSSL->setChecked(FConfig.IsSSL());
    dialog->edtNickName->setText(FConfig.LoginName());
    dialog->chkAutoLogin->setChecked(FConfig.AutoLogin());
    // The saved password comes from the keychain in the background; typing first wins.
    SecretStore *store = FServices.secrets;
    const QString key = LoginService::secretKey(FConfig);
    const QString fallback = FConfig.LoginPassword();
    QLineEdit *pass = dialog->edtPass;
    RunInBackground(
        dialog, [store, key, fallback] { return LoginService::ReadSavedPassword(store, key, fallback); },
        [pass](const QString &saved) {
            // The saved password fills the field only if the user has not typed into it by then.
            if (pass->text().isEmpty() && !pass->isModified())
                pass->setText(saved);
        });
    PostClientMessage(dialog, UM_CheckQR);
    QTimer::singleShot(0, dialog, [] { qCInfo(lcShell) << "login dialog shown"; });
    showDialog(dialog, [this, then = std::move(then)](QDialog *closed) {
        // FBusy is cleared here as well as in OnLogin's answer, so a dialog closed during a
        // request does not leave the timer stopped.
        FLoginFrm = nullptr;
        FBusy = false;
        // The dialog's FIsLogined decides whether the caller goes on to log in.
        then(static_cast<TLoginFrm *>(closed)->FIsLogined);
    });
}

void TORVAClientFrm::OnLogin()
{
    TLoginFrm *dialog = FLoginFrm.data();
    // Runs only while a login dialog exists; without one there are no fields to read.
    if (!dialog)
        return;
    LoginInput input;
    input.name = dialog->edtNickName->text();
    input.password = dialog->edtPass->text();
    input.ssl = dialog->chbSSL->isChecked();
    input.host = dialog->edtIp->text().trimmed();
    input.port = dialog->edtPort->text().trimmed();

    const LoginSnapshot snapshot = LoginSnapshot::Of(FConfig);
    SecretStore *store = FServices.secrets;
    FBusy = true;
    QPointer<TLoginFrm> guard(dialog);
    const int timeout = LoginReadTimeoutMs;
    // Sends with KeepLogin, unlike the automatic login's IdentityOnly, using the typed values
    // copied above.
    dialog->RunLogin(
        [input, snapshot, store, timeout](const WaitCancelled &cancel) {
            return LoginService::Send(input, snapshot, store, LoginService::KeepLogin, timeout, cancel);
        },
        [this, guard, input](const LoginAnswer &answer) {
            FBusy = false;
            TLoginFrm *dialog = guard.data();
            // The dialog may have closed while the request ran, and then the answer is dropped.
            if (!dialog)
                return;
            const LoginOutcome outcome =
                LoginService(FConfig, FServices.secrets).store(input, answer, LoginService::KeepLogin);
            if (!outcome.ok) {
                // A network failure says first what kind it was.
                FServices.prompts->show(dialog, ShellPrompts::Error, WLS_Hint,
                                        answer.networkError.isEmpty() ? outcome.error : answer.networkError);
                // On failure the dialog stays open for another try.
                dialog->LoginEnded(false);
                return;
            }
            FServerSSL = input.ssl;
            // The host and port come from the answer rather than the fields; loggedIn() later
            // writes them to the configuration.
            FServerIp = answer.host;
            FServerPort = answer.port;
            if (outcome.passwordNotSaved)
                FServices.prompts->show(dialog, ShellPrompts::Information, WLS_Hint, outcome.note);
            dialog->LoginEnded(true);
        });
}

void TORVAClientFrm::loggedIn()
{
    // FIsLogin is set before UM_WebMsg is posted, because runWebCommand runs commands only while
    // logged in and not busy.
    FIsLogin = true;
    updateLoginActions();
    FConfig.SetServerHost(FServerIp);
    FConfig.SetServerPort(FServerPort);
    FConfig.SetIsSSL(FServerSSL);
    showUserInfo();
    qCInfo(lcShell) << "logged in";
    fetchUserSettings();
    PWebModule->LoggedIn();
    // UM_Run puts the batch or the file management window in front.
    PostClientMessage(this, UM_Run);
    // Commands that came while nobody was logged in run now, in the order they came.
    PostClientMessage(this, UM_WebMsg);
}

void TORVAClientFrm::loggedOut()
{
    FIsLogin = false;
    updateLoginActions();
    // The next user's message checks start afresh.
    FSchedule = MessageSchedule(DateTime::now());
    if (FNotice)
        FNotice->close();
    // Both windows are remembered as hidden, so RestoreWindow does not show them before the next
    // login.
    FLastMagFrmSt = false;
    FLastBatchFrmSt = false;
    if (PFileMagFrm)
        PFileMagFrm->hide();
    if (PBatchFrm)
        PBatchFrm->hide();
    lbUserInfo->setText(QStringLiteral("    ") + QString::fromUtf8(kTexts[TextColumn(FHS_Language)].notLoggedIn));
    qCInfo(lcShell) << "logged out";
}

void TORVAClientFrm::updateLoginActions()
{
    if (miLogout)
        miLogout->setEnabled(FIsLogin);
    if (tnLogout)
        tnLogout->setEnabled(FIsLogin);
}

QStringList TORVAClientFrm::RunningWork() const
{
    // Collects the web module's work first, then each registered probe's. Empty names are dropped,
    // so a probe that reports nothing adds no line.
    QStringList running = PWebModule ? PWebModule->RunningWork() : QStringList();
    for (const WorkProbe &probe : FWorkProbes)
        if (probe)
            running << probe();
    running.removeAll(QString());
    return running;
}

// Quits without asking, and only when nothing is running.
void TORVAClientFrm::QuitUnlessBusy()
{
    if (const QStringList running = RunningWork(); !running.isEmpty()) {
        qCInfo(lcShell) << "stays for running work:" << running;
        return;
    }
    BClose = true;
    close();
}

void TORVAClientFrm::confirmStop(bool quitting, std::function<void()> then)
{
    const QStringList running = RunningWork();
    if (running.isEmpty()) {
        then();
        return;
    }
    const SessionTexts &st = kSessionTexts[TextColumn(FHS_Language)];
    // The window comes forward so the question is seen, and then runs only on a yes.
    RestoreWindow();
    FServices.prompts->ask(
        this, WLS_Hint,
        QString::fromUtf8(quitting ? st.runningQuit : st.runningLogout).arg(running.join(QLatin1Char('\n'))),
        [then = std::move(then)](bool yes) {
            if (yes)
                then();
        });
}

void TORVAClientFrm::LogoutClick()
{
    if (!FIsLogin)
        return;
    confirmStop(false, [this] {
        // Checked again, because the session may have ended while the question was open.
        if (FIsLogin)
            logout();
    });
}

void TORVAClientFrm::logout()
{
    // A login or setting dialog of the old session goes first.
    if (FDialog)
        FDialog->reject();
    // The session ends on the server too, so that no access token made from it stays good.
    RunInBackground(
        this,
        [url = FConfig.ServerUrl(), ssl = FConfig.IsSSL(), id = FConfig.EncryptUserID(), language = FHS_Language] {
            // Runs with values copied before the local logout below clears them; a failure is only
            // logged.
            return EndServerSession(url, ssl, id, language);
        },
        [](const SessionEnd &end) {
            if (end.kind != SessionEnd::Ended)
                qCWarning(lcShell) << "server session:" << end.text;
        });
    // A failure to save is reported, but the local logout goes on.
    if (!LoginService(FConfig, FServices.secrets).logout(LoginService::ForgetSavedLogin))
        FServices.prompts->show(this, ShellPrompts::Error, WLS_Hint, LoginService::SaveFailedText(FConfig));
    loggedOut();
    RestoreWindow();
    // The old dialog was rejected first, which clears FDialog at once through its finished
    // handler; otherwise RunLoginDialog would only raise that dialog.
    RunLoginDialog([this](bool ok) {
        if (ok)
            loggedIn();
    });
}

void TORVAClientFrm::fetchUserSettings()
{
    // The values are copied here, so the worker reads no configuration.
    const QString serverUrl = FConfig.ServerUrl();
    const int userId = FConfig.UserId();
    const bool ssl = FServerSSL;
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    const bool english = !IsChinese(FHS_Language);
    RunInBackground(
        this, [=] { return MainWindowCore::FetchUserSettings(serverUrl, userId, ssl, tls, english); },
        [this](const MainWindowCore::UserSettings &s) {
            // Applied on the window's thread; a setting that did not arrive is left unchanged.
            if (s.haveScInfos)
                FConfig.SetScInfos(s.scInfos);
            // A setting too long to store is dropped rather than left to block every later save.
            if (s.haveFileExtInfo && !FConfig.SetFileExtInfo(s.fileExtInfo)) {
                qCWarning(lcShell) << "the server's client settings are too long to store";
                FConfig.SetFileExtInfo(QString());
            }
            if (!s.logo.isEmpty()) {
                QFile f(FLogoPath);
                // The picture is shown only after all of its bytes were written.
                if (OpenPrivateFile(f, QIODevice::WriteOnly | QIODevice::Truncate) &&
                    f.write(s.logo) == s.logo.size()) {
                    f.close();
                    showLogo();
                }
            }
        });
}

void TORVAClientFrm::UmRun()
{
    // UM_BatchShow goes to the batch window whichever window ends up in front.
    if (PBatchFrm)
        PostClientMessage(PBatchFrm.data(), UM_BatchShow);
    const bool unfinished = FBatchUnfinished && FBatchUnfinished();
    // One window of the work area at a time: the batch window while tasks are unfinished.
    QWidget *front = unfinished && PBatchFrm ? PBatchFrm.data() : PFileMagFrm ? PFileMagFrm.data() : PBatchFrm.data();
    if (front) {
        front->show();
        front->raise();
    }
    // Remembered so RestoreWindow brings back the same window.
    FLastBatchFrmSt = front && front == PBatchFrm;
    FLastMagFrmSt = front && front == PFileMagFrm;
}

void TORVAClientFrm::UMQRLogin()
{
    if (FDialog)
        return;
    showDialog(new TQrLoginFrm(FConfig, FServices, this), [this](QDialog *closed) {
        // A failed or cancelled QR login falls back to the password dialog.
        if (!static_cast<TQrLoginFrm *>(closed)->FIsLogin) {
            tnLoginClick();
            return;
        }
        // The QR dialog stored the server in the configuration, so it is read back from there.
        // Unlike loggedIn(), nothing is written and no UM_Run is posted.
        FServerIp = FConfig.ServerHost();
        FServerPort = FConfig.ServerPort();
        FServerSSL = FConfig.IsSSL();
        FIsLogin = true;
        updateLoginActions();
        showUserInfo();
        fetchUserSettings();
        PWebModule->LoggedIn();
        PostClientMessage(this, UM_WebMsg);
        if (PFileMagFrm) {
            PFileMagFrm->show();
            PFileMagFrm->raise();
            FLastMagFrmSt = true;
        }
    });
}

void TORVAClientFrm::tnLoginClick()
{
    RunLoginDialog([this](bool ok) {
        if (ok)
            loggedIn();
    });
}

void TORVAClientFrm::showUserInfo()
{
    // The lost-server text shows only while logged in, in place of the welcome.
    if (!FIsLogin)
        lbUserInfo->setText(QStringLiteral("    ") + QString::fromUtf8(kTexts[TextColumn(FHS_Language)].notLoggedIn));
    else if (!FLostServer.isEmpty())
        lbUserInfo->setText(QStringLiteral("    ") + Tr(kServerLost, FHS_Language).arg(FLostServer));
    else
        lbUserInfo->setText(QStringLiteral("    ") + WLS_Welcome + FConfig.UserName());
}

void TORVAClientFrm::serverReachability(bool reached, const QString &server)
{
    // An empty FLostServer means the server is reachable, and probeServer does nothing while it is
    // empty.
    FLostServer = reached ? QString() : server;
    qCInfo(lcShell) << (reached ? "server reached" : "server lost") << server;
    if (reached)
        FReconnect->stop();
    else
        FReconnect->start();
    if (FIsLogin)
        showUserInfo();
}

void TORVAClientFrm::probeServer()
{
    // Only one probe runs at a time, and none once the server has answered.
    if (FProbing || FLostServer.isEmpty())
        return;
    FProbing = true;
    const QString host = FConfig.ServerHost();
    const quint16 port = quint16(FConfig.ServerPort());
    // A bare connect is enough: reaching the port tells every observer the server is back.
    RunInBackground(
        this,
        [host, port] {
            try {
                NetStream probe;
                // Exceptions are swallowed and the result ignored; the probe timer keeps trying
                // until serverReachability stops it.
                probe.connectTo(host, port, kReconnectMs - 1000, false);
            } catch (const std::exception &) {
            }
            return true;
        },
        [this](bool) { FProbing = false; });
}

void TORVAClientFrm::TimerMsgTimer()
{
    // Nothing runs before the login or while a login is in progress.
    if (!FIsLogin || FBusy)
        return;
    ++FTicks;
    qCDebug(lcShell) << "tick" << FTicks;
    messageCheck();
    clipboardHandovers();
}

void TORVAClientFrm::HandOverCommand(const TWebCmd &cmd)
{
    // Every command is queued. It runs now only when logged in and idle; otherwise loggedIn()
    // posts UM_WebMsg later.
    PWebModule->Receive(cmd);
    if (FIsLogin && !FBusy)
        PostClientMessage(this, UM_WebMsg);
    else
        qCInfo(lcShell) << "command" << cmd.Code << "waits for the login";
    updateTrayToolTip();
}

void TORVAClientFrm::TakeCommandFile()
{
    // Nothing new was taken, so nothing is asked.
    if (!PWebModule->TakeCommandFile())
        return;
    if (FIsLogin && !FBusy)
        PostClientMessage(this, UM_WebMsg);
    updateTrayToolTip();
}

void TORVAClientFrm::runWebCommand()
{
    // A login in progress ends in loggedIn(), which asks again.
    if (FIsLogin && !FBusy) {
        PWebModule->DoWebMessage();
        // One command per message: the window's other events come between two commands.
        if (PWebModule->Waiting() > 0)
            PostClientMessage(this, UM_WebMsg);
    }
    // The tooltip's count follows the queue after each run.
    updateTrayToolTip();
}

QString TORVAClientFrm::TrayToolTip() const
{
    QString tip = Tr(ProductName(), FHS_Language);
    // Waiting commands are counted only while logged out. For example, 3 waiting gives the product
    // name, a new line, and the waiting text with 3.
    const int waiting = FIsLogin ? 0 : PWebModule->Waiting();
    if (waiting > 0)
        tip += QLatin1Char('\n') + Tr(kCommandsWaiting, FHS_Language).arg(waiting);
    return tip;
}

void TORVAClientFrm::updateTrayToolTip()
{
    if (FTray)
        FTray->setToolTip(TrayToolTip());
}

void TORVAClientFrm::messageCheck()
{
    // Only one exchange with the server runs at a time; later ticks skip until its answer has been
    // handled.
    if (FChecking)
        return;
    // Until the interval is known, only the interval is asked, and the message check starts on a
    // later tick.
    if (FSchedule.NeedsInterval()) {
        FChecking = true;
        // Shared so the client outlives this call while the worker still uses it.
        auto client = std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig());
        RunInBackground(
            this, [client] { return MessageSchedule::AskInterval(*client); },
            [this](const QString &space) {
                FSchedule.SetIntervalFromAnswer(space);
                FChecking = false;
            });
        return;
    }
    const DateTime now = DateTime::now();
    // LastTimeOfViewMsg is the snooze end that UmSetMsgType stores.
    if (!FSchedule.Due(now, FConfig.LastTimeOfViewMsg()))
        return;
    // The time is recorded before the exchange, so a failed query still waits a full interval
    // before the next one.
    FSchedule.Checked(now);
    FChecking = true;
    auto client = std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig());
    const QString host = FConfig.ServerHost();
    RunInBackground(
        this, [client, host] { return MessageSchedule::HasMessages(*client, host); },
        [this](bool has) {
            FChecking = false;
            if (has)
                showNotice();
        });
}

void TORVAClientFrm::showNotice()
{
    // The signal tells whether the window was hidden or minimised when the notice came.
    Q_EMIT ServerMessageShown(!isVisible() || isMinimized());
    // A notice already up is replaced.
    if (FNotice)
        FNotice->close();
    // A window that was never sized gets 800 × 640, so the notice's position below falls inside
    // it.
    if (width() <= 0 || height() <= 0)
        resize(800, 640);
    auto *notice = new TMessageNoticeFrm(FHS_Language, FConfig.ServerUrl(), *FServices.shellOpen, plWork);
    notice->FMainFrmHandle = this;
    // The notice is 360 × 200 at the bottom-right of the work panel, 20 pixels from the right and
    // 30 from the bottom.
    notice->setGeometry(plWork->width() - 380, plWork->height() - 230, 360, 200);
    notice->show();
    notice->raise();
    FNotice = notice;
    qCInfo(lcShell) << "message notice shown";
    // The window is restored at once, then brought to the front again 100 ms later.
    PostClientMessage(this, UM_Tray, 0, kLeftButtonDown);
    QTimer::singleShot(100, this, [this] { PostClientMessage(this, UM_BringToFront); });
}

void TORVAClientFrm::UmSetMsgType(qint64 choice)
{
    // Choices 1 to 3 give an end an hour, a day or a week ahead. Any other value gives now, which
    // Due() passes again on a later tick.
    FConfig.SetLastTimeOfViewMsg(MainWindowCore::SnoozeUntil(choice, DateTime::now()));
}

void TORVAClientFrm::clipboardHandovers()
{
    // Without clipboard access there are no hand-overs.
    if (!FServices.clipboard)
        return;
    ClipboardHandover handover(*FServices.clipboard);
    if (FEditReceiver) {
        if (const auto request = handover.TakeEditRequest()) {
            // Visibility is recorded before RestoreWindow shows the window.
            FVisibleBeforeEdit = isVisible();
            if (PFileMagFrm) {
                PFileMagFrm->show();
                PFileMagFrm->raise();
                // Setting FLastMagFrmSt keeps the file management window visible through
                // RestoreWindow.
                FLastMagFrmSt = true;
            }
            RestoreWindow();
            // The receiver gets the request text once the window is in front, and UM_ShowOwner
            // then goes to the file management window.
            FEditReceiver(*request);
            if (PFileMagFrm)
                PostClientMessage(PFileMagFrm.data(), UM_ShowOwner);
        }
    }
    if (FBatchReceiver) {
        // Checked on the same tick, after the edit request, on whatever the clipboard holds by
        // then.
        if (const auto request = handover.TakeBatchRequest()) {
            if (PFileMagFrm) {
                PFileMagFrm->show();
                FLastMagFrmSt = true;
            }
            RestoreWindow();
            if (PBatchFrm) {
                PostClientMessage(PBatchFrm.data(), UM_BatchShow);
                // Shown last, so the event filter hides the file management window and the batch
                // window ends up in front.
                PBatchFrm->show();
                PBatchFrm->raise();
            }
            FBatchReceiver(*request);
        }
    }
}

void TORVAClientFrm::dropPendingHandovers()
{
    if (FServices.clipboard)
        ClipboardHandover(*FServices.clipboard).DropPending();
}

void TORVAClientFrm::imgHomeClick()
{
    // A fresh access token is made on every click.
    OpenInBrowser(this, FServices, FHS_Language,
                  MainWindowCore::HomePageUrl(FConfig.ServerUrl(), FConfig.EncryptUserID()));
}

void TORVAClientFrm::imgUploadClick()
{
    if (PBatchFrm) {
        PBatchFrm->show();
        PBatchFrm->raise();
    }
}

void TORVAClientFrm::imgFilesClick()
{
    if (PFileMagFrm) {
        PFileMagFrm->show();
        PFileMagFrm->raise();
    }
}

void TORVAClientFrm::imgConfigClick()
{
    pmTools->popup(QCursor::pos());
}

void TORVAClientFrm::imgExitClick()
{
    confirmStop(true, [this] {
        LoginService(FConfig, FServices.secrets).logout();
        BClose = true;
        close();
    });
}

void TORVAClientFrm::imgMinClick()
{
    // With a tray, the window hides and remembers the hosted windows' visibility; without one it
    // is only minimised.
    if (FTray)
        hideToTray();
    else
        showMinimized();
}

void TORVAClientFrm::imgNormalClick()
{
    ToggleMaximized();
}

// The result is 640 × max(420, 366 + 2) = 640 × 420, where the 2 covers the one-pixel outer
// margins.
QSize TORVAClientFrm::MinimumWindowSize()
{
    // The strip's buttons one above the other; beside it the title text and its three buttons.
    return {640, std::max(420, kStripTopEnd + kStripGap + kStripBottomHeight + 2)};
}

void TORVAClientFrm::ToggleMaximized()
{
    if (isMaximized()) {
        // Back to the remembered place, whatever the window system kept as the normal geometry.
        FNormalGeometry = onScreen(FNormalGeometry);
        // Started before the change, so the passing events it causes are not stored as the normal
        // geometry.
        beginStateChange();
        showNormal();
        // Applied after showNormal so that it overrides whatever normal geometry the window system
        // kept.
        setGeometry(FNormalGeometry);
    } else {
        // Only a normal window's geometry is remembered.
        if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            FNormalGeometry = geometry();
        beginStateChange();
        showMaximized();
    }
    update();
}

void TORVAClientFrm::beginStateChange()
{
    // The window system answers a change of state with several geometry and state events, some
    // of them passing; none of them counts as the normal geometry until they have stopped.
    FStateChanging = true;
    FSettle->start();
}

void TORVAClientFrm::stateSettled()
{
    FStateChanging = false;
    // Nothing is stored while the window is maximised, full screen, minimised or hidden.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized) || !isVisible())
        return;
    // A normal window left screen-sized or partly off the screen is put back on it.
    const QRect fitting = onScreen(geometry());
    if (fitting != geometry())
        setGeometry(fitting);
    // The settled geometry becomes the one restored after a later maximise.
    FNormalGeometry = fitting;
}

QRect TORVAClientFrm::onScreen(const QRect &wanted) const
{
    // Uses the screen under the wanted centre, else the window's own screen, else the primary one.
    QScreen *screen = wanted.isValid() ? QGuiApplication::screenAt(wanted.center()) : nullptr;
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the rectangle is returned unchanged, or as 800 × 640 at the origin if
    // it is invalid.
    if (!screen)
        return wanted.isValid() ? wanted : QRect(QPoint(0, 0), kNormalSize);
    const QRect area = screen->availableGeometry();
    // A normal window as large as the screen looks maximised and has no border to grab: it
    // gets the normal size again.
    QRect r = wanted;
    // For example, 1920 × 1040 on a 1920 × 1040 work area becomes 800 × 640.
    if (!r.isValid() || (r.width() >= area.width() && r.height() >= area.height()))
        r = QRect(QPoint(0, 0), kNormalSize);
    const QSize min = minimumSize();
    // The lower bound is the smaller of the minimum size and the screen size, so the clamp stays
    // valid on a screen smaller than the minimum.
    r.setWidth(std::clamp(r.width(), std::min(min.width(), area.width()), area.width()));
    r.setHeight(std::clamp(r.height(), std::min(min.height(), area.height()), area.height()));
    // A new rectangle, or one whose size changed, is centred on the work area.
    if (!wanted.isValid() || r.size() != wanted.size())
        r.moveCenter(area.center());
    // The whole window on the screen, the tool strip and the title bar above all.
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
    // Since the width and height are already at most the area's, these bounds keep the whole
    // window inside it.
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
    return r;
}

void TORVAClientFrm::noteGeometry()
{
    // During a state change, the event only pushes the settle timer back.
    if (FStateChanging) {
        FSettle->start();
        return;
    }
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized) || !isVisible())
        return;
    FNormalGeometry = geometry();
}

void TORVAClientFrm::moveEvent(QMoveEvent *e)
{
    QWidget::moveEvent(e);
    noteGeometry();
}

void TORVAClientFrm::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    noteGeometry();
}

void TORVAClientFrm::imgCloseClick()
{
    close();
}

void TORVAClientFrm::tnServerUrlClick()
{
    if (!FDialog)
        showDialog(new TSetServerHostFrm(FConfig, FServices, this));
}

void TORVAClientFrm::tnWorkClick()
{
    if (!FDialog)
        showDialog(new TWorkPathFrm(FConfig, FServices, this));
}

void TORVAClientFrm::N2Click()
{
    if (FConfig.UserId() <= 0) {
        FServices.prompts->show(this, ShellPrompts::Information, WLS_Hint, WLS_PleaseLogin);
        return;
    }
    if (!FDialog)
        showDialog(new TUpdateUserPasswordFrm(FConfig, FServices, this));
}

void TORVAClientFrm::hideToTray()
{
    FLastMagFrmSt = PFileMagFrm && PFileMagFrm->isVisible();
    FLastBatchFrmSt = PBatchFrm && PBatchFrm->isVisible();
    if (PFileMagFrm)
        PFileMagFrm->hide();
    if (PBatchFrm)
        PBatchFrm->hide();
    hide();
}

void TORVAClientFrm::RestoreWindow()
{
    if (isMinimized() || isMaximized() == false)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (PFileMagFrm)
        PFileMagFrm->setVisible(FLastMagFrmSt);
    if (PBatchFrm)
        PBatchFrm->setVisible(FLastBatchFrmSt);
}

void TORVAClientFrm::closeEvent(QCloseEvent *e)
{
    if (BClose) {
        // Only the explicit quit paths set BClose: exit, QuitUnlessBusy and UM_Close.
        e->accept();
        QCoreApplication::quit();
        return;
    }
    // Any other close, including the title bar's close button, hides the window to the tray or
    // minimises it.
    e->ignore();
    if (FTray)
        hideToTray();
    else
        showMinimized();
}

void TORVAClientFrm::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && FStateChanging)
        FSettle->start();
    // With a tray, minimising becomes hiding to the tray. This is done on the next turn of the
    // event loop, after the state change has finished, and checks again that the window is still
    // minimised.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && FTray)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                hideToTray();
            }
        });
}

bool TORVAClientFrm::event(QEvent *e)
{
    // Only client messages are handled here; all other events go to QWidget.
    if (e->type() != ClientMessageEvent::eventType())
        return QWidget::event(e);
    const auto *m = static_cast<ClientMessageEvent *>(e);
    switch (m->message()) {
    case UM_Tray:
        if (m->lParam() == kLeftButtonDown)
            RestoreWindow();
        else if (m->lParam() == kRightButtonDown)
            PopupMenu2->popup(QCursor::pos());
        break;
    case UM_Close:
        BClose = true;
        close();
        break;
    case UM_DelTray:
        if (FTray)
            FTray->hide();
        break;
    case UM_Run:
        UmRun();
        break;
    case UM_WebMsg:
        runWebCommand();
        break;
    case UM_BringToFront:
        RestoreWindow();
        break;
    case UM_SetMsgType:
        UmSetMsgType(m->lParam());
        break;
    case UM_QRLogin:
        UMQRLogin();
        break;
    default: // UM_MonitorDpi, UM_RobotBatchRun, UM_FileEdit and others: nothing
        break;
    }
    // Every client message counts as handled, whether or not a case above acted on it.
    return true;
}

Qt::Edges TORVAClientFrm::edgesAt(const QPoint &globalPos) const
{
    if (isMaximized())
        return {};
    // A five-pixel band inside each side. On a window too small for both bands, top wins over
    // bottom and left over right.
    const int b = 5;
    const QPoint p = mapFromGlobal(globalPos);
    Qt::Edges edges;
    if (p.y() < b)
        edges |= Qt::TopEdge;
    else if (p.y() > height() - b)
        edges |= Qt::BottomEdge;
    if (p.x() < b)
        edges |= Qt::LeftEdge;
    else if (p.x() > width() - b)
        edges |= Qt::RightEdge;
    return edges;
}

bool TORVAClientFrm::eventFilter(QObject *watched, QEvent *e)
{
    // The work area shows one window at a time: the one shown now hides the other.
    if (e->type() == QEvent::Show && watched && (watched == PFileMagFrm || watched == PBatchFrm)) {
        QWidget *other = watched == PFileMagFrm ? PBatchFrm.data() : PFileMagFrm.data();
        if (other && other->isVisible())
            other->hide();
        // Returning false lets the show go ahead.
        return false;
    }
    // The borders of the frameless window resize it.
    if (e->type() != QEvent::MouseMove && e->type() != QEvent::MouseButtonPress)
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    // Only widgets inside this window resize it, since the filter sees the whole application's
    // events.
    if (!w || w->window() != this)
        return false;
    auto *me = static_cast<QMouseEvent *>(e);
    const Qt::Edges edges = edgesAt(me->globalPosition().toPoint());
    // With no button pressed, the cursor shows the resize direction over a border and is reset
    // elsewhere.
    if (e->type() == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
            shape = Qt::SizeFDiagCursor;
        else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
            shape = Qt::SizeBDiagCursor;
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            shape = Qt::SizeVerCursor;
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            shape = Qt::SizeHorCursor;
        if (edges)
            setCursor(shape);
        else
            unsetCursor();
        return false;
    }
    // The press is consumed only when the window system has started the resize.
    if (e->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton && edges && windowHandle())
        return windowHandle()->startSystemResize(edges);
    return false;
}

} // namespace ov
