#include "zn/launch/host_field.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zn::launch {
namespace {

TEST(HostField, PrefixChoosesTheLauncher) {
  struct Case {
    const char* field;
    LaunchKind kind;
    const char* target;
  } cases[] = {
      {"n2", LaunchKind::kRexec, "n2"},
      {"10.0.0.3", LaunchKind::kRexec, "10.0.0.3"},
      {"srun:n7", LaunchKind::kSrun, "n7"},
      {"srun:", LaunchKind::kSrun, ""},
      {"ssh:build.lan", LaunchKind::kSsh, "build.lan"},
      {"ssh:", LaunchKind::kSsh, ""},
      {"srunner", LaunchKind::kRexec, "srunner"},  // a host whose name merely begins like the prefix
      {"SRUN:n1", LaunchKind::kRexec, "SRUN:n1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const HostField f = ParseHostField(c.field);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.target, c.target);
  }
  EXPECT_STREQ(LaunchKindName(LaunchKind::kSrun), "srun");
}

TEST(HostField, LoopbackHubReachesOnlyThisMachine) {
  const auto here = [](std::string_view host) { return host == "vm" || host == "localhost"; };
  struct Case {
    const char* hub;
    const char* unit_host;
    HubReach verdict;
  } cases[] = {
      {"10.0.0.1", "n2", HubReach::kOk},  // a hub address the hosts can reach
      {"hub.lan", "srun:", HubReach::kOk},        {"localhost", "localhost", HubReach::kOk},
      {"localhost", "vm", HubReach::kOk},         {"127.0.0.1", "n2", HubReach::kRefuse},
      {"LocalHost", "ssh:n2", HubReach::kRefuse}, {"127.1.2.3", "ssh:vm", HubReach::kOk},
      {"localhost", "srun:vm", HubReach::kOk},  // a one-node cluster on this workstation
      {"localhost", "srun:n3", HubReach::kWarn},  {"localhost", "srun:", HubReach::kWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hub) + " " + c.unit_host);
    const HubReachCheck check = CheckHubReach(c.hub, "U1", c.unit_host, here);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.message.empty(), c.verdict == HubReach::kOk);
    if (c.verdict != HubReach::kOk) {
      EXPECT_NE(check.message.find("U1"), std::string::npos) << check.message;
      EXPECT_NE(check.message.find(c.hub), std::string::npos) << check.message;
      EXPECT_NE(check.message.find("ZENTHRA_QS_ALLOW"), std::string::npos) << check.message;
      EXPECT_NE(check.message.find("address"), std::string::npos) << check.message;
    }
  }
}

TEST(HostField, ThisMachineByNameAndAddress) {
  EXPECT_TRUE(IsThisMachine("localhost"));
  EXPECT_TRUE(IsThisMachine("127.0.0.5"));
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_TRUE(IsThisMachine(name));
  EXPECT_FALSE(IsThisMachine("192.0.2.77"));  // a documentation address no interface has
  EXPECT_FALSE(IsThisMachine(""));
}

}  // namespace
}  // namespace zn::launch
