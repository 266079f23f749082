#include "platform/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

in_addr A(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

TEST(AllowList, LoopbackOnlyByDefault) {
  platform::AllowList list;
  EXPECT_TRUE(list.Allows(A("127.0.0.1")));
  EXPECT_TRUE(list.Allows(A("127.255.0.9")));
  EXPECT_FALSE(list.Allows(A("10.0.0.1")));
  EXPECT_FALSE(list.Allows(A("0.0.0.0")));
  EXPECT_EQ(list.Describe(), "127.0.0.0/8");
}

TEST(AllowList, AddressesAndNetworks) {
  struct Case {
    const char* address;
    bool allowed;
  };
  std::vector<std::string> rejected;
  auto list = platform::AllowList::FromText(" 10.1.2.3 , 192.168.7.0/24,172.16.0.0/12,,", &rejected);
  EXPECT_TRUE(rejected.empty());
  for (const Case& c : {Case{"10.1.2.3", true}, Case{"10.1.2.4", false}, Case{"192.168.7.200", true},
                        Case{"192.168.8.1", false}, Case{"172.31.255.255", true}, Case{"172.32.0.0", false},
                        Case{"127.0.0.1", true}}) {
    EXPECT_EQ(list.Allows(A(c.address)), c.allowed) << c.address;
  }
}

TEST(AllowList, BadEntriesNeverWidenTheList) {
  std::vector<std::string> rejected;
  auto list = platform::AllowList::FromText(
      "10.0.0.1/33,10.0.0,bogus,10.0.0.2/,10.0.0.3/x,1.2.3.4/-1,10.5.5.5", &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"10.0.0.1/33", "10.0.0", "bogus", "10.0.0.2/", "10.0.0.3/x",
                                                "1.2.3.4/-1"}));
  EXPECT_FALSE(list.Allows(A("10.0.0.1")));
  EXPECT_TRUE(list.Allows(A("10.5.5.5")));
  EXPECT_FALSE(list.Allows(A("1.2.3.4")));
}

// Entries that may not say what was meant: host bits are warned of and masked, a zero prefix is
// taken only in its one unmistakable spelling.
TEST(AllowList, HostBitsAndZeroPrefix) {
  struct Case {
    const char* entry;
    const char* described;  // the list as it stands after the entry; null: the entry was refused
    const char* warning;    // part of the warning, or null for none
    const char* allowed;    // an address the entry lets in, when it was taken
  } cases[] = {
      {"198.18.77.2/8", "127.0.0.0/8, 198.0.0.0/8", "has host bits set; taken as 198.0.0.0/8", "198.1.2.3"},
      {"10.9.9.9/16", "127.0.0.0/8, 10.9.0.0/16", "taken as 10.9.0.0/16", "10.9.0.1"},
      {"10.9.0.0/16", "127.0.0.0/8, 10.9.0.0/16", nullptr, "10.9.200.1"},
      {"10.9.9.9/32", "127.0.0.0/8, 10.9.9.9/32", nullptr, "10.9.9.9"},
      {"0.0.0.0/0", "127.0.0.0/8, 0.0.0.0/0", nullptr, "203.0.113.5"},
      {"10.1.1.1/0", nullptr, "would allow every host", nullptr},
      {"0.0.0.0/00", nullptr, "would allow every host", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rejected, warnings;
    auto list = platform::AllowList::FromText(c.entry, &rejected, &warnings);
    if (c.described != nullptr) {
      EXPECT_TRUE(rejected.empty()) << c.entry;
      EXPECT_EQ(list.Describe(), c.described) << c.entry;
      EXPECT_TRUE(list.Allows(A(c.allowed))) << c.entry;
    } else {
      EXPECT_EQ(rejected, std::vector<std::string>{c.entry});
      EXPECT_EQ(list.Describe(), "127.0.0.0/8") << c.entry;
      EXPECT_FALSE(list.Allows(A("203.0.113.5"))) << c.entry;
    }
    if (c.warning != nullptr) {
      ASSERT_EQ(warnings.size(), 1u) << c.entry;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find(c.entry), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.entry << ": " << (warnings.empty() ? "" : warnings[0]);
    }
  }
}

}  // namespace
