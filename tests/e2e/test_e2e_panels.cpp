// The panels a person meets on a document's way in and out: closing a
// changed untitled document asks whether to save it, "Don't save" ends the
// program and leaves no unsaved file behind, and an unsaved file of an
// earlier run is offered by the recovery page at the next start.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

#include <dirent.h>
#include <sys/stat.h>

namespace {

std::string RecoveryFolder(void) {
    const char *data = getenv("XDG_DATA_HOME");
    return std::string(data ? data : "") + "/Corvella/Recovery";
}

std::vector<std::string> RecoveryFiles(void) {
    std::vector<std::string> names;
    DIR *dir = opendir(RecoveryFolder().c_str());
    for (dirent *e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
        std::string name = e->d_name;
        if (EndsWith(name, ".cvl")) {
            names.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return names;
}

// A modal document page opens centred on the window's middle at its first
// size, then takes its page's width to the right and height from its top:
// its body, #424242, starts 2 + 34 pixels below that top.
struct page_spot_t {
    int x, y;
};

page_spot_t PageBody(const window_box_t &box) {
    int left = box.x + box.width / 2 - 116, top = box.y + box.height / 2 - 140;
    return {left + 8, top + 2 + 34 + 6};
}

bool ShowsPanelBody(const screen_t &s, page_spot_t at) {
    int luma = s.Luma(at.x, at.y);
    return luma >= 0x42 - 4 && luma <= 0x42 + 4;
}

bool WaitForPanel(const window_box_t &box, bool shown, double seconds = DEADLINE_S) {
    return WaitFor([&] {
        screen_t s = Screenshot();
        return !s.rgba.empty() && ShowsPanelBody(s, PageBody(box)) == shown;
    }, seconds);
}

TEST_F(EndToEnd, ClosingAChangedUntitledDocumentAsksAndDontSaveLeavesNothing) {
    program_t first;
    ASSERT_TRUE(first.Start("--force-new"));
    ASSERT_TRUE(first.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return Output({"/usr/bin/xdotool", "getwindowfocus"}) == first.window; }));
    window_box_t box = Geometry(first.window);
    ASSERT_GT(box.width, 0);
    EXPECT_TRUE(WaitForPanel(box, false));
    ASSERT_EQ(RecoveryFiles().size(), 1u);  // the untitled document's working file

    // A new layer changes the document.
    Xdotool({"key", "ctrl+shift+n"});
    ASSERT_TRUE(WaitFor([&] { return EndsWith(first.Title(), "%  "); })) << first.Title();
    ClickClose(box);
    ASSERT_TRUE(WaitForPanel(box, true)) << "the save page did not show";
    EXPECT_TRUE(first.Running());

    // "Don't save", the second footer button: buttons of 100 pixels sit
    // right-aligned in a page 350 wide, Cancel at the right.
    int left = box.x + box.width / 2 - 116, top = box.y + box.height / 2 - 140;
    int page_height = 60, footer = 42;
    int button_x = left + 2 + 350 - 100 - 50, button_y = top + 2 + 34 + page_height + footer / 2;
    Xdotool({"mousemove", std::to_string(button_x), std::to_string(button_y - 60)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(button_x), std::to_string(button_y)});
    Pause(150);
    Xdotool({"click", "1"});
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
    EXPECT_TRUE(RecoveryFiles().empty()) << RecoveryFiles()[0];

    // The next start has nothing to recover.
    program_t second;
    ASSERT_TRUE(second.Start("--force-new"));
    ASSERT_TRUE(second.WaitForWindow());
    window_box_t again = Geometry(second.window);
    EXPECT_TRUE(WaitFor([&] { return EndsWith(second.Title(), "%  "); })) << second.Title();
    EXPECT_FALSE(WaitForPanel(again, true, 3.0)) << "a recovery page showed";
    ClickClose(again);
    EXPECT_EQ(second.WaitForExit(), 0);
}

TEST_F(EndToEnd, AnUnsavedFileOfAnEarlierRunIsOfferedAtStart) {
    mkdir((std::string(getenv("XDG_DATA_HOME")) + "/Corvella").c_str(), 0700);
    mkdir(RecoveryFolder().c_str(), 0700);
    std::string left_behind = RecoveryFolder() + "/untitled-0001.cvl";
    TestEnv_WriteFile(left_behind, "an unsaved document of a run that crashed");

    program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    window_box_t box = Geometry(program.window);
    EXPECT_TRUE(WaitForPanel(box, true)) << "the recovery page did not show";
    // The page only offers: the file stays until the user decides.
    EXPECT_EQ(access(left_behind.c_str(), F_OK), 0);
    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    unlink(left_behind.c_str());
}

}  // namespace
