#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"

namespace {

TEST(ServiceManager, UnitFileKeepsStartedProgramsAndQuotesValues) {
  platform::ServiceUnit unit{"Demo", "Demo Service", "/opt/my dir/100%/RUN\"X", {"A=b c", "P=50%"}};
  EXPECT_EQ(platform::UnitFileText(unit),
            "[Unit]\n"
            "Description=Demo Service\n"
            "After=network.target\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/my dir/100%%/RUN\\\"X\"\n"
            "KillMode=process\n"
            "Environment=\"A=b c\"\n"
            "Environment=\"P=50%%\"\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(ServiceManager, ErrorTextNamesCodeInHex) {
  EXPECT_EQ(platform::ErrnoText(ENOENT), "No such file or directory (0x2)");
  EXPECT_EQ(platform::ErrnoText(EEXIST), "File exists (0x11)");
}

TEST(ServiceManager, DetachedFolderIsUsedWithoutSystemctl) {
  const testkit::TempDir units("units");
  const char* dir = units.path().c_str();
  setenv("ZENTHRA_SYSTEMD_UNIT_DIR", dir, 1);
  EXPECT_TRUE(platform::ServiceManagerDetached());
  EXPECT_EQ(platform::UnitFilePath("Demo"), std::string(dir) + "/Demo.service");
  std::string reason;
  EXPECT_TRUE(platform::OpenUnitDirectory(&reason));
  EXPECT_FALSE(platform::OpenServiceUnit("Demo", &reason));
  EXPECT_EQ(reason, "No such file or directory (0x2)");
  ASSERT_TRUE(platform::CreateServiceUnit({"Demo", "Demo", "/bin/true", {}}, &reason)) << reason;
  EXPECT_FALSE(platform::CreateServiceUnit({"Demo", "Demo", "/bin/true", {}}, &reason));
  EXPECT_EQ(reason, "File exists (0x11)");
  EXPECT_EQ(platform::ServiceActiveState("Demo"), "inactive");
  EXPECT_FALSE(platform::RequestServiceStop("Demo"));
  EXPECT_TRUE(platform::DeleteServiceUnit("Demo", &reason)) << reason;
  EXPECT_FALSE(platform::DeleteServiceUnit("Demo", &reason));
  unsetenv("ZENTHRA_SYSTEMD_UNIT_DIR");
  EXPECT_FALSE(platform::ServiceManagerDetached());
  EXPECT_EQ(platform::UnitDirectory(), "/etc/systemd/system");
}

}  // namespace
