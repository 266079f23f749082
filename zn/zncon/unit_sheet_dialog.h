// The unit's property sheet: pages "Unit", "Remote" and "Advanced", titled with the unit's name.
#pragma once

#include <optional>

#include "zn/core/console_ui.h"
#include "zn/core/project.h"
#include "zn/zncon/property_sheet.h"

class QLineEdit;

namespace zn::zncon {

class UnitSheetDialog : public PropertySheet {
  Q_OBJECT

 public:
  // project and index (the unit being edited, -1 for none) let the Unit page refuse an ID or a name
  // that another unit of the project has; project may be nullptr. Both must outlive the dialog.
  UnitSheetDialog(QWidget* owner, const core::UnitSheetFields& initial, const core::Project* project,
                  int index);

  // The fields as typed; the title is the one the sheet was opened with.
  core::UnitSheetFields Fields() const;

 protected:
  std::optional<core::DialogRefusal> LeavePage(int index) const override;
  std::optional<core::PageRefusal> CheckPages() const override;

 private:
  core::UnitSheetFields initial_;
  const core::Project* project_;
  int index_;
  QLineEdit* name_ = nullptr;
  QLineEdit* unit_id_ = nullptr;
  HostCommandPage remote_;
  AdvancedPage advanced_;
};

// Runs the sheet modally over owner: the fields when the user confirmed them, nothing on Cancel. The
// sheet only closes on OK once the core's rules take every page's values.
std::optional<core::UnitSheetFields> RunUnitSheet(QWidget* owner, const core::UnitSheetFields& initial,
                                                  const core::Project* project, int index);

}  // namespace zn::zncon
