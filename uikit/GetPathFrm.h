#pragma once
// Picking a local folder from a tree; the caller reads FPath (empty: cancelled) and frees it.
#include "foundation/Helper.h"

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace ov {

class TGetPathFrm : public QDialog {
    Q_OBJECT
public:
    explicit TGetPathFrm(QWidget *parent = nullptr);

    QString FPath;
    bool FAllowNetDisk = true;

    void LanguageInit(THS_Language language);
    void SetSelectedPath(const QString &Value);
    // Whether a folder may be chosen: an absolute path inside a mounted file system.
    static bool IsUsableLocation(const QString &path, bool allowNetDisk);

    QLineEdit *edtSelectedPath;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;
    QTreeView *tree;

private:
    void folderSelected();

    QLabel *Label1;
    QFileSystemModel *model;
};

} // namespace ov
