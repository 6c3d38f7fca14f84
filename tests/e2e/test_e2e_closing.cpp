// Finished work is kept on the way out, as a person meets it.
//
// The page that waits for pending work before the window closes
// ("Corvella must finish all pending work before closing") takes Return
// without leaving: a brightness adjustment of a page-sized layer, confirmed
// a moment before the close while it still computes, is in the document
// after Return on that page, and the document opens on it.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"

namespace {

// The mean luma of a rectangle of the screen, every other pixel.
double MeanLuma(const e2e_screen_t &s, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y += 2) {
        for (int x = x0; x < x1; x += 2) {
            int l = s.Luma(x, y);
            if (l >= 0) {
                sum += l;
                n++;
            }
        }
    }
    return n ? sum / n : -1;
}

// On the panel's centre column the slider handles are the first light runs
// of their size: the title's letters there are shorter, and the OK button
// comes below them. The centres of the runs of `tall` to 2 x `tall` light
// rows, from the top.
std::vector<int> LightRuns(const e2e_screen_t &s, int x, int y0, int y1, int tall) {
    std::vector<int> centres;
    for (int y = y0; y < y1; y++) {
        int run = 0;
        while (y + run < y1 && s.Luma(x, y + run) > 200) {
            run++;
        }
        if (run >= tall && run <= 2 * tall) {
            centres.push_back(y + run / 2);
        }
        y += run;
    }
    return centres;
}

// The console's answer to a line: the whole console copied with Control+A
// once it holds the line's echo and `after` behind it, from the echo on.
std::string ConsoleAnswer(const std::string &home, const std::string &line, const std::string &after) {
    std::string copied;
    E2E_TypeLine(line);
    E2E_Key("ctrl+a");
    E2E_WaitFor([&] {
        copied = TestX11_XclipOut(home, "UTF8_STRING");
        size_t at = copied.rfind("]" + line);
        return at != std::string::npos && copied.find(after, at) != std::string::npos;
    });
    size_t at = copied.rfind("]" + line);
    return at == std::string::npos ? "" : copied.substr(at);
}

// The line of the history list that marks the current step.
std::string CurrentStepLine(const std::string &list) {
    size_t mark = list.find(" <---------");
    if (mark == std::string::npos) {
        return "";
    }
    size_t start = list.rfind('\n', mark);
    return list.substr(start == std::string::npos ? 0 : start + 1, mark - (start == std::string::npos ? 0 : start + 1));
}

TEST_F(EndToEnd, ReturnOnTheClosingPageKeepsAnAdjustmentStillComputing) {
    const std::string document = home + "/adjusted.cvl";
    int cx = 0, cy = 0;
    // A part of the page that the adjustment's panel leaves in sight.
    auto page = [&](const e2e_screen_t &s) { return MeanLuma(s, cx - 300, cy + 150, cx + 300, cy + 240); };
    double plain = 0;
    e2e_window_box_t box;
    {
        e2e_program_t program;
        ASSERT_TRUE(program.Start({document, "--width", "4000", "--height", "3000"}));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus() && E2E_Saved(program); })) << program.Title();
        box = program.Geometry();
        cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        // The bucket fills the whole 4000 x 3000 page of the layer.
        E2E_Move(cx, cy);
        E2E_Key("u");
        E2E_Click(cx, cy);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
        E2E_Move(box.x + 100, box.y + box.height / 3);
        plain = page(E2E_Still());
        ASSERT_LT(plain, 160) << "the page was not filled";

        // Ctrl+L: the adjustment's first step is stored while its panel is
        // open, before any value is chosen.
        std::vector<int> handles;
        E2E_Key("ctrl+l");
        ASSERT_TRUE(E2E_WaitFor([&] {
            handles = LightRuns(E2E_Still(), cx, cy - 200, cy + 200, 14);
            return handles.size() >= 2;
        })) << handles.size() << " handles";
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
        // Brightness up, then at once OK (Return) and the window's close.
        std::vector<std::pair<int, int>> drag;
        for (int x = cx; x <= cx + 40; x += 5) {
            drag.push_back({x, handles[0]});
        }
        E2E_Drag(drag);
        E2E_KeyThenClickClose("Return", box);
        ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the closing page did not show";
        E2E_Keep(E2E_Screenshot(), "closing-page");
        E2E_Key("Return");
        // The page waits until everything is stored and then closes the window.
        EXPECT_EQ(program.WaitForExit(), 0);
    }

    e2e_program_t again;
    ASSERT_TRUE(E2E_StartReady(again, document));
    E2E_Move(box.x + 100, box.y + box.height / 3);
    e2e_screen_t shown = E2E_Still();
    E2E_Keep(shown, "reopened");
    EXPECT_GT(page(shown), plain + 40) << "the adjustment's pixels were lost";
    E2E_Key("ctrl+grave");
    E2E_Still();
    std::string list = ConsoleAnswer(home, "snapshotList", " snapshots, ");
    EXPECT_NE(CurrentStepLine(list).find("\"Adjust value\""), std::string::npos) << list;
    ASSERT_EQ(kill(again.pid, SIGTERM), 0);
    EXPECT_EQ(again.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
