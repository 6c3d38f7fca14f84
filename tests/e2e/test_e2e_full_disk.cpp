// The room kept for the end of a session on a full home disk, as a person
// meets it. The document, the settings and the recovery folder lie on one
// small file system of the test's own (e2e_disk.h), which the test fills
// while the program runs; strokes painted after that are held in memory.
// What the program keeps back of the disk while it has room (the reserve)
// is given back at the end of the session, so that the held strokes can
// still be written then.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_dialog.h"
#include "tests/e2e/e2e_disk.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"

namespace {

// Rows of short strokes across the middle of the window: `step` pixels
// apart, a `margin`th of the window's width clear of each side.
struct strokes_t {
    int x0 = 0, x1 = 0, top = 0, step = 12, margin = 4;
    std::vector<int> rows;
    void Place(const e2e_window_box_t &box) {
        x0 = box.x + box.width / margin;
        x1 = box.x + box.width - box.width / margin;
        top = box.y + box.height / 3;
    }
    int Y(int k) const { return top + k * step; }
    // Paints the next stroke and waits until it shows.
    bool Paint() {
        int y = Y((int)rows.size());
        rows.push_back(y);
        E2E_Stroke(x0, x1, y);
        return E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > 0; });
    }
    // The strokes the screen shows whole, from the first.
    int Shown(const e2e_screen_t &screen) const {
        int n = 0;
        while (n < (int)rows.size() && E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, rows[n]) > (x1 - x0) / 2) {
            n++;
        }
        return n;
    }
};

// The notice that the held work outgrew the room is the one of two lines: a
// yellow box taller than those of one line (the full disk's, a setting not
// saved), counted in rows of the upper half of the window that are mostly
// the notice's yellow.
bool TwoLineNoticeShown(const e2e_screen_t &s, const e2e_window_box_t &box) {
    int run = 0, tallest = 0;
    for (int y = box.y; y < box.y + box.height / 2; y++) {
        int yellow = E2E_Count(s, box.x, y, box.x + box.width, y + 1,
                               [](e2e_rgb_t c) { return c.r > 230 && c.g > 180 && c.b < 140; });
        run = yellow > 200 ? run + 1 : 0;
        tallest = run > tallest ? run : tallest;
    }
    return tallest > 60;
}

// Opens the document again with room on the disk and counts the strokes it shows.
int StrokesKept(const std::string &document, const strokes_t &strokes) {
    e2e_program_t again;
    if (!again.Start(document) || !again.WaitForWindow()) {
        ADD_FAILURE() << "the document did not open again: " << E2E_Messages();
        return -1;
    }
    int kept = strokes.Shown(E2E_Still());
    kill(again.pid, SIGTERM);
    EXPECT_EQ(again.WaitForExit(), 0);
    return kept;
}

class FullDisk : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (!E2E_PrivateMounts(&why)) {
            GTEST_SKIP() << why;
        }
        document = home + "/small-disk/painting.cvl";
        filler = home + "/small-disk/filler";
    }
    // The home on a disk of `mib` MiB.
    bool Mount(int mib) { return disk.Mount(home + "/small-disk", mib, &why); }
    bool DiskFullTold(const e2e_window_box_t &box) {
        return E2E_WaitFor([&] { return E2E_NoticePixels(E2E_Screenshot(), box) > 1000; });
    }
    // The program's room for the end: its reserve file in the recovery folder
    // or the cache folder, with blocks in it.
    bool ReserveKept(pid_t pid) {
        const std::string name = "/.reserve-" + std::to_string(pid);
        for (const std::string &folder : {disk.RecoveryFolder(), disk.root + "/.cache/Corvella"}) {
            struct stat st;
            if (stat((folder + name).c_str(), &st) == 0 && st.st_blocks > 0) {
                return true;
            }
        }
        return false;
    }
    // The document written by a first run, on a disk then filled.
    void WrittenThenFilled() {
        e2e_program_t first;
        ASSERT_TRUE(E2E_StartOnDocument(first, document)) << E2E_Messages();
        ASSERT_EQ(kill(first.pid, SIGTERM), 0);
        ASSERT_EQ(first.WaitForExit(), 0);
        ASSERT_NO_FATAL_FAILURE(E2E_FillDisk(filler));
    }
    // Paints strokes on the full disk until the person is told that the
    // held work outgrew the room for the end: how many were painted before
    // the one that told, -1 when 40 told nothing.
    int PaintUntilTheWorkOutgrowsTheRoom(const e2e_window_box_t &box, strokes_t &strokes) {
        for (int k = 0; k < 40; k++) {
            if (!strokes.Paint()) {
                ADD_FAILURE() << "a stroke never showed";
                return -1;
            }
            if (TwoLineNoticeShown(E2E_Still(), box)) {
                return (int)strokes.rows.size() - 1;
            }
        }
        return -1;
    }
    // Paints the first stroke into the file, fills the disk and paints
    // `held` more, which the full disk holds back.
    void PaintPastAFullDisk(e2e_program_t &program, strokes_t &strokes, int held) {
        ASSERT_TRUE(E2E_StartOnDocument(program, document)) << E2E_Messages();
        e2e_window_box_t box = program.Geometry();
        strokes.Place(box);
        ASSERT_TRUE(strokes.Paint());
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
        ASSERT_NO_FATAL_FAILURE(E2E_FillDisk(filler));
        for (int k = 0; k < held; k++) {
            ASSERT_TRUE(strokes.Paint());
        }
        if (held > 0) {
            ASSERT_TRUE(DiskFullTold(box)) << "the full disk was never told";
        }
    }
    std::string why;
    e2e_small_home_t disk;
    std::string document, filler;
};

// A start on a full disk can keep nothing back. Once the person makes room,
// the room for the end is kept again: the disk filling up a second time
// still keeps every stroke at the end.
TEST_F(FullDisk, ARunStartedOnAFullDiskKeepsRoomForTheEndOnceThereIsRoom) {
    ASSERT_TRUE(Mount(64)) << why;
    ASSERT_NO_FATAL_FAILURE(WrittenThenFilled());
    strokes_t strokes;
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartReady(program, document)) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
        e2e_window_box_t box = program.Geometry();
        strokes.Place(box);
        ASSERT_TRUE(strokes.Paint());
        ASSERT_TRUE(DiskFullTold(box)) << "the full disk was never told";
        // Room is made: the held stroke is written, the notice goes and
        // room for the end is kept again.
        ASSERT_EQ(unlink(filler.c_str()), 0);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program) && E2E_NoticePixels(E2E_Screenshot(), box) < 1000; }))
            << program.Title();
        EXPECT_TRUE(E2E_WaitFor([&] { return ReserveKept(program.pid); })) << "no room kept for the end";
        // The disk fills again, and three more strokes are held.
        ASSERT_NO_FATAL_FAILURE(E2E_FillDisk(filler));
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(strokes.Paint());
        }
        ASSERT_TRUE(DiskFullTold(box)) << "the full disk was not told again";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(StrokesKept(document, strokes), 4);
}

// No write need ever fail in a run started on a full disk (the first
// strokes can fit inside the file), so nothing but the room made tells the
// program to keep room for the end again.
TEST_F(FullDisk, RoomMadeWhileNothingFailedIsKeptForTheEnd) {
    ASSERT_TRUE(Mount(64)) << why;
    ASSERT_NO_FATAL_FAILURE(WrittenThenFilled());
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, document)) << E2E_Messages();
    ASSERT_FALSE(ReserveKept(program.pid)) << "a full disk had room to keep";
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_TRUE(E2E_WaitFor([&] { return ReserveKept(program.pid); })) << "no room kept for the end";
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// Closing the window on a full disk gives the held strokes the room kept
// for the end, as the end of the session does: the page that waits for
// pending work closes the window by itself, and every stroke is kept.
TEST_F(FullDisk, ClosingTheWindowOnAFullDiskWritesTheHeldWorkAndCloses) {
    ASSERT_TRUE(Mount(64)) << why;
    strokes_t strokes;
    {
        e2e_program_t program;
        ASSERT_NO_FATAL_FAILURE(PaintPastAFullDisk(program, strokes, 3));
        E2E_ClickClose(program.Geometry());
        EXPECT_EQ(program.WaitForExit(), 0) << "the close waited on the full disk";
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(StrokesKept(document, strokes), 4);
}

// With the recovery folder read-only the room for the end is kept elsewhere
// on the home disk, and SIGTERM on a full disk keeps every stroke.
TEST_F(FullDisk, WithTheRecoveryFolderReadOnlyTheEndStillKeepsEveryStroke) {
    ASSERT_TRUE(Mount(64)) << why;
    const std::string recovery = disk.RecoveryFolder();
    ASSERT_EQ(E2E_Output({"/bin/mkdir", "-p", recovery}), "");
    ASSERT_EQ(mount(recovery.c_str(), recovery.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, recovery.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    strokes_t strokes;
    {
        e2e_program_t program;
        ASSERT_NO_FATAL_FAILURE(PaintPastAFullDisk(program, strokes, 3));
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    umount2(recovery.c_str(), MNT_DETACH);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(StrokesKept(document, strokes), 4);
}

// On a small disk the work held back soon outgrows the room kept for the
// end: the person is told at once, with a notice of its own beside the
// full disk's, and every stroke painted before that is kept at the end.
TEST_F(FullDisk, ThePersonIsToldAtOnceWhenTheHeldWorkOutgrowsTheRoomForTheEnd) {
    ASSERT_TRUE(Mount(4)) << why;
    strokes_t strokes;
    int before_told = -1;
    {
        e2e_program_t program;
        ASSERT_NO_FATAL_FAILURE(PaintPastAFullDisk(program, strokes, 0));
        before_told = PaintUntilTheWorkOutgrowsTheRoom(program.Geometry(), strokes);
        E2E_Keep(E2E_Screenshot(), "held-work-outgrew-the-room");
        ASSERT_GE(before_told, 1) << "40 strokes held and nobody told";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_GE(StrokesKept(document, strokes), before_told);
}

// Where the disk will not take the held work, the page that waits before
// closing would wait for room that never comes, and closing without saving
// would lose the work. The page offers Save as beside its buttons: the
// document goes through the file dialog to another disk with every stroke,
// and the close then goes on as the close of a saved document.
TEST_F(FullDisk, ThePageBeforeClosingSavesTheWorkTheDiskWillNotTakeOnAnotherDisk) {
    ASSERT_TRUE(Mount(3)) << why;
    // The one-time note about saving and exporting would come first.
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    // The test's own folder lies outside the small disk.
    const std::string elsewhere = home + "/other-disk/painting.cvl";
    ASSERT_EQ(mkdir((home + "/other-disk").c_str(), 0700), 0);
    e2e_held_dialog_t dialog(home);
    // Long rows close together: 41 of them fit on the canvas, and each
    // tenth reaches new tiles.
    strokes_t strokes;
    strokes.step = 10;
    strokes.margin = 8;
    {
        e2e_program_t program;
        ASSERT_NO_FATAL_FAILURE(PaintPastAFullDisk(program, strokes, 0));
        e2e_window_box_t box = program.Geometry();
        ASSERT_GE(PaintUntilTheWorkOutgrowsTheRoom(box, strokes), 1) << "40 strokes held and nobody told";
        // Told early, while the room given back at the close still takes
        // the work: more strokes outgrow it for good (41 in all, as a
        // person was seen to lose 28 to 31 of them by quitting).
        while (strokes.rows.size() < 41) {
            ASSERT_TRUE(strokes.Paint());
        }
        E2E_ClickClose(box);
        // Save as, Close without saving's neighbour, beside Cancel.
        std::vector<int> buttons;
        int row = 0;
        e2e_screen_t page;
        E2E_WaitFor([&] {
            page = E2E_Still();
            buttons = E2E_FooterButtons(page, E2E_FindPage(page, box), &row);
            return buttons.size() == 3;
        });
        E2E_Keep(page, "close-page-on-a-full-disk");
        ASSERT_EQ(buttons.size(), 3u) << "the page offers no Save as beside its buttons";
        E2E_ClickIntoDialog(buttons[1], row);
        ASSERT_TRUE(dialog.WaitOpen()) << "Save as opened no file dialog";
        dialog.Answer(elsewhere);
        EXPECT_EQ(program.WaitForExit(), 0) << "the close did not go on after Save as";
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(StrokesKept(elsewhere, strokes), (int)strokes.rows.size());
}

}  // namespace
