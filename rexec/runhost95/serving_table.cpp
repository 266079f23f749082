#include "rexec/runhost95/serving_table.h"

#include <QHeaderView>
#include <QScrollBar>

namespace rexec::runhost95 {

ServingTableModel::ServingTableModel(ServingHistory& history, QObject* parent)
    : QAbstractTableModel(parent), history_(history) {
  history_.SetListener(this);
}

ServingTableModel::~ServingTableModel() {
  history_.SetListener(nullptr);
}

int ServingTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(history_.size());
}

int ServingTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kServingColumns;
}

QVariant ServingTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kServingColumns) return {};
  // The whole text as the tip too: a long command or cause is cut by its column.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  return QString::fromStdString(
      history_.Cell(static_cast<size_t>(index.row()), static_cast<ServingColumn>(index.column())));
}

QVariant ServingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= kServingColumns) return {};
  return QString::fromLatin1(ServingColumnTitle(static_cast<ServingColumn>(section)));
}

void ServingTableModel::WillDropOldest() {
  beginRemoveRows({}, 0, 0);
}

void ServingTableModel::DroppedOldest() {
  endRemoveRows();
}

void ServingTableModel::WillAppend(size_t row) {
  beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
}

void ServingTableModel::Appended() {
  endInsertRows();
}

void ServingTableModel::Changed(size_t row) {
  const int r = static_cast<int>(row);
  emit dataChanged(index(r, 0), index(r, kServingColumns - 1));
}

ServingTable::ServingTable(ServingTableModel* model, QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("servingsTable"));
  setModel(model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The command takes what the others leave; each cell's whole text is its tip.
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setSectionResizeMode(int(ServingColumn::kCommand), QHeaderView::Stretch);
  const QFontMetrics metrics(font());
  setColumnWidth(int(ServingColumn::kTime),
                 metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00  ")));
  setColumnWidth(int(ServingColumn::kPeer),
                 metrics.horizontalAdvance(QStringLiteral("000.000.000.000:00000  ")));
  setColumnWidth(int(ServingColumn::kToken), metrics.horizontalAdvance(QStringLiteral("DDDDDDDD  ")));
  setColumnWidth(int(ServingColumn::kEnd),
                 metrics.horizontalAdvance(QStringLiteral("failed: no live process of this")));
  // Whether the view was at its newest row is decided before the row comes, when the scroll bar
  // still says where the user left it.
  connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
    const QScrollBar* bar = verticalScrollBar();
    following_ = bar->value() >= bar->maximum();
  });
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
    if (following_) scrollToBottom();
  });
}

}  // namespace rexec::runhost95
