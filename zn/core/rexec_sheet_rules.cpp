// The checks of the "Remote Execute (Run)" and "Remote Execute (Kill)" sheets.
#include "zn/core/rexec_sheet_rules.h"

#include <cstdint>
#include <string>

#include "zn/core/rexec_client.h"

namespace zn::core {

namespace {

std::optional<DialogRefusal> CheckPort(const std::string& port, const char* caption) {
  int32_t value = 0;
  if (!ReadDecimal(port, value)) return DialogRefusal{caption, kInvalidPort};
  return std::nullopt;
}

std::optional<PageRefusal> OnPage(int page, std::optional<DialogRefusal> refusal) {
  if (!refusal) return std::nullopt;
  return PageRefusal{page, std::move(*refusal)};
}

}  // namespace

std::optional<DialogRefusal> LeaveRexecGeneralPage(const RexecSheetFields& fields) {
  (void)fields;
  return std::nullopt;
}

std::optional<DialogRefusal> LeaveRexecAdvancedPage(const RexecSheetFields& fields) {
  return CheckPort(fields.port, kRexecRunCaption);
}

std::optional<DialogRefusal> LeaveKillGeneralPage(const KillSheetFields& fields) {
  uint32_t token = 0;
  if (!ReadHex(fields.pid, &token)) return DialogRefusal{kRexecKillCaption, kInvalidPid};
  return std::nullopt;
}

std::optional<DialogRefusal> LeaveKillAdvancedPage(const KillSheetFields& fields) {
  return CheckPort(fields.port, kRexecKillCaption);
}

std::optional<PageRefusal> CheckRexecSheet(const RexecSheetFields& fields) {
  if (auto refusal = OnPage(kRexecGeneralPage, LeaveRexecGeneralPage(fields))) return refusal;
  return OnPage(kRexecAdvancedPage, LeaveRexecAdvancedPage(fields));
}

std::optional<PageRefusal> CheckKillSheet(const KillSheetFields& fields) {
  if (auto refusal = OnPage(kRexecGeneralPage, LeaveKillGeneralPage(fields))) return refusal;
  return OnPage(kRexecAdvancedPage, LeaveKillAdvancedPage(fields));
}

}  // namespace zn::core
