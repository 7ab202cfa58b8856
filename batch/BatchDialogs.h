#pragma once
// The small dialogs of the task editor: file types, a server folder, and the file lists (the
// files of a task's index to choose from, the files of a server folder to pick one).
#include "batch/BatchTranConfig.h"
#include "foundation/Helper.h"
#include "foundation/TidyFile.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ov {

// The icon of a file type by its extension (one of 26 pictures, "NONE" for the rest).
QIcon FileTypeIcon(const QString &extension);
// The name of that picture: "IDR_IC_" + suffix.
QString FileTypeIconName(const QString &extension);

// The file types a task takes.
class TSetFileTypeFrm : public QDialog {
    Q_OBJECT
public:
    TSetFileTypeFrm(THS_Language language, QWidget *parent = nullptr);

    void SetFileTypes(const TFileTypeArray &types);
    // Empty for all types.
    TFileTypeArray GetFileTypes() const;

    QListWidget *lvTypes;
    QPushButton *btnOk;
    QPushButton *btnCancel;

    // The extensions offered after "all files", in their order.
    static QStringList Extensions();

private:
    void itemChanged(QListWidgetItem *item);
    bool FChanging = false;
};

// A folder of an owner on the server.
class TSelectFolderFrm : public QDialog {
    Q_OBJECT
public:
    TSelectFolderFrm(THS_Language language, ShellServices &services, QWidget *parent = nullptr);

    // Loads the owner's top folders; loaded() follows.
    void GetFrame(std::int32_t ownerId);
    std::int64_t FolderId() const { return FFolderId; }
    QString FolderName() const { return FFolderName; }
    bool IsForceFolder() const { return FIsForceFolder; }
    void SetIsForceFolder(bool v) { FIsForceFolder = v; }

    QTreeWidget *tvFolder;
    QLineEdit *edtName;
    QPushButton *btnNext;
    QPushButton *btnCancel;

Q_SIGNALS:
    // A level of folders has been shown, or its error reported.
    void loaded();

protected:
    void reject() override;

private:
    void loadChildren(QTreeWidgetItem *item);
    void nodeSelected(QTreeWidgetItem *item);
    void next();

    THS_Language FLanguage;
    ShellServices &FServices;
    std::int32_t FOwnerId = 0;
    std::int64_t FFolderId = -1;
    QString FFolderName;
    bool FIsForceFolder = false;
};

// A report list of files to check or pick, with "all", a search and sorting by column.
class TFileViewFrm : public QDialog {
    Q_OBJECT
public:
    enum Column { ColName, ColPath, ColSize, ColTime, ColStatus };

    TFileViewFrm(THS_Language language, bool checkable, QWidget *parent = nullptr);

    // An item for the file at path (split at its last separator into folder and name).
    QTreeWidgetItem *AddItem(const QString &path, std::int64_t size, DateTime modified, std::int64_t key,
                             const QString &status, bool checked);

    QTreeWidget *lvFiles;
    QLabel *lbInfo;
    QCheckBox *cbAll;
    QLineEdit *edtSearch;
    QPushButton *btnSearch;
    QPushButton *btnOk;
    QPushButton *btnClose;

    void Search();

protected:
    // Whether confirming may close the list.
    virtual bool Accept() = 0;
    THS_Language FLanguage;

private:
    void confirm();
    bool FCheckable;
    bool FSearched = false;
};

// The files of a task's index: those left unchecked are left out of the task.
class TSelectFileView : public TFileViewFrm {
    Q_OBJECT
public:
    TSelectFileView(THS_Language language, QWidget *parent = nullptr);

    // Callback for TFileIndex::ListFiles.
    void AddFiles(const TTidyFile &file);
    QList<std::int64_t> GetUnSelectedKeys() const;
    std::int64_t SelectKey() const { return FSelectKey; }

protected:
    bool Accept() override;

private:
    std::int64_t FSelectKey = 0;
};

// The files of one server folder, to pick one.
class TServerFolderFileView : public TFileViewFrm {
    Q_OBJECT
public:
    TServerFolderFileView(THS_Language language, ShellServices &services, QWidget *parent = nullptr);

    // Asks the server for the folder's files; loaded() follows.
    void LoadFile(std::int32_t ownerId, std::int64_t folderId);
    std::int64_t FileId() const { return FFileId; }
    QString FileName() const { return FFileName; }

Q_SIGNALS:
    void loaded();

protected:
    bool Accept() override;

private:
    ShellServices &FServices;
    std::int64_t FFileId = -1;
    QString FFileName;
};

} // namespace ov
