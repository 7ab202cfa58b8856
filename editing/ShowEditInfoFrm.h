#pragma once
// The monitor of documents edited in their local application: a hand-over (file key and name)
// downloads the file into the work folder and opens it in its application; every two seconds
// the documents whose application has let them go are uploaded as new versions (or, unchanged,
// given up), each with its notice.
#include "editing/LocalEdit.h"
#include "foundation/Helper.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace ov {

class FileInUse;
class WindowList;

class TShowEditInfoFrm : public QWidget {
    Q_OBJECT
public:
    explicit TShowEditInfoFrm(THS_Language language, QWidget *parent = nullptr);
    ~TShowEditInfoFrm() override;

    // The seams of the watch (the system's by default; tests give fakes).
    std::unique_ptr<WindowList> Windows;
    std::unique_ptr<FileInUse> InUse;
    // Starts the application for a downloaded document; by default the desktop's application
    // for its type. Programs, scripts and launchers are refused before it is asked.
    std::function<bool(const QString &path)> OpenWithApplication;
    // How long after a hand-over the watch leaves the application alone to open the document.
    int QuietMs = 5000;
    QString FIniFilePath;

    // Starts editing the hand-over text ("[Key]", "[FileName]", optional "[VersionId]").
    void EditFile(const QString &handover);
    void SetMainfrmVisible(bool visible) { FMainfrmVisible = visible; }
    int WatchedCount() const { return int(FileList.size()); }

    QPlainTextEdit *Memo1;
    QLabel *lbFileName;
    QLabel *lbH0, *lbH1, *lbH2;
    QTimer *Timer1;

Q_SIGNALS:
    // The notice of an ended edit (success: uploaded).
    void Notice(const QString &text, bool success);
    // A successful upload when the main window was hidden at the hand-over: the program may end.
    void QuitRequested();

private:
    void tick();
    void log(const QString &line);
    TLocalEdit edit() const;

    THS_Language FLanguage;
    QList<TEditedFileInfo> FileList;
    QDateTime FLastTm;
    bool FMainfrmVisible = true;
    QStringList FPending;
    std::function<void()> FFetchDone;
    QFutureWatcher<void> FFetch;
    QFutureWatcher<void> FFinish;
};

} // namespace ov
