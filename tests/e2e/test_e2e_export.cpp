// Exporting as a person does it: File > Export, a drag across the endless
// canvas for the area, then the export tool's page, the page's wide Export button writes export-0001.png into the Export
// folder, and the file's card slides into the export bar at the window's
// bottom. Everything is found on the screenshot.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// Pixels of the card's body (a grey gradient from #5B5B5B to #4B4B4B) in
// the bottom strip of the window.
int CardPixels(const screen_t &s, const window_box_t &box) {
    int n = 0;
    for (int y = box.y + box.height - 50; y < box.y + box.height - 2; y++) {
        for (int x = box.x + 2; x < box.x + 240; x++) {
            int luma = s.Luma(x, y);
            n += luma >= 0x48 && luma <= 0x5C;
        }
    }
    return n;
}

TEST_F(EndToEnd, FileExportWritesANumberedFileAndItsCardAppears) {
    std::string exported = home + "/Documents/Corvella/Export/export-0001.png";
    unlink(exported.c_str());
    program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 600);
    screen_t before;
    ASSERT_TRUE(WaitFor([&] {
        before = Screenshot();
        return !before.rgba.empty();
    }));
    EXPECT_LT(CardPixels(before, box), 200) << "no card before the export";

    int bar_y = MenuBarY(before, box);
    ASSERT_GT(bar_y, 0) << "no menu bar";
    int file_x = FileLabelX(before, box, bar_y);
    ASSERT_GT(file_x, 0) << "no File label";
    ClickArriving(file_x + 6, bar_y);

    // The File menu: Export is its seventh line of text (New, Open, Open
    // recent, Save, Save as, Import, Export).
    std::vector<int> rows;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        rows = s.rgba.empty() ? std::vector<int>() : TextRows(s, file_x, file_x + 80, bar_y + 14, bar_y + 420);
        return rows.size() >= 7;
    })) << rows.size() << " rows";
    ClickArriving(file_x + 30, rows[6]);
    Pause(500);

    // On an endless canvas Export first asks for the area: a drag across it.
    int ax = box.x + box.width / 4, ay = box.y + box.height / 3;
    Xdotool({"mousemove", std::to_string(ax), std::to_string(ay)});
    Pause(150);
    Xdotool({"mousedown", "1"});
    for (int step = 1; step <= 10; step++) {
        Xdotool({"mousemove", std::to_string(ax + step * 20), std::to_string(ay + step * 12)});
        Pause(30);
    }
    Xdotool({"mouseup", "1"});

    // The export page opens in the middle of the window; below its middle
    // the first light band down a column left of the centre (clear of the
    // label's letters) is the wide Export button. The page slides and fades
    // in, so the button is taken where two screenshots in a row agree, and a
    // click that a busy machine delivered before the page took it is given
    // again while no file has come.
    int cx = box.x + box.width / 2 - 100;
    auto FindButton = [&](const screen_t &s) {
        for (int y = box.y + box.height / 2; y < box.y + box.height - 60; y++) {
            int run = 0;
            while (run < 60 && s.Luma(cx, y + run) > 0xB0) {
                run++;
            }
            if (run >= 15 && run < 60) {
                return y + run / 2;
            }
            y += run;
        }
        return -1;
    };
    bool written = false;
    for (int attempt = 0; attempt < 4 && !written; attempt++) {
        int button_y = -1, previous = -2;
        ASSERT_TRUE(WaitFor([&] {
            if (access(exported.c_str(), F_OK) == 0) {
                return written = true;
            }
            screen_t s = Screenshot();
            previous = button_y;
            button_y = s.rgba.empty() ? -1 : FindButton(s);
            if (button_y != previous) {
                Pause(300);
            }
            return button_y > 0 && button_y == previous;
        })) << "no Export button";
        if (written) {
            break;
        }
        ClickArriving(cx, button_y);
        written = WaitFor([&] { return access(exported.c_str(), F_OK) == 0; }, 15.0);
    }
    ASSERT_TRUE(written) << "nothing exported\n" << TestEnv_ReadFile(home + "/messages.log");
    std::string listing = home + "/identify.txt";
    ASSERT_EQ(TestX11_Run({"/usr/bin/identify", "-format", "%m", exported}, "", listing), 0);
    EXPECT_EQ(TestEnv_ReadFile(listing), "PNG");
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        return !s.rgba.empty() && CardPixels(s, box) > 3000;
    })) << "no card in the export bar";
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
