#pragma once
// The task editor: every new or changed batch task passes through it. The checks are the
// core's (BatchTasks::CheckTask); the editor gathers the choices and asks the user.
#include "batch/BatchTasks.h"
#include "batch/BatchTranConfig.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace ov {

class TCustomBathFileDeal;
class TSelectFileView;

class TTaskAddFrm : public QDialog {
    Q_OBJECT
public:
    // The file property page: shows url with the current property text and calls done with the
    // text the user confirmed, or with nothing when cancelled.
    using PropertyEditor = std::function<void(QWidget *parent, const QString &url, const QString &current,
                                              std::function<void(std::optional<QString>)> done)>;
    // Set once by the program where a property page exists; without one the editor offers none.
    static void SetPropertyEditor(PropertyEditor editor);

    TTaskAddFrm(ShellServices &services, QWidget *parent = nullptr);
    ~TTaskAddFrm() override;

    void SetTaskInfo(const TBatchTransport &task);
    // The accepted record (Id -1 while nothing is accepted).
    TBatchTransport TaskInfo() const { return FNewTaskInfo; }
    bool IsCompleted() const { return FIsCompleted; }
    // The task's index is being used by its running worker: the file selection is not offered.
    void SetIndexInUse(bool inUse);

    // Whether the editor can be used (someone is logged in); otherwise it has said so and closes.
    bool LoginChecked() const { return FLoginOk; }

    // Checks the entries and builds the record; false (with the error shown) at the first failure.
    // False when the task cannot be accepted (the window says why). A missing local folder is
    // asked about: retry runs once the user has agreed and the folder is made.
    bool Validate(TBatchTransport &out, std::function<void()> retry = {});

    QLabel *lbKind;
    QLabel *lbSource;
    QLabel *lbDest;
    QLineEdit *edtSource;
    QLineEdit *edtDest;
    QPushButton *btnSource;
    QPushButton *btnDest;
    QPushButton *btnSelectFiles;
    QLabel *lbFileCount;
    QCheckBox *cbDate;
    QDateTimeEdit *dtpStart;
    QDateTimeEdit *dtpEnd;
    QCheckBox *cbSize;
    QLineEdit *edtMinSize;
    QLineEdit *edtMaxSize;
    QLineEdit *edtTypes;
    QPushButton *btnTypes;
    QRadioButton *rbOnce;
    QRadioButton *rbCycle;
    QComboBox *cbCycle;
    QTimeEdit *tpStart;
    QCheckBox *cbSubFolder;
    QCheckBox *cbKeepNew;
    QCheckBox *cbIncludeRoot;
    QLabel *lbSC;
    QComboBox *cbSC;
    QCheckBox *cbPrt;
    QPushButton *btnPrt;
    QLabel *lbRemark;
    QLineEdit *edtRemark;
    QPushButton *btnSave;
    QPushButton *btnCancel;

    // The file selection dialog while it is open (tests).
    TSelectFileView *FileSelection() const;

Q_SIGNALS:
    // The file selection has its list (or its error was shown).
    void filesListed();

protected:
    bool event(QEvent *e) override;
    void reject() override;

private:
    void buildWindow();
    void loadTexts();
    void chooseSource();
    void chooseDest();
    void chooseOwner(bool forSource);
    void ownerChosen(std::int32_t owner);
    void chooseTypes();
    void editProperties(bool fromCheck);
    void selectFiles();
    void save();
    void cancel();
    QString workRootOrDefault() const;
    void showError(const QString &text);

    ShellServices &FServices;
    THS_Language FHS_Language;
    TBatchTransport FOldTaskInfo;
    TBatchTransport FNewTaskInfo;
    int Fid = -1;
    bool FIsCompleted = false;
    bool FLoginOk = true;
    bool FIndexInUse = false;
    bool FIndexBuilt = false;
    QString FPrtParams;
    QString FVersionRemark;
    QString FWorkRoot;
    QString FUserIdStr;
    QString FUserName;
    QString FServerIp;
    int FServerPort = 0;
    int FUserId = 0;
    bool FOwnerForSource = false;
    std::shared_ptr<TCustomBathFileDeal> PBathCenter;
    QPointer<TSelectFileView> FSelectView;

    QString WLS_Hint, WLS_LoginFirst, WLS_NewFolder, WLS_SelFolder, WLS_ToFileManage, WLS_VersionRemark, WLS_SC_NO,
        WLS_ModifyPrt, WLS_Total, WLS_Building;
};

} // namespace ov
