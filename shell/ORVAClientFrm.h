#pragma once
// The main window: a frameless window with a tool strip on the left and a work area on the
// right in which the file management and batch windows live. It logs the user in, lives in the
// tray when closed, and drives the dispatcher, the message checks and the clipboard hand-overs
// from a 500 ms timer while someone is logged in.
#include "foundation/ClientConfig.h"
#include "shell/MainWindowCore.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QAction;

namespace ov {

class TLoginFrm;
class TMessageNoticeFrm;
class THintFrm2;
class TPreViewHint;

// The client's icon, drawn (no file needed).
QIcon ProgramIcon();

class TORVAClientFrm : public QWidget {
    Q_OBJECT
public:
    TORVAClientFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);
    ~TORVAClientFrm() override;

    static QString WindowClassName() { return MainWindowObjectName(); }

    // State for the tests and the program's start (read only).
    bool IsLogin() const { return FIsLogin; }
    bool IsClosing() const { return BClose; }
    QString LogoPath() const { return FLogoPath; }
    TLoginFrm *LoginDialog() const;

    // Where later subsystems plug in.
    QWidget *WorkArea() const { return FWorkHost; }
    void SetFileManagementWindow(QWidget *window);
    void SetBatchWindow(QWidget *window, std::function<bool()> hasUnfinishedTasks);
    using HandoverReceiver = std::function<void(const QString &request)>;
    // The edit hand-over runs only while an edit-status window takes the requests.
    void SetEditHandoverReceiver(HandoverReceiver receiver) { FEditReceiver = std::move(receiver); }
    // Whether this window was visible when the last edit was handed over, before the hand-over
    // showed it: a client that only runs for that edit ends after it.
    bool VisibleBeforeEditHandover() const { return FVisibleBeforeEdit; }
    void SetBatchHandoverReceiver(HandoverReceiver receiver) { FBatchReceiver = std::move(receiver); }
    TWebModule &WebModule() { return *PWebModule; }
    // A web command handed over by a second start (or a window of this client): queued in
    // arrival order, run at once while a user is logged in, else after the login.
    void HandOverCommand(const TWebCmd &cmd);
    // Queues what a start left in the command file (read once, at the start of the program).
    void TakeCommandFile();
    // The tray icon's tip: the product, and the commands waiting for a login.
    QString TrayToolTip() const;
    TPreViewHint *PreviewHint() const { return FPreviewHint.get(); }

    // The title bar's text (for tests and screenshots).
    QString UserText() const;
    int TickCount() const { return FTicks; }
    TMessageNoticeFrm *Notice() const;
    QMenu *ToolsMenu() const { return pmTools; }
    QMenu *TrayMenu() const { return PopupMenu2; }
    QAction *ShowAction() const { return miShowFrm; }
    QAction *LogoutAction() const { return miLogout; }
    QAction *CloseAction() const { return miCloseFrm; }
    QAction *ToolsLogoutAction() const { return tnLogout; }
    // The dialog the window shows now (login, QR login, settings), if any.
    QDialog *OpenDialog() const { return FDialog.data(); }

    // Work that quitting or logging out would cut short (running transfers, open edits): each
    // probe names what runs, or gives nothing while idle. Both ask the user first when any runs.
    using WorkProbe = std::function<QStringList()>;
    void AddWorkProbe(WorkProbe probe) { FWorkProbes.push_back(std::move(probe)); }
    QStringList RunningWork() const;
    // Ends the program unless work runs (which it would cut short); then the client stays.
    void QuitUnlessBusy();

    // How long a login waits for each answer of the server.
    int LoginReadTimeoutMs = 20000;

    // The automatic login at start runs in the background; the login dialog follows when it fails.
    void StartupLogin();
    // Shows the login dialog (modal) and returns at once; then(ok) follows when it closes.
    void RunLoginDialog(std::function<void(bool)> then);
    // Starts the login with the dialog's fields; the dialog hears the end.
    void OnLogin();
    void TimerMsgTimer();
    void imgHomeClick();
    void imgUploadClick();
    void imgFilesClick();
    void imgConfigClick();
    void imgExitClick();
    // Back to the login dialog: the identity is forgotten and automatic login is off.
    void LogoutClick();
    void imgMinClick();
    void imgNormalClick();
    void imgCloseClick();
    void tnLoginClick();
    void tnServerUrlClick();
    void tnWorkClick();
    void N2Click();
    void RestoreWindow();
    // Maximise, or back to the normal geometry (the maximise button and a title double-click).
    void ToggleMaximized();
    // The geometry the window takes when it is restored.
    QRect NormalGeometry() const { return FNormalGeometry; }
    // Nothing of the tool strip or the title bar overlaps at this size.
    static QSize MinimumWindowSize();

Q_SIGNALS:
    // The server has messages and their notice is shown; hidden: the window was not on screen.
    void ServerMessageShown(bool hidden);

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void buildWindow();
    void setTexts();
    void showLogo();
    void StartupLoginEnded(bool ok);
    void loggedIn();
    void loggedOut();
    // Runs the next queued web command once a user is logged in.
    void runWebCommand();
    void updateTrayToolTip();
    void showUserInfo();
    void serverReachability(bool reached, const QString &server);
    void probeServer();
    // then runs once the user agrees to cut running work short (at once when nothing runs).
    void confirmStop(bool quitting, std::function<void()> then);
    void logout();
    // Shows a dialog of this window without waiting for it; the window frees it when it closes.
    void showDialog(QDialog *dialog, std::function<void(QDialog *)> closed = {});
    void updateLoginActions();
    void fetchUserSettings();
    void messageCheck();
    void showNotice();
    void clipboardHandovers();
    void dropPendingHandovers();
    void hideToTray();
    void UmRun();
    void UMQRLogin();
    void UmSetMsgType(qint64 choice);
    Qt::Edges edgesAt(const QPoint &globalPos) const;
    // The rectangle moved and cut to lie on its screen's free area (the normal size, centred,
    // when it is invalid or covers the whole screen).
    QRect onScreen(const QRect &wanted) const;
    void noteGeometry();
    void beginStateChange();
    void stateSettled();

    TClientConfigX &FConfig;
    ShellServices &FServices;
    QString WLS_Welcome;
    QString WLS_Hint;
    QString WLS_PleaseLogin;
    bool BClose = false;
    bool FIsLogin = false;
    bool FLoginOver = false;
    QString FClientPath;
    QString FServerIp;
    int FServerPort = 0;
    bool FServerSSL = false;
    QString FLogoPath;
    MessageSchedule FSchedule;
    bool FLastMagFrmSt = false;
    bool FLastBatchFrmSt = false;
    THS_Language FHS_Language;
    QPointer<QWidget> PFileMagFrm;
    QPointer<QWidget> PBatchFrm;
    QPointer<TLoginFrm> FLoginFrm;
    QPointer<QDialog> FDialog;
    std::vector<WorkProbe> FWorkProbes;
    std::unique_ptr<TPreViewHint> FPreviewHint;
    std::unique_ptr<TWebModule> PWebModule;
    std::unique_ptr<THintFrm2> FHint;
    std::function<bool()> FBatchUnfinished;
    HandoverReceiver FEditReceiver;
    bool FVisibleBeforeEdit = true;
    HandoverReceiver FBatchReceiver;

    QWidget *Panel2 = nullptr;
    QLabel *imgLog = nullptr;
    QWidget *plWork = nullptr;
    QWidget *plUserInfo = nullptr;
    QLabel *lbUserInfo = nullptr;
    QWidget *FWorkHost = nullptr;
    QList<QWidget *> FStripButtons;
    QMenu *PopupMenu2 = nullptr;
    QAction *miShowFrm = nullptr;
    QAction *miLogout = nullptr;
    QAction *miCloseFrm = nullptr;
    QMenu *pmTools = nullptr;
    QAction *tnLogin = nullptr;
    QAction *tnLogout = nullptr;
    QAction *tnServerUrl = nullptr;
    QAction *tnWork = nullptr;
    QAction *N2 = nullptr;
    QSystemTrayIcon *FTray = nullptr;
    QTimer *TimerMsg = nullptr;
    QPointer<TMessageNoticeFrm> FNotice;

    int FTicks = 0;
    QString FLostServer; // "HOST:PORT" while the server cannot be reached
    QTimer *FReconnect = nullptr;
    bool FProbing = false;
    bool FBusy = false;     // a login runs: the timer duties wait
    bool FChecking = false; // a message check is on its way
    bool FFirstShow = true;
    QRect FNormalGeometry;       // the last geometry in the normal state
    bool FStateChanging = false; // maximising or restoring: the window system is not done yet
    QTimer *FSettle = nullptr;   // runs out once its events have stopped
};

} // namespace ov
