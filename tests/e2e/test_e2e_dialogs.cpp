// Every file dialog the program opens, shown by Debian's own zenity in the
// test's X server and answered by keys as a person answers it: Save, Save
// as, Open, Import, and Export to "Folder…" in each export format. While a
// dialog is up the window goes on drawing: the menu that opened it goes
// away at once, not once the dialog closes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_dialog.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"

namespace {

class Dialogs : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (access("/usr/bin/zenity", X_OK) != 0) {
            GTEST_SKIP() << "zenity is not installed (tools/setup installs it)";
        }
        // The one-time note about saving and exporting would take the first save.
        ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    }
    void TearDown() override {
        Sys_RegistryDelete(u"shown_save_export_panel");
        Sys_RegistryDelete(u"export_location");
        Sys_RegistryDelete(u"export_format");
    }
};

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string Identify(const std::string &file, const char *format) {
    std::string listing = E2E_Home() + "/identify.txt";
    if (TestX11_Run({"/usr/bin/identify", "-format", format, file}, "", listing) != 0) {
        return "(unreadable)";
    }
    return TestEnv_ReadFile(listing);
}

// The File menu's rows of text once it stands open under its label; empty
// when it did not open.
std::vector<int> OpenFileMenu(const e2e_window_box_t &box, int *file_x) {
    int bar_y = -1;
    std::vector<int> rows;
    e2e_screen_t s;
    if (!E2E_WaitFor([&] {
            s = E2E_Still();
            return (bar_y = E2E_MenuBarY(s, box)) > 0 && (*file_x = E2E_FileLabelX(s, box, bar_y)) > 0;
        })) {
        return rows;
    }
    E2E_Click(*file_x + 6, bar_y);
    // New, Open, Open recent, Save, Save as, Import, Export.
    E2E_WaitFor([&] {
        e2e_screen_t shown = E2E_Still();
        rows = shown.Empty() ? std::vector<int>() : E2E_TextRows(shown, *file_x, *file_x + 80, bar_y + 14, bar_y + 420);
        return rows.size() >= 7;
    });
    return rows.size() >= 7 ? rows : std::vector<int>();
}

// Moves a window of another program, as a person drags it aside.
void MoveWindow(unsigned long window, int x, int y) {
    TestX11_Run({"/usr/bin/xdotool", "windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
}

TEST_F(Dialogs, SaveSaveAsOpenAndImportAnswerTheRealDialog) {
    e2e_real_programs_t real;
    // Save opens in the program's documents folder, Save as where the
    // document is: a name alone is typed there, as most people do.
    const std::string folder = home + "/Documents/Corvella", red = home + "/red.png";
    const std::string first = folder + "/first.cvl", second = folder + "/second.cvl";
    ASSERT_EQ(TestX11_Run({"/usr/bin/convert", "-size", "96x96", "xc:#ff0000", red}), 0);
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();

    // Import, from the File menu: the picture comes in as a layer, red on
    // the canvas.
    int file_x = 0;
    std::vector<int> rows = OpenFileMenu(box, &file_x);
    ASSERT_FALSE(rows.empty()) << "no File menu";
    E2E_Click(file_x + 30, rows[5]);
    unsigned long dialog = E2E_WaitFileDialog("Import");
    ASSERT_NE(dialog, 0u) << "no Import dialog\n" << E2E_Messages();
    ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, red, false));
    auto reds = [&] {
        return E2E_Count(E2E_Screenshot(), box.x, box.y, box.x + box.width, box.y + box.height,
                         [](e2e_rgb_t p) { return p.r > 220 && p.g < 40 && p.b < 40; });
    };
    EXPECT_TRUE(E2E_WaitFor([&] { return reds() > 2000; })) << "the picture did not come in\n" << E2E_Messages();

    // Save: the untitled document asks where.
    E2E_Key("ctrl+s");
    dialog = E2E_WaitFileDialog("Save");
    ASSERT_NE(dialog, 0u) << "no Save dialog\n" << E2E_Messages();
    ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, "first.cvl", true));
    ASSERT_TRUE(E2E_WaitFor([&] { return Exists(first) && E2E_Saved(program); })) << program.Title();

    // Save as.
    E2E_Key("ctrl+shift+s");
    dialog = E2E_WaitFileDialog("Save as");
    ASSERT_NE(dialog, 0u) << "no Save as dialog\n" << E2E_Messages();
    ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, "second.cvl", true));
    ASSERT_TRUE(E2E_WaitFor([&] { return Exists(second) && E2E_Saved(program); })) << program.Title();

    // A Cancel says nothing and changes nothing.
    E2E_Key("ctrl+o");
    dialog = E2E_WaitFileDialog("Open");
    ASSERT_NE(dialog, 0u) << "no Open dialog";
    ASSERT_TRUE(E2E_CancelFileDialog(dialog));
    EXPECT_TRUE(E2E_Sync());
    EXPECT_EQ(E2E_ProgramWindows().size(), 1u);

    // Open from the File menu. The menu is gone from the screen while the
    // dialog is still up, where the dialog, moved aside, leaves the window
    // uncovered: the window drew a frame meanwhile.
    // The part of the menu over the canvas, clear of the tool bar's buttons
    // that the pointer passes, is white paper again once the menu is gone.
    rows = OpenFileMenu(box, &file_x);
    ASSERT_FALSE(rows.empty()) << "no File menu";
    const int menu_x0 = file_x + 60, menu_y0 = rows[2], menu_x1 = file_x + 160, menu_y1 = rows[6] + 10;
    auto paper = [&] {
        return E2E_Count(E2E_Screenshot(), menu_x0, menu_y0, menu_x1, menu_y1,
                         [](e2e_rgb_t p) { return p.r > 240 && p.g > 240 && p.b > 240; });
    };
    const int area = (menu_x1 - menu_x0) * (menu_y1 - menu_y0);
    ASSERT_LT(paper(), area / 2) << "no menu shown";
    E2E_Click(file_x + 30, rows[1]);
    dialog = E2E_WaitFileDialog("Open");
    ASSERT_NE(dialog, 0u) << "no Open dialog\n" << E2E_Messages();
    MoveWindow(dialog, menu_x1 + 40, E2E_SCREEN_H - E2E_DIALOG_H);
    ASSERT_GE(E2E_WindowGeometry(dialog).x, menu_x1) << "the dialog still covers the menu";
    int shown = -1;
    EXPECT_TRUE(E2E_WaitFor([&] { return (shown = paper()) == area; }))
        << "the menu stayed drawn while the dialog was up: " << area - shown << " of " << area << " pixels";
    // The first file opens in a window of its own.
    ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, first, false));
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_ProgramWindows().size() == 2; })) << "the file did not open";
    pid_t opened = E2E_WindowPid(E2E_ProgramWindows()[1]);
    ASSERT_GT(opened, 0);
    ASSERT_NE(opened, program.pid);
    kill(opened, SIGTERM);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_ProgramWindows().size() == 1; }));

    EXPECT_EQ(E2E_Messages(), "");
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
}

std::string Box(const e2e_rect_t &r) {
    return r.Found() ? std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," +
                           std::to_string(r.y1)
                     : "nothing";
}

// The first Save shows the note on saving and exporting; its Return goes on
// to Save's dialog, and the note has left the window by then: with the
// dialog moved aside, the window's middle shows just what it showed before
// Ctrl+S.
TEST_F(Dialogs, TheFirstSavesNoteIsGoneWhileItsDialogIsUp) {
    ASSERT_EQ(Sys_RegistryDelete(u"shown_save_export_panel"), 0);
    e2e_real_programs_t real;
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height * 3 / 4);
    e2e_screen_t before = E2E_Still();
    ASSERT_FALSE(before.Empty());
    E2E_Key("ctrl+s");
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the note on saving and exporting";
    E2E_Key("Return");
    unsigned long dialog = E2E_WaitFileDialog("Save");
    ASSERT_NE(dialog, 0u) << "Got it did not go on to the save dialog\n" << E2E_Messages();
    // The dialog over the screen's bottom right corner alone.
    const int aside_x = E2E_SCREEN_W - 150, aside_y = E2E_SCREEN_H - 100;
    MoveWindow(dialog, aside_x, aside_y);
    ASSERT_GE(E2E_WindowGeometry(dialog).x, aside_x - 1) << "the dialog did not move aside";
    // Where the note stood, in the window's middle: clear of the rulers,
    // whose marks follow the pointer and leave with it when the dialog
    // first maps over it, and of the pointer itself.
    const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const int x0 = cx - 300, y0 = cy - 150, x1 = cx + 300, y1 = cy + 150;
    ASSERT_LT(x1, aside_x);
    int differing = -1;
    e2e_screen_t during;
    EXPECT_TRUE(E2E_WaitFor([&] {
        during = E2E_Screenshot();
        return (differing = E2E_Differing(before, during, x0, y0, x1, y1)) == 0;
    })) << "the note stayed drawn while the dialog was up: " << differing << " pixels differ in "
        << Box(E2E_ChangedBox(before, during, x0, y0, x1, y1));
    EXPECT_FALSE(E2E_FindPage(E2E_Screenshot(), box).found) << "a page shows while the dialog is up";
    ASSERT_TRUE(E2E_CancelFileDialog(dialog));
    EXPECT_EQ(E2E_Messages(), "");
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// Export to "Folder…" in each format: the dialog answers with a name
// without its extension, and the file of that format is written there.
TEST_F(Dialogs, ExportToAFolderAnswersTheRealDialogInEachFormat) {
    e2e_real_programs_t real;
    // The dialog opens in Pictures: the name alone is typed there.
    const std::string folder = home + "/Pictures";
    mkdir(folder.c_str(), 0700);
    struct format_t {
        const char16_t *index;
        const char *extension, *magick;
    } formats[] = {{u"0", "png", "PNG"}, {u"1", "jpg", "JPEG"}, {u"2", "tga", "TGA"},
                   {u"3", "bmp", "BMP"} /* ImageMagick says BMP3 */, {u"4", "psd", "PSD"},  {u"5", "tif", "TIFF"}};
    ASSERT_EQ(Sys_RegistryWrite(u"export_location", u"5"), 0);  // "Folder…"
    for (const format_t &format : formats) {
        SCOPED_TRACE(format.extension);
        ASSERT_EQ(Sys_RegistryWrite(u"export_format", format.index), 0);
        // Each name begins unlike the files before it, so that no list of
        // names completing it comes up to take the Return.
        const std::string chosen = std::string(format.extension) + "-picture";
        const std::string written = folder + "/" + chosen + "." + format.extension;
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
        e2e_window_box_t box = program.Geometry();
        int file_x = 0;
        std::vector<int> rows = OpenFileMenu(box, &file_x);
        ASSERT_FALSE(rows.empty()) << "no File menu";
        E2E_Click(file_x + 30, rows[6]);
        E2E_Still();
        // A file of the format stands in the folder already, so that the
        // dialog shows when it has read the folder.
        TestEnv_WriteFile(folder + "/seed." + format.extension, "");
        ASSERT_TRUE(E2E_ExportDraggedArea(box));
        unsigned long dialog = E2E_WaitFileDialog("Export");
        ASSERT_NE(dialog, 0u) << "no Export dialog\n" << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFileListed(dialog)) << "the dialog never listed the folder";
        ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, chosen, true));
        ASSERT_TRUE(E2E_WaitFor([&] { return Exists(written) && Identify(written + "[0]", "%m").rfind(format.magick, 0) == 0; }))
            << "nothing exported to " << written << "\n" << E2E_Messages();
        EXPECT_EQ(E2E_Messages(), "");
        kill(program.pid, SIGTERM);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
}

}  // namespace
