// The unit list beside the map: a dock the user can hide, one sortable row per unit (name, ID, host,
// state, time in state, token). A row selects its unit on the map; a double click opens its screen.
#pragma once

#include <QDockWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "zn/core/console.h"

class QTableWidget;

namespace zn::zncon {

class UnitListDock : public QDockWidget {
  Q_OBJECT

 public:
  // dispatch carries out a main-window command (a double click's Unit > View screen).
  UnitListDock(core::Console& console, std::function<int(int)> dispatch, QWidget* parent = nullptr);

  // Rows brought up to date with the project (also called twice a second).
  void Refresh();
  QTableWidget* table() const { return table_; }

 private:
  void OnRowChosen(int row);

  core::Console& console_;
  std::function<int(int)> dispatch_;
  QTableWidget* table_ = nullptr;
  QTimer tick_;
  QElapsedTimer clock_;
  // By unit ID: the state last seen and when it was first seen, for the time in state.
  std::map<int, std::pair<int, qint64>> seen_;
  bool refreshing_ = false;
};

}  // namespace zn::zncon
