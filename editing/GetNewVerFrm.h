#pragma once
// The newer-versions window (command 17): where the files go and whether sub-folders count;
// the run goes on a worker, its lines to the status monitor, and a newer local file is replaced
// only as the question window says (once, all of this run, or not).
#include "editing/GetNewVersions.h"
#include "foundation/Helper.h"

#include <QDialog>
#include <QFutureWatcher>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ov {

class ShellPrompts;
class THintFrmXe;

// The question: replace this newer local file?
class TGetNewVerHintFrm : public QDialog {
    Q_OBJECT
public:
    TGetNewVerHintFrm(THS_Language language, const QString &path, QWidget *parent = nullptr);
    // "ok", "all" or "cancel" (also when closed otherwise).
    QString FReplaceType = QStringLiteral("cancel");
    QLabel *FileNameLabel;
    QPushButton *btOk;
    QPushButton *btAll;
    QPushButton *btBoth;
    QPushButton *btCancel;
};

class TGetNewVerFrm : public QDialog {
    Q_OBJECT
public:
    TGetNewVerFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TGetNewVerFrm() override;

    THintFrmXe *PHintFrm = nullptr;
    QString FIniFilePath;

    // The target folder is the bound one (else the work root), shown when the server answers.
    void Init(int OwnerId, std::int64_t FolderId);
    void Confirm();
    // From the start of the run until its end has been handled.
    bool Running() const { return FStarted && !FOver; }

    QLineEdit *Edit1;
    QCheckBox *CheckBox1;
    QPushButton *btPathSelect;
    QPushButton *btConfirm;
    QPushButton *btCancel;

Q_SIGNALS:
    void runFinished();

private:
    // Fetches the newer versions into path (an existing folder).
    void StartRun(const QString &path);
    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
    int FOwnerId = 0;
    std::int64_t FFolderId = 0;
    bool FEdited = false;
    bool FStarted = false;
    bool FOver = false;
    std::shared_ptr<CancelToken> FCancel = CancelToken::Create();
    QFutureWatcher<QString> FInit;
    QFutureWatcher<void> FRun;
};

} // namespace ov
