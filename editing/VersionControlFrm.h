#pragma once
// The check-out dialog, and the runner of undo and bulk check-in over a list of files. The runs
// go on a worker; each file's line goes to the status monitor, or to the window that asked for
// the run (the comparison window). The dialog closes itself when its run is over.
#include "editing/VersionControl.h"
#include "foundation/Helper.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ov {

class ShellPrompts;
class THintFrmXe;

class TVersionControlFrm : public QDialog {
    Q_OBJECT
public:
    TVersionControlFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TVersionControlFrm() override;

    // The monitor the lines go to (set by the creator).
    THintFrmXe *PHintFrm = nullptr;
    // Open a checked-out file or folder (the creator's safe opener); unset: nothing is opened.
    std::function<bool(const QString &)> OpenFile;
    std::function<bool(const QString &)> OpenFolder;
    // Where the records live (default: the data folder).
    QString FIniFilePath;

    // The files (keys as decimal texts and names, same order); the target folder is asked for
    // the first file's server folder and shown when the answer comes.
    void Init(const QStringList &KeysStr, const QStringList &NamesStr);
    // Lines go to receiver instead of the monitor; refresh is called at the end of the run.
    void SetHandle(std::function<void(const QString &name, const QString &text)> receiver,
                   std::function<void()> refresh);
    // The target folder of this check-out. Only "save as default" keeps a folder for later
    // check-outs: a folder handed over here (the comparison's) would send every later check-out
    // of other folders into it.
    void SetCheckoutPath(const QString &Path);
    // Undo and bulk check-in run at once, without the dialog; the window closes at the end.
    void CancelCheckout();
    void BathCheckin();
    // From the start of a run until its end has been handled.
    bool Running() const { return FStarted && !FOver; }

    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QLineEdit *Edit1;
    QCheckBox *CheckBox1;
    QCheckBox *chbSaveAsDefault;
    QPushButton *btSelect;
    QPushButton *btOk;
    QPushButton *btCancel;

Q_SIGNALS:
    // The run is over; succeeded: at least one file went through.
    void runFinished(bool succeeded);

private:
    void btOkClick();
    void btSelectClick();
    // Kept as the configuration's default check-out folder.
    void SaveAsDefault(const QString &Path);
    void line(const QString &name, const QString &text);
    void startRun(std::function<QList<VersionResult>(TVersionControl &)> run);
    void runOver(const QList<VersionResult> &results);
    QList<VersionFile> files() const;
    TCheckoutRecords records() const;

    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
    QStringList FKeysStr;
    QStringList FNamesStr;
    QString FFileRoot;
    QString FLastCheckoutPath;
    bool FPathChosen = false;
    bool FStarted = false;
    bool FOver = false;
    std::function<void(const QString &, const QString &)> FOtherForm;
    std::function<void()> FRefresh;
    std::shared_ptr<CancelToken> FCancel = CancelToken::Create();
    QFutureWatcher<QList<VersionResult>> FWatcher;
    QFutureWatcher<QString> FPathWatcher;
};

} // namespace ov
