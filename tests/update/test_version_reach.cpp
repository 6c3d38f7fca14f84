// One version of the program everywhere, in the numbering the build list
// compares: the update check, the version history's own release, the
// "version" command and the version section of the program file agree, and
// a build published one maintenance step later is offered as an update.
#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_console.h"
#include "corvella/app/com_update.h"
#include "corvella/panels/p_version.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "corvella/frame/win_init.h"
#include "corvella/frame/win_start.h"

namespace {

struct VersionReach : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        DT_SetDeviceNumber(0);
        Cmd_AddCommands(com_console_commands);
    }
    void TearDown() override {
        Cmd_RemoveCommands(com_console_commands);
        DT_FreeBuildList();
    }
};

std::string Listing(const std::string &key) {
    return "<ListBucketResult><Contents><Key>" + key + "</Key><Size>1234</Size></Contents></ListBucketResult>";
}

TEST_F(VersionReach, EveryPlaceNamesTheSameVersion) {
    // The build list's own number is the running release of the history.
    const version_record_t &own = ui_version_table[UI_VERSION_COUNT - 1];
    EXPECT_EQ(DT_OwnVersion(), 170070);
    EXPECT_EQ(Win_VersionNumber(own.major, own.minor, own.maintenance), DT_OwnVersion());
    EXPECT_STREQ(own.version_text, "0.17.70");
    EXPECT_STREQ(own.page_path, "/version/19/");
    EXPECT_EQ(RunLine("version"), std::string(own.version_text) + "\n");

    // The program file carries the same numbers in its version section.
    std::string program = TestEnv_ReadFile(CORVELLA_PROGRAM);
    ASSERT_FALSE(program.empty());
    const struct {
        const char *key;
        int32_t value;
    } keys[] = {{"BrovVersionMajor", own.major}, {"BrovVersionMinor", own.minor},
                {"BrovVersionMaintenance", own.maintenance}};
    for (const auto &k : keys) {
        char value[64];
        ASSERT_EQ(Win_ReadVersionValue((const uint8_t *)program.data(), program.size(), k.key, value, sizeof(value)), 0)
            << k.key;
        EXPECT_EQ(std::string(value), std::to_string(k.value)) << k.key;
    }
}

TEST_F(VersionReach, ABuildPublishedAfterThisOneIsOffered) {
    const std::string platform = DT_PlatformName();
    const struct {
        const char *version;
        int offered;
    } cases[] = {{"0.17.71", 1}, {"0.18.0", 1}, {"0.17.70", 0}, {"0.17.69", 0}};
    for (const auto &c : cases) {
        DT_SetBuildList(Listing(std::string("corvella.") + c.version + "." + platform + ".exe.gz").c_str());
        EXPECT_EQ(DT_IsUpdateAvailable(), c.offered) << c.version;
    }
}

}  // namespace
