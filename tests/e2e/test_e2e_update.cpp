// The software update in the running program: it fetches the build list
// from its update host (a loopback HTTPS service here, trusted through its
// own certificate) and the console's "softwareUpdateList" shows what it
// found.
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/update/https_service.h"
#include "win_version.h"

namespace {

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

    e2e_program_t program;
    bool started = program.Start(home + "/update.cvl");
    setenv("CORVELLA_UPDATE_HOST", "", 1);
    unsetenv("CORVELLA_HTTP_CA_FILE");
    ASSERT_TRUE(started);
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    // The program fetches the list by itself at start; the command is typed
    // once the host has been asked and the console has come down, frames
    // after the answer reached the program.
    ASSERT_TRUE(E2E_WaitFor([&] { return service.Hits("/v2/update/software/") >= 1; })) << "the list was never fetched";
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    E2E_Still();

    E2E_TypeLine("softwareUpdateList");
    E2E_Still();
    E2E_Key("ctrl+a");
    std::string copied;
    EXPECT_TRUE(E2E_WaitFor([&] {
        copied = TestX11_XclipOut(home, "UTF8_STRING");
        return copied.find("2 builds online") != std::string::npos;
    })) << copied;
    EXPECT_GE(service.Hits("/v2/update/software/"), 1);
    size_t line = copied.find(Key(1, CORVELLA_PLATFORM));
    ASSERT_NE(line, std::string::npos) << copied;
    std::string row = copied.substr(line, copied.find('\n', line) - line);
    EXPECT_NE(row.find("ALLOWED STABLE    LATER"), std::string::npos) << row;

    E2E_Key("ctrl+grave");
    E2E_Still();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
