/*
 * Table model of the file list, where each row is a FileListItem with a check flag kept alongside
 * it. The name column shows the caption, icon and check box, and the other columns show the item's
 * detail strings. Every method that changes rows keeps m_items and m_checked the same length.
 * sortBy reorders both together and moves persistent indexes so that selections follow their rows.
 */
#include "files/FileListModel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <numeric>

namespace ov {

FileListModel::FileListModel(QObject *parent) : QAbstractTableModel(parent) {}

void FileListModel::setHeaders(const QStringList &headers)
{
    m_headers = headers;
    // The new headers are announced for every column at once.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void FileListModel::setIcons(const QIcon &folder, const QIcon &file)
{
    // No change signal is sent; the icons appear when the view next asks for data.
    m_folderIcon = folder;
    m_fileIcon = file;
}

void FileListModel::setItems(const QList<FileListItem> &items)
{
    beginResetModel();
    m_items = items;
    // After a reset every row starts unchecked.
    m_checked = QList<bool>(items.size(), false);
    endResetModel();
}

void FileListModel::setChecked(int row, bool checked)
{
    // An out-of-range or unchanged row is ignored, so no redundant signal is sent.
    if (row < 0 || row >= m_checked.size() || m_checked[row] == checked)
        return;
    m_checked[row] = checked;
    const QModelIndex i = index(row, NameColumn);
    Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
}

void FileListModel::setAllChecked(bool checked)
{
    // With no rows, index(0, NameColumn) would be invalid, so an empty list returns before
    // signalling.
    if (m_checked.isEmpty())
        return;
    m_checked.fill(checked);
    Q_EMIT dataChanged(index(0, NameColumn), index(int(m_checked.size()) - 1, NameColumn), {Qt::CheckStateRole});
}

void FileListModel::removeItemAt(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    m_checked.removeAt(row);
    endRemoveRows();
}

void FileListModel::appendItem(const FileListItem &item)
{
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(item);
    m_checked.append(false);
    endInsertRows();
}

QString FileListModel::text(const FileListItem &item, int column) const
{
    // Column c reads details[c - 1]; for example column 2 reads details[1]. A missing detail gives
    // an empty string.
    return column == NameColumn ? item.caption : item.details.value(column - 1);
}

void FileListModel::sortBy(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    QList<int> rows(m_items.size());
    std::iota(rows.begin(), rows.end(), 0);
    // The size column compares numbers, so "9" sorts before "10" where text order would put "10"
    // first. Text that is not a number counts as 0.
    auto less = [&](int a, int b) {
        if (column == SizeColumn) {
            const qlonglong x = text(m_items[a], column).toLongLong(), y = text(m_items[b], column).toLongLong();
            return x < y;
        }
        return QString::compare(text(m_items[a], column), text(m_items[b], column), Qt::CaseSensitive) < 0;
    };
    // The stable sort keeps rows with equal keys in their current order. Descending order swaps
    // the arguments rather than reversing, so equal rows keep that order too.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](int a, int b) { return order == Qt::AscendingOrder ? less(a, b) : less(b, a); });
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<FileListItem> items;
    QList<bool> checked;
    for (int r : rows) {
        items.append(m_items[r]);
        checked.append(m_checked[r]);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex &i : before)
        after.append(index(int(rows.indexOf(i.row())), i.column()));
    m_items = items;
    m_checked = checked;
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int FileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives no data rather than reading outside the list.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const FileListItem &item = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return text(item, index.column());
    case Qt::CheckStateRole:
        if (index.column() == NameColumn)
            return m_checked[index.row()] ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        // Text in the CheckOutColumn is drawn in red.
        if (index.column() == CheckOutColumn)
            return QBrush(QColor(Qt::red));
        return {};
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return item.isFolder() ? m_folderIcon : m_fileIcon;
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool FileListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the name column's check state is editable. A partially checked value counts as
    // unchecked.
    if (!index.isValid() || index.column() != NameColumn || role != Qt::CheckStateRole)
        return false;
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == NameColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headers.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace ov
