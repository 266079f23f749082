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
  net::AllowList list;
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
  auto list = net::AllowList::FromText(" 10.1.2.3 , 192.168.7.0/24,172.16.0.0/12,,", &rejected);
  EXPECT_TRUE(rejected.empty());
  for (const Case& c : {Case{"10.1.2.3", true}, Case{"10.1.2.4", false}, Case{"192.168.7.200", true},
                        Case{"192.168.8.1", false}, Case{"172.31.255.255", true}, Case{"172.32.0.0", false},
                        Case{"127.0.0.1", true}}) {
    EXPECT_EQ(list.Allows(A(c.address)), c.allowed) << c.address;
  }
  // A network written with host bits set still means the network.
  auto host_bits = net::AllowList::FromText("10.9.9.9/16", nullptr);
  EXPECT_TRUE(host_bits.Allows(A("10.9.0.1")));
  EXPECT_EQ(host_bits.Describe(), "127.0.0.0/8, 10.9.0.0/16");
}

TEST(AllowList, BadEntriesNeverWidenTheList) {
  std::vector<std::string> rejected;
  auto list = net::AllowList::FromText("10.0.0.1/33,10.0.0,bogus,10.0.0.2/,10.0.0.3/x,1.2.3.4/-1,10.5.5.5",
                                       &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"10.0.0.1/33", "10.0.0", "bogus", "10.0.0.2/", "10.0.0.3/x",
                                                "1.2.3.4/-1"}));
  EXPECT_FALSE(list.Allows(A("10.0.0.1")));
  EXPECT_TRUE(list.Allows(A("10.5.5.5")));
  EXPECT_FALSE(list.Allows(A("1.2.3.4")));
}

TEST(AllowList, ZeroPrefixAllowsEveryone) {
  auto list = net::AllowList::FromText("0.0.0.0/0", nullptr);
  EXPECT_TRUE(list.Allows(A("203.0.113.5")));
}

}  // namespace
