#pragma once
// The QtTest objects of the batch window and the task editor.
#include <QObject>

class BatchWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void uploadThroughTheEditorRunsToCompletion();
    void logMemoFollowsTheSelectedWorker();
    void pauseRestartAndDeleteMoveTasksBetweenLists();
    void clipboardTaskHandOver();
    void downloadThroughTheEditor();
    void wholeOwnerDownloadThroughTheEditor();
    void mainWindowButtonAndHandOver();
    void chineseTexts();
    void serverChoosers();
    void editorChecksAndFileSelection();
    void fileTypeChooser();
};
