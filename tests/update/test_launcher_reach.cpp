// The launcher passes over a build it could not start: the newest build in
// the folder is not executable, an older one is, and the older one starts.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher.h"
#include "tests/update/launcher_fixture.h"

namespace {

TEST_F(LauncherFolder, ANewestBuildThatCannotBeExecutedGivesWayToAnOlderOne) {
    record = home + "/argv.txt";
    std::string a = Launcher_GetArch();
    std::string older = StandIn("corvella.0.17.70." + a + ".exe");
    StandIn("corvella.0.17.71." + a + ".exe", 0644);  // as a copy without its mode leaves it
    StandIn("corvella.0.17.72." + a + ".exe", 0600);
    EXPECT_FALSE(Launcher_IsTrustedFile((folder + "/corvella.0.17.71." + a + ".exe").c_str()));
    std::string errors;
    EXPECT_EQ(RunLauncher({"painting.cvl"}, &errors), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(WaitForRecord(), older + "\npainting.cvl\n");
}

}  // namespace
