#include "ztr/ztrqs/senders.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "ztr/ztrqs/link.h"

namespace ztrqs {

namespace {

// A sender that has just sent looks for the next turn's work this many times before it sleeps: at
// load the next turn comes within microseconds, sooner than a sleeping thread is woken.
constexpr int kSpinLooks = 2000;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

struct SendPool {
  int count = 0;
  std::thread threads[kMaxSenders];
  std::atomic<uint32_t> turn{0};  // raised for every turn handed out
  std::atomic<int> pending{0};    // senders beside the loop's still sending this turn
  std::atomic<bool> stop{false};
  // Sent in this turn, by position in the list (the turn's number when sent).
  std::atomic<uint32_t> sent[kMaxConnections];
  // The turn's work, written before turn is raised and read after.
  ConnEntry* table = nullptr;
  const int* slots = nullptr;
  const bool* ordered = nullptr;
  bool* failed = nullptr;
  int n = 0;

  void SendShare(int index, uint32_t now) {
    for (int p = 0; p < n; ++p) {
      const int slot = slots[p];
      if (slot % count != index) continue;
      // What was listed before it leaves first (a parked receiver's packet before its sender's ACK).
      // Only earlier positions are waited for, so the senders always get on.
      if (ordered[slot]) {
        for (int q = 0; q < p; ++q) {
          for (int looks = 0; sent[q].load(std::memory_order_acquire) != now; ++looks) {
            if (looks % 64 == 63)
              sched_yield();
            else
              Relax();
          }
        }
      }
      failed[slot] = !LinkFlush(table[slot]);
      sent[p].store(now, std::memory_order_release);
    }
  }

  void Run(int index) {
    uint32_t seen = 0;
    for (;;) {
      uint32_t now = turn.load(std::memory_order_acquire);
      for (int looks = 0; now == seen && looks < kSpinLooks; ++looks) {
        Relax();
        now = turn.load(std::memory_order_acquire);
      }
      while (now == seen) {
        turn.wait(seen, std::memory_order_acquire);
        now = turn.load(std::memory_order_acquire);
      }
      seen = now;
      if (stop.load(std::memory_order_acquire)) return;
      SendShare(index, now);
      if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pending.notify_one();
    }
  }
};

int DefaultSenders() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return usable < 8 ? 1 : usable < 12 ? 2 : 4;
}

SendPool* SendPoolStart(int count) {
  if (count <= 1) return nullptr;
  auto* pool = new SendPool;
  pool->count = count < kMaxSenders ? count : kMaxSenders;
  for (auto& s : pool->sent) s.store(0);
  // The senders take no signal: SIGINT and SIGTERM are the loop's.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (int i = 1; i < pool->count; ++i) pool->threads[i] = std::thread([pool, i] { pool->Run(i); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pool;
}

void SendPoolStop(SendPool* pool) {
  if (pool == nullptr) return;
  pool->stop.store(true, std::memory_order_release);
  pool->turn.fetch_add(1, std::memory_order_acq_rel);
  pool->turn.notify_all();
  for (int i = 1; i < pool->count; ++i) pool->threads[i].join();
  delete pool;
}

void SendPoolFlush(SendPool* pool, ConnEntry* table, const int* slots, int n, const bool* ordered,
                   bool* failed) {
  // Waking the senders costs about what a send does: a turn with output for fewer connections than two
  // for each sender is sent faster by the loop alone (a lone pair's packet and ACK, or a barrier's
  // release of four units with four senders).
  if (pool == nullptr || n < 2 * pool->count) {
    for (int p = 0; p < n; ++p) failed[slots[p]] = !LinkFlush(table[slots[p]]);
    return;
  }
  pool->table = table;
  pool->slots = slots;
  pool->ordered = ordered;
  pool->failed = failed;
  pool->n = n;
  pool->pending.store(pool->count - 1, std::memory_order_relaxed);
  uint32_t now = pool->turn.load(std::memory_order_relaxed) + 1;
  if (now == 0) now = 1;  // 0 is every position's "not sent" before the first turn
  pool->turn.store(now, std::memory_order_release);
  pool->turn.notify_all();
  pool->SendShare(0, now);
  for (int left = pool->pending.load(std::memory_order_acquire), looks = 0; left != 0;
       left = pool->pending.load(std::memory_order_acquire), ++looks) {
    if (looks < kSpinLooks)
      Relax();
    else
      pool->pending.wait(left, std::memory_order_acquire);
  }
}

}  // namespace ztrqs
