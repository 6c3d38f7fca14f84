// Exporting as a person does it: File > Export brings the export tool and its
// page, the page's wide Export button writes export-0001.png into the Export
// folder, and the file's card slides into the export bar at the window's
// bottom. Everything is found on the screenshot.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

[[maybe_unused]] void Stroke(int x0, int x1, int y);
[[maybe_unused]] int PaintedOnRow(const screen_t &screen, int x0, int x1, int y);
[[maybe_unused]] void ClickClose(const window_box_t &box);
[[maybe_unused]] bool EndsWith(const std::string &text, const std::string &end);

void Click(int x, int y) {
    Xdotool({"mousemove", std::to_string(x + 20), std::to_string(y)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    Xdotool({"click", "1"});
}

// Rows of a band of columns whose brightest pixel is text.
std::vector<int> TextRows(const screen_t &s, int x0, int x1, int y0, int y1) {
    std::vector<int> middles;
    int start = -1;
    for (int y = y0; y <= y1; y++) {
        int brightest = 0;
        for (int x = x0; x < x1; x++) {
            brightest = std::max(brightest, s.Luma(x, y));
        }
        bool text = brightest > 150 && y < y1;
        if (text && start < 0) {
            start = y;
        } else if (!text && start >= 0) {
            middles.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return middles;
}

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

    // File sits at the left end of the menu bar, the second bar from the top.
    int file_x = -1, bar_y = -1;
    for (int y = box.y + 30; y < box.y + 90 && file_x < 0; y++) {
        for (int x = box.x + 2; x < box.x + 60 && file_x < 0; x++) {
            if (before.Luma(x, y) > 180) {
                file_x = x, bar_y = y + 4;
            }
        }
    }
    ASSERT_GT(file_x, 0) << "no File label";
    Click(file_x + 6, bar_y);

    // The File menu: Export is the fourth text row from the bottom (above the
    // two toggles and Close).
    std::vector<int> rows;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        rows = s.rgba.empty() ? std::vector<int>() : TextRows(s, file_x, file_x + 80, bar_y + 14, bar_y + 420);
        return rows.size() >= 7;
    })) << rows.size() << " rows";
    Click(file_x + 30, rows[rows.size() - 4]);

    // The export page opens in the middle of the window; its wide button is
    // the footer at the bottom of the dark panel below the centre.
    int cx = box.x + box.width / 2, panel_bottom = -1;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        if (s.rgba.empty()) {
            return false;
        }
        int y = box.y + box.height / 2;
        int dark = 0;
        for (; y < box.y + box.height - 60; y++) {
            int luma = s.Luma(cx, y);
            if (luma < 0x70) {
                dark++;
            } else if (dark > 20 && luma > 0xC0) {
                break;
            }
        }
        panel_bottom = dark > 20 && y < box.y + box.height - 60 ? y : -1;
        return panel_bottom > 0;
    })) << "no panel";
    Pause(500);
    Click(cx, panel_bottom - 20);

    ASSERT_TRUE(WaitFor([&] { return access(exported.c_str(), F_OK) == 0; })) << "nothing exported";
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
