/* The bench's PVM contender: the round trip of a 16-byte message between two tasks and a barrier of
 * all members, through a running pvmd (and its group server), as PVM programs do them. bench/run.sh
 * builds it with the PVM development package when asked; it is no part of the CMake build.
 *   pvm_contender ping GROUP ROUNDS      instance 0: one line per round trip, in microseconds
 *   pvm_contender echo GROUP             instance 1: returns each message until the ping's last
 *   pvm_contender barrier GROUP N REPS   REPS + 1 barriers of N members; instance 0 prints one line
 *                                        per barrier after the first, in microseconds */
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kData = 1, kEnd = 2, kWarmup = 100 };

static double NowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int Fail(const char* what, int code) {
  fprintf(stderr, "pvm_contender: %s failed (%d)\n", what, code);
  pvm_exit();
  return 1;
}

/* Joins the group and waits until `members` have; returns this task's instance. */
static int Join(char* group, int members) {
  int inst = pvm_joingroup(group);
  if (inst < 0) return inst;
  int rc = pvm_barrier(group, members);
  return rc < 0 ? rc : inst;
}

static int Send(int tid, int tag, const char* bytes) {
  pvm_initsend(PvmDataRaw);
  pvm_pkbyte((char*)bytes, 16, 1);
  return pvm_send(tid, tag);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: see the head of bench/pvm_contender.c\n");
    return 2;
  }
  const char* role = argv[1];
  char* group = argv[2];
  if (pvm_mytid() < 0) return Fail("pvm_mytid", 0);
  char bytes[16];
  memset(bytes, 0, sizeof bytes);
  if (strcmp(role, "ping") == 0 || strcmp(role, "echo") == 0) {
    const int inst = Join(group, 2);
    if (inst < 0) return Fail("join", inst);
    const int peer = pvm_gettid(group, 1 - inst);
    if (peer < 0) return Fail("gettid", peer);
    if (strcmp(role, "echo") == 0) {
      for (;;) {
        int buf = pvm_recv(peer, -1);
        if (buf < 0) return Fail("recv", buf);
        int bytes_in = 0, tag = 0, src = 0;
        pvm_bufinfo(buf, &bytes_in, &tag, &src);
        if (tag == kEnd) break;
        pvm_upkbyte(bytes, 16, 1);
        if (Send(peer, kData, bytes) < 0) return Fail("send", 0);
      }
    } else {
      const int rounds = argc > 3 ? atoi(argv[3]) : 1000;
      for (int i = 0; i < kWarmup + rounds; ++i) {
        const double t0 = NowUs();
        if (Send(peer, kData, bytes) < 0) return Fail("send", 0);
        if (pvm_recv(peer, kData) < 0) return Fail("recv", 0);
        pvm_upkbyte(bytes, 16, 1);
        if (i >= kWarmup) printf("%.1f\n", NowUs() - t0);
      }
      Send(peer, kEnd, bytes);
    }
  } else if (strcmp(role, "barrier") == 0 && argc > 4) {
    const int members = atoi(argv[3]), reps = atoi(argv[4]);
    const int inst = Join(group, members);
    if (inst < 0) return Fail("join", inst);
    for (int r = 0; r <= reps; ++r) {
      const double t0 = NowUs();
      int rc = pvm_barrier(group, members);
      if (rc < 0) return Fail("barrier", rc);
      if (inst == 0 && r > 0) printf("%.1f\n", NowUs() - t0);
    }
  } else {
    return Fail("unknown role", 0);
  }
  fflush(stdout);
  /* Leaving at once would take the group away from a member still in its last barrier. */
  pvm_barrier(group, strcmp(role, "barrier") == 0 ? atoi(argv[3]) : 2);
  pvm_lvgroup(group);
  pvm_exit();
  return 0;
}
