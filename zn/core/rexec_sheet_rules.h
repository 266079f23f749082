// What the two remote-execute sheets refuse of the texts the user typed, and with which box: a port
// that does not read as a decimal number, a PID that does not read as a hexadecimal one. The sheets
// keep themselves open on a refusal; ApplyRexecSheet and ApplyKillSheet then store the values.
#pragma once

#include <optional>

#include "zn/core/console_ui.h"
#include "zn/core/dialog_rules.h"

namespace zn::core {

inline constexpr char kRexecRunCaption[] = "Remote Execute - Run";
inline constexpr char kRexecKillCaption[] = "Remote Execute (Kill)";
inline constexpr char kInvalidPid[] = "Invalid PID";
// Help on any page of either sheet: the box "nothing to explain", OK only.
inline constexpr char kRexecHelpCaption[] = "Remote Execute Dialog";
inline constexpr char kRexecHelpText[] = "nothing to explain";

// The pages of both sheets, in page order.
inline constexpr int kRexecGeneralPage = 0;
inline constexpr int kRexecAdvancedPage = 1;

// A refusal and the page whose value it refuses.
struct PageRefusal {
  int page;
  DialogRefusal refusal;
};

// The checks made when the user leaves a page; nothing when the page may be left. The Run sheet's
// General page has no check: its host and command line are taken as typed.
std::optional<DialogRefusal> LeaveRexecGeneralPage(const RexecSheetFields& fields);
std::optional<DialogRefusal> LeaveRexecAdvancedPage(const RexecSheetFields& fields);
std::optional<DialogRefusal> LeaveKillGeneralPage(const KillSheetFields& fields);
std::optional<DialogRefusal> LeaveKillAdvancedPage(const KillSheetFields& fields);

// OK on a sheet: every page's check in page order, the first refusal with its page. Nothing when the
// sheet may close with its values accepted.
std::optional<PageRefusal> CheckRexecSheet(const RexecSheetFields& fields);
std::optional<PageRefusal> CheckKillSheet(const KillSheetFields& fields);

}  // namespace zn::core
