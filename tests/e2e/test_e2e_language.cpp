// The interface language as a person switches it: the language chosen for
// the next start is stored, the program starts again, and the window's
// caption, the menu bar's labels (their widgets' sizes in the widget tree
// the console dumps) and the menu bar's pixels are those of German.
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// The menu bar's lines of the widget tree that "widgetList" writes: its
// widgets with their rectangles, which follow the labels' widths. The
// console is closed again and has gone from the screen on return.
std::vector<std::string> MenuBarWidgets(const e2e_window_box_t &box, const std::string &file) {
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    E2E_Still();
    E2E_TypeLine("widgetList > " + file);
    std::vector<std::string> lines;
    E2E_WaitFor([&] { return E2E_EndsWith(TestEnv_ReadFile(file), " widgets\n"); });
    std::string text = TestEnv_ReadFile(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.find("ui_menu_bar") != std::string::npos) {
            lines.push_back(line);
        }
    }
    E2E_Key("ctrl+grave");
    E2E_Still();
    return lines;
}

std::string MenuStrip(const e2e_screen_t &s, const e2e_window_box_t &box) {
    std::string strip;
    for (int y = box.y; y < box.y + 80 && y < E2E_SCREEN_H; y++) {
        size_t row = 4 * ((size_t)y * E2E_SCREEN_W + (size_t)box.x);
        strip += s.rgba.substr(row, 4 * (size_t)std::min(box.width, 600));
    }
    return strip;
}

TEST_F(EndToEnd, GermanChosenForTheNextStartShowsAGermanMenuBar) {
    // On a new untitled document, so that the caption carries an interface text.
    e2e_program_t english;
    ASSERT_TRUE(english.Start("--force-new"));
    ASSERT_TRUE(english.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return english.Title().find("Untitled") != std::string::npos; })) << english.Title();
    e2e_window_box_t box = english.Geometry();
    E2E_Still();
    std::vector<std::string> english_widgets = MenuBarWidgets(box, home + "/english.txt");
    e2e_screen_t english_screen = E2E_Screenshot();
    ASSERT_FALSE(english_screen.Empty());
    E2E_ClickClose(box);
    ASSERT_EQ(english.WaitForExit(), 0);

    // What the language page stores for the next start.
    ASSERT_EQ(MT_GetVariableInt("language_after_restart"), LANGUAGE_ENGLISH);
    MT_SetVariableString("language_after_restart", "3");

    e2e_program_t german;
    ASSERT_TRUE(german.Start("--force-new"));
    ASSERT_TRUE(german.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return german.Title().find("Unbenannt") != std::string::npos; })) << german.Title();
    box = german.Geometry();
    E2E_Still();
    std::vector<std::string> german_widgets = MenuBarWidgets(box, home + "/german.txt");
    e2e_screen_t german_screen = E2E_Screenshot();
    ASSERT_FALSE(german_screen.Empty());
    E2E_ClickClose(box);
    EXPECT_EQ(german.WaitForExit(), 0);

    // The same menu bar widgets, sized for other words, drawn differently.
    ASSERT_FALSE(english_widgets.empty());
    EXPECT_EQ(german_widgets.size(), english_widgets.size());
    EXPECT_NE(german_widgets, english_widgets);
    EXPECT_NE(MenuStrip(german_screen, box), MenuStrip(english_screen, box));
    // The language stays for the start after.
    EXPECT_EQ(MT_GetVariableInt("language_after_restart"), LANGUAGE_GERMAN);
}

}  // namespace
