#pragma once
// Binding a local folder to a server folder (command 16), or, for folder 0, setting the work
// root.
#include "foundation/Helper.h"
#include "platform/CancelToken.h"

#include <QDialog>
#include <QFutureWatcher>
#include <cstdint>
#include <memory>

class QLineEdit;
class QPushButton;

namespace ov {

class ShellPrompts;

class TSetCheckOutPathFrm : public QDialog {
    Q_OBJECT
public:
    TSetCheckOutPathFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TSetCheckOutPathFrm() override;

    // The box shows FileRoot for folder 0 (or less), else the folder's local folder: its binding,
    // else FileRoot and the server path (asked on a worker, shown when it comes).
    void Init(const QString &FileRoot, const QString &IniFilePath, std::int64_t FolderId);
    // "Confirm": a missing folder is made when the user agrees; then the binding (or the work
    // root) is stored and the dialog closes.
    void Confirm();

    QString FPath;
    QLineEdit *Edit1;
    QPushButton *btSelect;
    QPushButton *btConfirm;
    QPushButton *btCancel;

private:
    // Stores the binding (or the work root) and closes.
    void StorePath();

    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
    QString FIniFilePath;
    QString FFileRoot;
    std::int64_t FFolderId = 0;
    bool FEdited = false;
    // Ends the folder's lookup when the dialog goes.
    std::shared_ptr<CancelToken> FCancel = CancelToken::Create();
    QFutureWatcher<QString> FPathWatcher;
};

} // namespace ov
