/*
 * Declares the QtTest classes whose private slots QtTest runs as test functions. A slot ending in
 * _data supplies the rows for the slot of the same name without that suffix. Q_OBJECT lets moc
 * list the slots, so a slot added here is run only once it is also defined.
 */
#pragma once
// The QtTest objects of the shell's core program.
#include <QObject>

class EntryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void languageInUrlWithTrailingSlash();
    void serverOption_data();
    void serverOption();
    void identityOption();
    void commandCodes_data();
    void commandCodes();
    void commandFile();
    void urlDecoding_data();
    void urlDecoding();
    void optionWalk();
    void serverChangeAsksFirst();
    void repeatedServerOptions_data();
    void repeatedServerOptions();
    void hostileIdentity();
    void malformedLinks_data();
    void malformedLinks();
};

class DispatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parameterErrors();
    void unknownCodes();
    void clipboardHandovers();
    void editRouting_data();
    void editRouting();
    void listsAndUnregisteredCodes();
    void queueAndHandOver();
    void windowsOnDestruction();
};

class RulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void snoozeArithmetic_data();
    void snoozeArithmetic();
    void messageSchedule();
    void clipboardRules_data();
    void clipboardRules();
    void clipboardFailureIsSilent();
    void userSettings();
    void handedOverIdentityAndHomePage();
    void loginDialogFields_data();
    void loginDialogFields();
    void loginValidation();
    void loginKeepsTheRefusalReason();
    void qrAnswer();
    void passwordRules_data();
    void passwordRules();
    void passwordRequest();
    void noticeRules();
};

// The test functions for the desktop entry, URL scheme, browser, autostart, launcher and instance
// channel seams, all run in the test's own XDG folders.
class SeamsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void desktopExecQuoting();
    void urlSchemeRegistration();
    void urlSchemeWithoutXdgMime();
    void browserMustBeInstalled();
    void autostart();
    void shortcut();
    void instanceChannel();
    // Supplies one row per state of the shared runtime folder for the test below it.
    void instanceFolderMustBePrivate_data();
    void instanceFolderMustBePrivate();
};
