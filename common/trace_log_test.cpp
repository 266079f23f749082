#include "common/trace_log.h"

#include <gtest/gtest.h>

#include <string>

using namespace common;

TEST(TraceLog, HundredAndFirstLineDropsTheOldest) {
  TraceLogStore store;
  int told = 0;
  store.set_listener([&] { ++told; });
  for (int i = 1; i <= 101; ++i) store.Append(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(store.count(), 100);
  EXPECT_STREQ(store.line(0), "line 2");
  EXPECT_STREQ(store.line(99), "line 101");
  EXPECT_EQ(told, 101);
}

TEST(TraceLog, LongLineKeepsItsFirst99Characters) {
  TraceLogStore store;
  std::string text(150, 'a');
  text[98] = 'Z';
  store.Append(text.c_str());
  EXPECT_EQ(std::string(store.line(0)), std::string(98, 'a') + "Z");
}

TEST(TraceLog, FormattedIntoTheProcessStore) {
  int before = TraceLogInstance().count();
  TraceLog("bind() - error, nr %d", 98);
  ASSERT_EQ(TraceLogInstance().count(), std::min(before + 1, 100));
  EXPECT_STREQ(TraceLogInstance().line(TraceLogInstance().count() - 1), "bind() - error, nr 98");
}
