/*
 * Dialog that shows only folders, from "/" down, in a tree. Choosing a folder copies its path into
 * the edit and enables OK only when IsUsableLocation accepts it. OK takes FPath from the edit and
 * accepts; Cancel clears FPath and rejects. LanguageInit replaces the texts and moves the edit
 * from the row of kTexts picked for the language.
 */
#include "uikit/GetPathFrm.h"

#include "uikit/UiKit.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *label;
    const char *ok;
    const char *cancel;
};

// TextColumn(language) picks the row; both rows keep the same four fields in the same order.
constexpr Texts kTexts[2] = {
    {"文件夹选择", "选择文件夹：", "确定", "取消"},
    {"Select folder", "Select folder:", "Ok", "Cancel"},
};

bool isNetworkFileSystem(const QByteArray &type)
{
    // Compares the exact type name that QStorageInfo reports; any type not in this list counts as
    // local.
    static const QList<QByteArray> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p"};
    return network.contains(type);
}

} // namespace

TGetPathFrm::TGetPathFrm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("路径选择"));
    setFixedSize(447, 401);
    Label1 = new QLabel(this);
    Label1->setGeometry(16, 12, 90, 22);
    edtSelectedPath = new QLineEdit(this);
    edtSelectedPath->setGeometry(106, 12, 319, 22);

    model = new QFileSystemModel(this);
    // Folders only, without "." and "..".
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath(QStringLiteral("/"));
    tree = new QTreeView(this);
    tree->setGeometry(16, 42, 409, 316);
    tree->setModel(model);
    tree->setHeaderHidden(true);
    // Only column 0, the name, stays visible.
    for (int c = 1; c < model->columnCount(); ++c)
        tree->hideColumn(c);
    // The selection model exists only once the model is set, so this connect must follow setModel.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &TGetPathFrm::folderSelected);

    BitBtn1 = new QPushButton(this);
    BitBtn1->setGeometry(254, 366, 80, 26);
    // OK stays off until a usable folder is chosen in the tree.
    BitBtn1->setEnabled(false);
    BitBtn2 = new QPushButton(this);
    BitBtn2->setGeometry(345, 366, 80, 26);
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // FPath comes from the edit, not from the tree, so text typed into the edit is what gets
        // returned.
        FPath = edtSelectedPath->text();
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        FPath.clear();
        reject();
    });
    // Sets the Chinese texts, which replace the title set above.
    LanguageInit(HSL_CN);
}

void TGetPathFrm::LanguageInit(THS_Language language)
{
    const Texts &t = kTexts[TextColumn(language)];
    setFont(WindowFont(language));
    setWindowTitle(QString::fromUtf8(t.caption));
    Label1->setText(QString::fromUtf8(t.label));
    BitBtn1->setText(QString::fromUtf8(t.ok));
    BitBtn2->setText(QString::fromUtf8(t.cancel));
    // The English label is shorter: the edit moves 5 pixels right and narrows by 5.
    edtSelectedPath->setGeometry(IsChinese(language) ? 106 : 111, 12, IsChinese(language) ? 319 : 314, 22);
}

void TGetPathFrm::SetSelectedPath(const QString &Value)
{
    // The edit always shows Value, but FPath and the tree follow only when Value is an existing
    // folder; changing the current tree index calls folderSelected, which rewrites the edit and
    // sets OK.
    edtSelectedPath->setText(Value);
    if (!QFileInfo(Value).isDir())
        return;
    FPath = Value;
    const QModelIndex index = model->index(Value);
    if (index.isValid()) {
        tree->setCurrentIndex(index);
        tree->scrollTo(index);
    }
}

bool TGetPathFrm::IsUsableLocation(const QString &path, bool allowNetDisk)
{
    // Relative paths are refused first, so QStorageInfo never resolves them against the current
    // folder.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return false;
    // E.g. a folder on an "nfs4" mount with allowNetDisk false gives false.
    return allowNetDisk || !isNetworkFileSystem(storage.fileSystemType());
}

void TGetPathFrm::folderSelected()
{
    const QString path = model->filePath(tree->currentIndex());
    edtSelectedPath->setText(path);
    edtSelectedPath->setToolTip(path);
    BitBtn1->setEnabled(IsUsableLocation(path, FAllowNetDisk));
}

} // namespace ov
