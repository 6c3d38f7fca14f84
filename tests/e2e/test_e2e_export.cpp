// Exporting as a person does it: File > Export, a drag across the endless
// canvas for the area, then the export tool's page, the page's wide Export
// button writes export-0001.png into the Export folder, and the file's card
// slides into the export bar at the window's bottom. Everything is found on
// the screenshot.
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_find.h"

namespace {

// Pixels of the card's body (a grey gradient from #5B5B5B to #4B4B4B) in
// the bottom strip of the window.
int CardPixels(const e2e_screen_t &s, const e2e_window_box_t &box) {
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
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);
    e2e_screen_t before;
    int bar_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        before = E2E_Screenshot();
        return (bar_y = E2E_MenuBarY(before, box)) > 0;
    })) << "no menu bar";
    EXPECT_LT(CardPixels(before, box), 200) << "no card before the export";
    int file_x = E2E_FileLabelX(before, box, bar_y);
    ASSERT_GT(file_x, 0) << "no File label";
    E2E_Click(file_x + 6, bar_y);

    // The File menu: Export is its seventh line of text (New, Open, Open
    // recent, Save, Save as, Import, Export).
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        rows = s.Empty() ? std::vector<int>() : E2E_TextRows(s, file_x, file_x + 80, bar_y + 14, bar_y + 420);
        return rows.size() >= 7;
    })) << rows.size() << " rows";
    E2E_Click(file_x + 30, rows[6]);
    E2E_Still();

    // On an endless canvas Export first asks for the area: a drag across it.
    int ax = box.x + box.width / 4, ay = box.y + box.height / 3;
    std::vector<std::pair<int, int>> drag;
    for (int step = 0; step <= 10; step++) {
        drag.push_back({ax + step * 20, ay + step * 12});
    }
    E2E_Drag(drag);

    // The export page opens in the middle of the window; below its middle
    // the first light band down a column left of the centre (clear of the
    // label's letters) is the wide Export button. The page slides and fades
    // in: the button is taken once the window stands still.
    int cx = box.x + box.width / 2 - 100;
    int button_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] { return (button_y = E2E_FindWideButton(E2E_Still(), box, cx)) > 0; }))
        << "no Export button";
    E2E_Click(cx, button_y);
    ASSERT_TRUE(E2E_WaitFor([&] { return access(exported.c_str(), F_OK) == 0; }))
        << "nothing exported\n" << E2E_Messages();
    std::string listing = home + "/identify.txt";
    ASSERT_EQ(TestX11_Run({"/usr/bin/identify", "-format", "%m", exported}, "", listing), 0);
    EXPECT_EQ(TestEnv_ReadFile(listing), "PNG");
    ASSERT_TRUE(E2E_WaitFor([&] { return CardPixels(E2E_Screenshot(), box) > 3000; })) << "no card in the export bar";
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
