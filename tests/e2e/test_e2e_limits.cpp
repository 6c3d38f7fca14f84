// A session at the limits of its home.
//
// A full home disk at the end of a session: the document, the settings and
// the recovery folder lie on one small file system of the test's own, which
// fills up while the program runs. Strokes painted after that are held in
// memory; the session then ends (SIGTERM, as at a logout), and every stroke
// is in the document afterwards, and the settings the end writes are there.
//
// The small disk is a tmpfs mounted in a mount namespace of the test
// process alone (the program started from it sees it, nobody else does);
// that needs the right to mount, which CI has as root. Without it the test
// says so and is skipped.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>


#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_disk.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/e2e/e2e_zone.h"

namespace {

TEST_F(EndToEnd, TheEndOfASessionOnAFullHomeDiskKeepsEveryStroke) {
    std::string why;
    if (!E2E_PrivateMounts(&why)) {
        GTEST_SKIP() << why;
    }
    for (bool untitled : {false, true}) {
        SCOPED_TRACE(untitled ? "untitled" : "named");
        e2e_small_home_t disk;
        if (!disk.Mount(home + "/small-disk", 64, &why)) {
            GTEST_SKIP() << why;
        }
        const std::string recovery = disk.root + "/.local/share/Corvella/Recovery";
        std::string document = untitled ? "" : disk.root + "/painting.cvl";
        std::vector<int> rows;
        int x0 = 0, x1 = 0;
        {
            e2e_program_t program;
            if (untitled) {
                ASSERT_TRUE(E2E_StartReady(program, "--force-new")) << E2E_Messages();
                ASSERT_EQ(E2E_ListDocuments(recovery).size(), 1u);
                document = E2E_ListDocuments(recovery)[0];
            } else {
                ASSERT_TRUE(E2E_StartOnDocument(program, document)) << E2E_Messages();
            }
            e2e_window_box_t box = program.Geometry();
            x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
            for (int k = 0; k < 4; k++) {
                rows.push_back(box.y + box.height / 2 + k * 40);
            }
            auto paint = [&](int y) {
                E2E_Stroke(x0, x1, y);
                ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > 0; }));
            };
            // The first stroke goes into the file before the disk fills (a
            // named document says when all of it is in; an untitled one
            // always calls itself unsaved).
            int64_t before = E2E_FileGeneration(document);
            paint(rows[0]);
            ASSERT_TRUE(E2E_WaitFor([&] { return (untitled || E2E_Saved(program)) && E2E_FileGeneration(document) > before; }))
                << program.Title();
            ASSERT_NO_FATAL_FAILURE(E2E_FillDisk(disk.root + "/filler"));
            for (int k = 1; k < 4; k++) {
                paint(rows[k]);
            }
            ASSERT_TRUE(E2E_WaitFor([&] { return E2E_NoticePixels(E2E_Screenshot(), box) > 1000; }))
                << "the full disk was never told";
            E2E_Keep(E2E_Screenshot(), std::string("full-disk-") + (untitled ? "untitled" : "named"));
            ASSERT_EQ(kill(program.pid, SIGTERM), 0);
            EXPECT_EQ(program.WaitForExit(), 0);
        }
        // What only the end writes reached the settings file.
        std::string settings = TestEnv_ReadFile(disk.root + "/.config/Corvella/v1.settings");
        EXPECT_NE(settings.find("\nlanguage_after_restart="), std::string::npos) << settings;
        // The person makes room and opens the document again.
        ASSERT_EQ(unlink((disk.root + "/filler").c_str()), 0);
        std::vector<std::string> kept = E2E_ListDocuments(untitled ? recovery : disk.root);
        ASSERT_EQ(kept.size(), 1u) << "the work went elsewhere";
        EXPECT_EQ(kept[0], document);
        e2e_program_t again;
        // The window shows once the visible tiles are in.
        ASSERT_TRUE(again.Start(document));
        ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
        e2e_screen_t screen = E2E_Still();
        for (int y : rows) {
            EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y), (x1 - x0) / 2) << "the stroke at " << y << " was lost";
        }
        ASSERT_EQ(kill(again.pid, SIGTERM), 0);
        EXPECT_EQ(again.WaitForExit(), 0);
    }
    EXPECT_EQ(E2E_Messages(), "");
}

// Under a limit of 2 GiB on its address space (a container, a systemd slice,
// prlimit --as) the program leaves most of it for the document: started and
// drawn, it has taken less than half, where malloc's arenas (64 MiB reserved
// for each thread that allocates) once took nearly all of it before a
// document's tiles were read.
TEST_F(EndToEnd, UnderAnAddressSpaceLimitTheProgramKeepsMostOfItForTheDocument) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const uint64_t cap = 2048ull << 20;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit limit = {cap, saved.rlim_max};
    e2e_program_t program;
    // The program inherits the limit; this process keeps it only for the start.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    bool started = program.Start("--force-new");
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = program.Geometry();
    int y = box.y + box.height / 2, x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
    E2E_Stroke(x0, x1, y);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > 0; }));
    uint64_t taken = TestEnv_AddressSpace(program.pid);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, cap / 2) << (taken >> 20) << " MiB of " << (cap >> 20) << " taken before any document";
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
#endif
}

}  // namespace
