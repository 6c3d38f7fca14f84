// The software update in the running program: it fetches the build list
// from its update host (a loopback HTTPS service here, trusted through its
// own certificate) and the console's "softwareUpdateList" shows what it
// found.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"
#include "tests/update/https_service.h"
#include "win_version.h"

namespace {

// Helpers of the painting test that this test does not need.

void Type(const std::string &line) {
    Xdotool({"type", "--delay", "30", line});
    Pause(100);
    Xdotool({"key", "Return"});
}

std::string Key(int step, const std::string &platform) {
    int64_t v = (int64_t)CORVELLA_VERSION_MAJOR * 100000000 + CORVELLA_VERSION_MINOR * 10000 +
                CORVELLA_VERSION_MAINTENANCE + step;
    return "corvella." + std::to_string(v / 100000000) + "." + std::to_string(v / 10000 % 10000) + "." +
           std::to_string(v % 10000) + "." + platform + ".exe.gz";
}

TEST_F(EndToEnd, TheBuildListComesFromTheUpdateHost) {
    HttpsService service;
    std::string folder = home + "/service";
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(service.Start(folder));
    HttpsRoute listing;
    listing.body = "<ListBucketResult><Contents><Key>" + Key(1, CORVELLA_PLATFORM) +
                   "</Key><Size>100</Size></Contents><Contents><Key>" + Key(2, "otherplatform") +
                   "</Key><Size>100</Size></Contents></ListBucketResult>";
    service.Set("/v2/update/software/", listing);
    setenv("CORVELLA_UPDATE_HOST", service.Host().c_str(), 1);
    setenv("CORVELLA_HTTP_CA_FILE", service.CaFile().c_str(), 1);

    program_t program;
    bool started = program.Start(home + "/update.cvl");
    setenv("CORVELLA_UPDATE_HOST", "", 1);
    unsetenv("CORVELLA_HTTP_CA_FILE");
    ASSERT_TRUE(started);
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    window_box_t box = Geometry(program.window);
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height - 60)});
    Xdotool({"key", "ctrl+grave"});
    Pause(500);

    std::string copied;
    EXPECT_TRUE(WaitFor(
        [&] {
            Type("softwareUpdateList");
            Pause(300);
            Xdotool({"key", "ctrl+a"});
            Pause(200);
            copied = TestX11_XclipOut(home, "UTF8_STRING");
            return copied.find("2 builds online") != std::string::npos;
        },
        30.0))
        << copied;
    EXPECT_GE(service.Hits("/v2/update/software/"), 1);
    size_t line = copied.find(Key(1, CORVELLA_PLATFORM));
    ASSERT_NE(line, std::string::npos) << copied;
    std::string row = copied.substr(line, copied.find('\n', line) - line);
    EXPECT_NE(row.find("ALLOWED STABLE    LATER"), std::string::npos) << row;

    Xdotool({"key", "ctrl+grave"});
    Pause(500);
    ClickClose(Geometry(program.window));
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
