// Exporting as a person does it: File > Export, a drag across the endless
// canvas for the area, then the export tool's page, the page's wide Export
// button writes export-0001.png into the Export folder, and the file's card
// slides into the export bar at the window's bottom; a card's menu deletes
// what it shows. Everything is found on the screenshot.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_find.h"

namespace {

// Pixels of the card's body (a grey gradient from #5B5B5B to #4B4B4B) in
// the bottom strip of the window.
bool CardGrey(int luma) { return luma >= 0x48 && luma <= 0x5C; }

int CardPixels(const e2e_screen_t &s, const e2e_window_box_t &box) {
    int n = 0;
    for (int y = box.y + box.height - 50; y < box.y + box.height - 2; y++) {
        for (int x = box.x + 2; x < box.x + 240; x++) {
            n += CardGrey(s.Luma(x, y));
        }
    }
    return n;
}

// The card's menu strip: on the row through the card's middle, the card's
// rightmost column, less half the strip; `top` is the card's first row.
// x < 0 while no card shows.
struct strip_t {
    int x = -1, y = -1, top = -1;
};
strip_t CardStrip(const e2e_screen_t &s, const e2e_window_box_t &box) {
    strip_t strip;
    int bottom = -1;
    for (int y = box.y + box.height - 70; y < box.y + box.height - 2; y++) {
        int n = 0;
        for (int x = box.x + 2; x < box.x + 240; x++) {
            n += CardGrey(s.Luma(x, y));
        }
        if (n >= 150) {
            strip.top = strip.top < 0 ? y : strip.top;
            bottom = y;
        }
    }
    if (strip.top < 0) {
        return strip_t{};
    }
    strip.y = (strip.top + bottom) / 2;
    for (int x = box.x + 2, run = 0; x < box.x + box.width / 2; x++) {
        run = CardGrey(s.Luma(x, strip.y)) ? run + 1 : 0;
        if (run > 4) {
            strip.x = x;
        }
    }
    strip.x -= 8;
    return strip;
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

    ASSERT_TRUE(E2E_ExportDraggedArea(box));
    ASSERT_TRUE(E2E_WaitFor([&] { return access(exported.c_str(), F_OK) == 0; }))
        << "nothing exported\n" << E2E_Messages();
    std::string listing = home + "/identify.txt";
    ASSERT_EQ(TestX11_Run({"/usr/bin/identify", "-format", "%m", exported}, "", listing), 0);
    EXPECT_EQ(TestEnv_ReadFile(listing), "PNG");
    ASSERT_TRUE(E2E_WaitFor([&] { return CardPixels(E2E_Screenshot(), box) > 3000; })) << "no card in the export bar";
    EXPECT_EQ(E2E_Messages(), "");
}

// "Delete file" on a card of a folder: the card's strip opens its menu, the
// last entry asks, and the answer Delete takes the folder with its files.
// A card is made for what the program wrote (here the console's dump); the
// dump is then swapped for a folder of the same time, so the card shows a
// folder that is current.
TEST_F(EndToEnd, AFoldersCardDeletesTheFolderWithItsFiles) {
    std::string written = home + "/dumped.txt", folder = home + "/folder";
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/folders.cvl"));
    e2e_window_box_t box = program.Geometry();
    auto console_shown = [&](const e2e_screen_t &s) {
        int grey = E2E_Count(s, box.x, box.y + 40, box.x + box.width, box.y + box.height / 2 - 20, [](e2e_rgb_t p) {
            return p.r == 0x23 && p.g == 0x23 && p.b == 0x23;
        });
        return grey > box.width * (box.height / 2 - 60) / 2;
    };
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("ctrl+grave");
    ASSERT_TRUE(E2E_WaitFor([&] { return console_shown(E2E_Screenshot()); })) << "no console";
    E2E_TypeLine("condump " + written);
    ASSERT_TRUE(E2E_WaitFor([&] { return access(written.c_str(), F_OK) == 0; })) << "nothing dumped";
    E2E_Key("ctrl+grave");
    strip_t strip;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        strip = CardStrip(s, box);
        return strip.x > 0 && !console_shown(s);
    })) << "no card";

    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TestEnv_WriteFile(folder + "/a.png", "a");
    TestEnv_WriteFile(folder + "/b.txt", "b");
    struct stat st;
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    ASSERT_EQ(renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, written.c_str(), RENAME_EXCHANGE), 0);

    E2E_Click(strip.x, strip.y);
    e2e_rect_t menu;
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        menu = E2E_FindMenu(s, strip.x, strip.y - 100, 400);
        // The bar below the card is of the menu's grey: the menu's lines end
        // above the card.
        rows = menu.Found() ? E2E_TextRows(s, menu.x0, menu.x1, menu.y0, std::min(menu.y1, strip.top - 2))
                            : std::vector<int>();
        return rows.size() == 3;
    })) << "Show file in folder, Show file properties, Delete file: " << rows.size() << " rows, menu " << menu.x0
        << "," << menu.y0 << " to " << menu.x1 << "," << menu.y1 << ", strip " << strip.x << "," << strip.y << ", last "
        << (rows.empty() ? -1 : rows.back());
    E2E_Keep(E2E_Screenshot(), "card-menu");
    E2E_Click((menu.x0 + menu.x1) / 2, rows[2]);

    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "no question";
    e2e_screen_t asked = E2E_Still();
    E2E_Keep(asked, "delete-question");
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(asked, E2E_FindPage(asked, box), &button_y);
    ASSERT_EQ(buttons.size(), 2u) << "Delete, Cancel";
    EXPECT_EQ(access((written + "/a.png").c_str(), F_OK), 0) << "nothing goes before the answer";
    E2E_Click(buttons[1], button_y);
    EXPECT_TRUE(E2E_WaitFor([&] { return access(written.c_str(), F_OK) != 0; })) << "the folder stays";
    EXPECT_TRUE(E2E_WaitFor([&] { return CardStrip(E2E_Still(), box).x < 0; })) << "the card stays";
    E2E_Keep(E2E_Screenshot(), "card-gone");
    EXPECT_EQ(access(folder.c_str(), F_OK), 0) << "the dump, swapped aside, is not the card's";
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
