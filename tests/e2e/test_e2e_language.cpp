// The interface language as a person switches it: the language chosen for
// the next start is stored, the program starts again, and the window's
// caption, the menu bar's labels (their widgets' sizes in the widget tree
// the console dumps) and the menu bar's pixels are those of German.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

#include "win/win_mt_system.h"
#include "win/win_mt_variable.h"

namespace {

// Helpers of the shared file that this test has no use for.
[[maybe_unused]] void (*const unused_stroke)(int, int, int) = Stroke;
[[maybe_unused]] int (*const unused_painted)(const screen_t &, int, int, int) = PaintedOnRow;

// The program on a new untitled document, so that its caption carries an
// interface text.
bool StartUntitled(program_t &program) {
    std::vector<std::string> args = {CORVELLA_E2E_PROGRAM, "--force-new"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return posix_spawn(&program.pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

void TypeLine(const std::string &line) {
    Xdotool({"type", "--delay", "30", line});
    Pause(100);
    Xdotool({"key", "Return"});
}

// The menu bar's lines of the widget tree that "widgetList" writes: its
// widgets with their rectangles, which follow the labels' widths.
std::vector<std::string> MenuBarWidgets(program_t &program, const window_box_t &box, const std::string &file) {
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height - 60)});
    Xdotool({"key", "ctrl+grave"});
    Pause(500);
    TypeLine("widgetList > " + file);
    std::vector<std::string> lines;
    WaitFor([&] { return EndsWith(TestEnv_ReadFile(file), " widgets\n"); }, 30.0);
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
    Xdotool({"key", "ctrl+grave"});
    Pause(500);
    return lines;
}

std::string MenuStrip(const screen_t &s, const window_box_t &box) {
    std::string strip;
    for (int y = box.y; y < box.y + 80 && y < SCREEN_H; y++) {
        size_t row = 4 * ((size_t)y * SCREEN_W + (size_t)box.x);
        strip += s.rgba.substr(row, 4 * (size_t)std::min(box.width, 600));
    }
    return strip;
}

TEST_F(EndToEnd, GermanChosenForTheNextStartShowsAGermanMenuBar) {
    program_t english;
    ASSERT_TRUE(StartUntitled(english));
    ASSERT_TRUE(english.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return english.Title().find("Untitled") != std::string::npos; })) << english.Title();
    window_box_t box = Geometry(english.window);
    Pause(1000);
    std::vector<std::string> english_widgets = MenuBarWidgets(english, box, home + "/english.txt");
    screen_t english_screen = Screenshot();
    ASSERT_FALSE(english_screen.rgba.empty());
    ClickClose(box);
    ASSERT_EQ(english.WaitForExit(), 0);

    // What the language page stores for the next start.
    ASSERT_EQ(MT_GetVariableInt("language_after_restart"), LANGUAGE_ENGLISH);
    MT_SetVariableString("language_after_restart", "3");

    program_t german;
    ASSERT_TRUE(StartUntitled(german));
    ASSERT_TRUE(german.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return german.Title().find("Unbenannt") != std::string::npos; })) << german.Title();
    box = Geometry(german.window);
    Pause(1000);
    std::vector<std::string> german_widgets = MenuBarWidgets(german, box, home + "/german.txt");
    screen_t german_screen = Screenshot();
    ASSERT_FALSE(german_screen.rgba.empty());
    ClickClose(box);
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
