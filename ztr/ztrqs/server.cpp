#include "ztr/ztrqs/server.h"

#include <cstring>

namespace ztrqs {

void ServerInit(Server& s) {
  for (auto& e : s.ConnList) {
    std::memset(&e, 0, sizeof e);
    e.socket = -1;
  }
  std::memset(s.ProjList, 0, sizeof s.ProjList);
  std::memset(s.buff_list, 0, sizeof s.buff_list);
  std::memset(s.BarrierList, 0, sizeof s.BarrierList);
  std::memset(s.screen_in_use, 0, sizeof s.screen_in_use);
  std::memset(s.listed, 0, sizeof s.listed);
  std::memset(s.ordered, 0, sizeof s.ordered);
  s.conn_count = s.proj_count = s.buff_count = s.barrier_count = 0;
  s.dirty_count = 0;
  s.ping_slot = -1;
}

void WatchForDeadlock(Server& s, uint16_t proid) {
  if (s.deadlock_quiet_ms <= 0) return;
  for (auto& p : s.ProjList) {
    if (p.in_use && p.PROID == proid) {
      p.deadlock_look = true;
      s.deadlock_watch = true;
      return;
    }
  }
}

}  // namespace ztrqs
