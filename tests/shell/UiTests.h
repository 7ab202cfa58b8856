/*
 * Declares the QtTest classes that UiMain passes to RunQtTests, one class per window or group of
 * windows. Each private slot is one test case, and QtTest runs the slots in the order they are
 * declared here. The classes hold no fields, so nothing is shared between test cases through them.
 */
#pragma once
// The QtTest objects of the shell's windows.
#include <QObject>

class LoginDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void portFollowsTls();
    void qrAvailability();
    void qrButtonNeedsServer();
    void startWithSystemFollowsTheBox();
    void qrWindow();
    void cancelWhileWaitingOnASilentServer();
    void connectionResults();
};

class SmallDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwordDialog();
    void serverAddressDialog();
    void workFolderDialog();
    void boxesNeverWait();
    void jobQuestionsOfferTheirAnswers();
    void messageNoticeLink();
};

class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handedOverIdentityNoticeAndSnooze();
    void automaticLoginWithoutDialog();
    void automaticLoginCancelled();
    void clipboardHandoverAndCommands();
    void closeHidesExitLogsOut();
    void repeatedSystemLoginWithKeychain();
    void loginThatCannotBeSavedFails();
    void logoutAndLoginAgain();
    void lostServerComesBack();
};

class SelectOwnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chooseFromTheOrganisation();
    void refusalIsShown();
};

// Each of its test cases builds its own window, so no state carries over from one case to the
// next.
class WindowStatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void maximiseRestoreAndDoubleClick();
    void nothingOverlapsAtTheMinimumSize();
    void workAreaShowsOneWindowAtATime();
    void qtTextsFollowTheLanguage();
};
