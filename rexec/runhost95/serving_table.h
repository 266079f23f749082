// The servings table of runhost95's window: a Qt model over the ServingHistory and the view that
// shows it (time, peer, command, token, end), newest last, following new rows unless the user has
// scrolled back.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include "rexec/runhost95/serving_history.h"

namespace rexec::runhost95 {

class ServingTableModel : public QAbstractTableModel, private ServingHistoryListener {
  Q_OBJECT

 public:
  // Listens to history until destroyed; history must outlive the model.
  explicit ServingTableModel(ServingHistory& history, QObject* parent = nullptr);
  ~ServingTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void WillDropOldest() override;
  void DroppedOldest() override;
  void WillAppend(size_t row) override;
  void Appended() override;
  void Changed(size_t row) override;

  ServingHistory& history_;
};

class ServingTable : public QTableView {
  Q_OBJECT

 public:
  ServingTable(ServingTableModel* model, QWidget* parent);

 private:
  bool following_ = true;  // at the newest row when the last one came
};

}  // namespace rexec::runhost95
