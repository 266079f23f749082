#include "platform/spin_wait.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace {

TEST(SpinWait, ParsesWholeMicrosecondsInRange) {
  struct Case {
    const char* text;
    bool ok;
    int us;
  };
  const Case cases[] = {{"0", true, 0},      {"50", true, 50},    {"10000", true, 10000},
                        {"10001", false, 0}, {"-1", false, 0},    {"5x", false, 0},
                        {"", false, 0},      {nullptr, false, 0}, {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    int us = -7;
    EXPECT_EQ(platform::ParseSpinUs(c.text, &us), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_EQ(us, c.ok ? c.us : -7) << "a refused text leaves the value as it was";
  }
}

// A process allowed on fewer than four processors would take its peer's processor while it looks.
TEST(SpinWait, NoBusyWaitWithoutProcessorsToSpare) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableCpus(), 1);
  EXPECT_EQ(platform::DefaultSpinUs(50), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(platform::UsableCpus(), CPU_COUNT(&before));
  EXPECT_EQ(platform::DefaultSpinUs(50), CPU_COUNT(&before) >= 4 ? 50 : 0);
}

TEST(SpinWait, SeesDataAndHangUpAndGivesUpOnSilence) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(platform::SpinUntilReadable(p[0], 200)) << "nothing written";
  EXPECT_FALSE(platform::SpinUntilReadable(p[0], 0));
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_TRUE(platform::SpinUntilReadable(p[0], 200));
  EXPECT_TRUE(platform::SpinUntilReadable(p[0], 0)) << "a look that needs no wait";
  char byte;
  ASSERT_EQ(read(p[0], &byte, 1), 1);
  close(p[1]);
  EXPECT_TRUE(platform::SpinUntilReadable(p[0], 200)) << "the writer's end closed";
  close(p[0]);
  const int64_t a = platform::NowUs(), b = platform::NowUs();
  EXPECT_LE(a, b);
}

}  // namespace
