// The unit list dock.
#include "zn/zncon/unit_list_dock.h"

#include <QHeaderView>
#include <QTableWidget>

#include "zn/core/command_ids.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_summary.h"

using namespace zn::core;

namespace zn::zncon {

namespace {

enum Column { kName, kId, kHost, kState, kTime, kToken, kColumns };

// A cell that sorts by the number it was given (the ID, the seconds in state), else by its text.
class SortedItem : public QTableWidgetItem {
 public:
  SortedItem(const QString& text, qlonglong key) : QTableWidgetItem(text), key_(key) {}
  bool operator<(const QTableWidgetItem& other) const override {
    const auto* sorted = dynamic_cast<const SortedItem*>(&other);
    if (key_ >= 0 && sorted != nullptr && sorted->key_ >= 0) return key_ < sorted->key_;
    return QTableWidgetItem::operator<(other);
  }

 private:
  qlonglong key_;
};

QTableWidgetItem* Cell(const QString& text, qlonglong sort_key = -1) {
  auto* item = new SortedItem(text, sort_key);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (sort_key >= 0) item->setData(Qt::UserRole, sort_key);
  return item;
}

}  // namespace

UnitListDock::UnitListDock(Console& console, std::function<int(int)> dispatch, QWidget* parent)
    : QDockWidget(QStringLiteral("Units"), parent), console_(console), dispatch_(std::move(dispatch)) {
  setObjectName(QStringLiteral("UnitList"));
  table_ = new QTableWidget(0, kColumns, this);
  table_->setHorizontalHeaderLabels({"Name", "ID", "Host", "State", "Time in state", "Token"});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSortingEnabled(true);
  setWidget(table_);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    if (refreshing_) return;
    const QList<QTableWidgetItem*> chosen = table_->selectedItems();
    if (!chosen.isEmpty()) OnRowChosen(chosen.first()->row());
  });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    OnRowChosen(row);
    if (console_.HasSelection()) dispatch_(IDM_U_VIEW);
  });
  clock_.start();
  tick_.setInterval(500);
  // Also while hidden: the time in state counts from the first look, not from the list's showing.
  connect(&tick_, &QTimer::timeout, this, &UnitListDock::Refresh);
  tick_.start();
  Refresh();
}

void UnitListDock::OnRowChosen(int row) {
  const QTableWidgetItem* id_item = table_->item(row, kId);
  if (id_item == nullptr) return;
  const int id = id_item->data(Qt::UserRole).toInt();
  for (int i = 0; i < console_.project.count; ++i) {
    if (console_.project.units[i].unit_id == id) {
      MapSelectUnit(console_, i);
      return;
    }
  }
}

void UnitListDock::Refresh() {
  refreshing_ = true;
  const qint64 now = clock_.elapsed();
  const std::vector<UnitListRow> rows = UnitListRows(console_.project);
  const int sort_column = table_->horizontalHeader()->sortIndicatorSection();
  const Qt::SortOrder order = table_->horizontalHeader()->sortIndicatorOrder();
  table_->setSortingEnabled(false);
  table_->setRowCount(static_cast<int>(rows.size()));
  int selected_row = -1;
  std::map<int, std::pair<int, qint64>> seen;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const UnitListRow& row = rows[static_cast<size_t>(r)];
    const int state = console_.project.units[r].state;
    auto it = seen_.find(row.id);
    const qint64 since = it != seen_.end() && it->second.first == state ? it->second.second : now;
    seen[row.id] = {state, since};
    const qint64 seconds = (now - since) / 1000;
    table_->setItem(r, kName, Cell(QString::fromStdString(row.name)));
    table_->setItem(r, kId, Cell(QString::number(row.id), row.id));
    table_->setItem(r, kHost, Cell(QString::fromStdString(row.host)));
    table_->setItem(r, kState, Cell(QString::fromStdString(row.state)));
    table_->setItem(r, kTime, Cell(QString::fromStdString(DurationText(seconds)), seconds));
    table_->setItem(r, kToken, Cell(QString::fromStdString(row.token)));
    if (r == console_.selected_unit) selected_row = r;
  }
  seen_ = std::move(seen);
  table_->setSortingEnabled(true);
  table_->sortItems(sort_column, order);
  table_->clearSelection();
  if (selected_row >= 0 && console_.HasSelection()) {
    const int id = console_.project.units[selected_row].unit_id;
    for (int r = 0; r < table_->rowCount(); ++r) {
      if (table_->item(r, kId) != nullptr && table_->item(r, kId)->data(Qt::UserRole).toInt() == id) {
        table_->selectRow(r);
        break;
      }
    }
  }
  refreshing_ = false;
}

}  // namespace zn::zncon
