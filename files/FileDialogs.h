#pragma once
// The small dialogs of the file management window: the folder name, the file summary and the
// record of a deletion. None of them waits in a loop of its own: callers open them and hear the
// result through finished().
#include "files/FileMag.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace ov {

class TSetFoldrNameFrm : public QDialog {
    Q_OBJECT
public:
    TSetFoldrNameFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    QString FolderName() const;

    QLineEdit *edtName = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    void btnOKClick();

    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
};

class TFrmSummary : public QDialog {
    Q_OBJECT
public:
    TFrmSummary(THS_Language language, QWidget *parent = nullptr);

    QPlainTextEdit *Memo = nullptr;
    QPushButton *btnModify = nullptr;
    QPushButton *btnClose = nullptr;
};

// Deletes the selection on a worker and lists each verdict; frees itself when closed.
class TFileDelFrm : public QDialog {
    Q_OBJECT
public:
    TFileDelFrm(THS_Language language, QWidget *parent = nullptr);

    void Init(const QList<TSelectedInfo> &selection, int ownerId);
    // done hears, on the window's thread, the list positions of the items that went, last first.
    void DeleteFiles(std::function<void(const QList<int> &removed)> done);
    bool IsRunning() const { return m_running; }

    QPlainTextEdit *Memo = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    // Closed while deleting, it only hides: the caller still hears the end.
    void closeEvent(QCloseEvent *e) override;

private:
    THS_Language FHS_Language;
    bool m_closeWhenDone = false;
    QList<TSelectedInfo> FSelectedInfo;
    int FOwnerId = 0;
    bool m_running = false;
};

} // namespace ov
