// Work is never lost, as a person meets it: strokes painted one after
// another without a pause (the pen never rests off the canvas for more than
// a frame) are in the file when the program is killed, once the file shows
// two commits after them; a document whose file is deleted while it is open
// stops calling itself saved and is saved again, with all its strokes, or
// is kept under its name when the session ends first; one that another
// program writes into in place is never written into again, and its work
// goes on in a file of its own in the recovery folder.
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/e2e/e2e_zone.h"

namespace {

std::string Number(int n) { return std::to_string(n); }

// Strokes in four columns of short horizontal lines below the console, clear
// of the side bars.
struct Grid {
    int left, top, width;
    int X0(int k) const { return left + (k % 4) * width / 4 + 10; }
    int X1(int k) const { return left + (k % 4 + 1) * width / 4 - 30; }
    int Y(int k) const { return top + (k / 4) * 16; }
};

// Starts on the document and paints a stroke until it is saved, then
// deletes the file under the program and paints a second stroke, 80 pixels
// below: the strokes' rows come back.
void StrokeDeleteAndStrokeAgain(e2e_program_t &program, const std::string &document, int *x0, int *x1, int *y0,
                                int *y1) {
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    e2e_window_box_t box = program.Geometry();
    *x0 = box.x + box.width / 4;
    *x1 = box.x + box.width * 3 / 4;
    *y0 = box.y + box.height / 2;
    *y1 = *y0 + 80;
    const int left = *x0 + 10, right = *x1 - 10;
    E2E_Stroke(*x0, *x1, *y0);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), left, right, *y0) > 0; }));
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    ASSERT_EQ(unlink(document.c_str()), 0);
    ASSERT_TRUE(E2E_WaitFor([&] { return !E2E_Saved(program); })) << "still called saved: " << program.Title();
    E2E_Stroke(*x0, *x1, *y1);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), left, right, *y1) > 0; }));
}

TEST_F(EndToEnd, StrokesPaintedWithoutAPauseSurviveAKill) {
    std::string document = home + "/nonstop.cvl";
    Grid grid;
    int rows = 0;
    int kept = -1;  // the last stroke the file must hold
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartOnDocument(program, document));
        e2e_window_box_t box = program.Geometry();
        E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
        E2E_Key("ctrl+grave");
        E2E_Still();
        // The window as it stands once the console is down; the console
        // pushes the menu and tool bars down to a little below the middle.
        box = program.Geometry();
        ASSERT_GT(box.height, 400);
        grid = {box.width / 5, box.height * 7 / 10, box.width * 3 / 5};
        rows = (box.height - 40 - grid.top) / 16;
        ASSERT_GE(rows, 8);

        // Each line of the console is one frame's input: the pen moves along
        // a stroke, or lifts and lands at the next stroke's start at once.
        auto pen = [&](int x, int y, const char *pressure) {
            return "pen_inject " + Number(x) + " " + Number(y) + " " + pressure;
        };
        E2E_TypeLine(pen(grid.X0(0), grid.Y(0), "0"));
        E2E_TypeLine(pen(grid.X0(0), grid.Y(0), "0.7"));
        int64_t wanted = -1;
        int k = 0;
        for (; k < rows * 4 - 1; k++) {
            int x0 = grid.X0(k), x1 = grid.X1(k), y = grid.Y(k);
            E2E_TypeLine(pen((2 * x0 + x1) / 3, y, "0.7"));
            E2E_TypeLine(pen((x0 + 2 * x1) / 3, y, "0.7"));
            E2E_TypeLine(pen(x1, y, "0.7") + ";" + pen(x1, y, "0") + ";" + pen(grid.X0(k + 1), grid.Y(k + 1), "0.7"));
            int64_t generation = E2E_FileGeneration(document);
            ASSERT_GE(generation, 0);
            if (k == 2) {
                // A commit decided before stroke 2 ended may still be on its
                // way; the second one after it was decided later.
                kept = k;
                wanted = generation + 2;
            } else if (wanted >= 0 && generation >= wanted) {
                break;
            }
        }
        ASSERT_GE(kept, 0);
        ASSERT_LT(k, rows * 4 - 1) << "the file never reached generation " << wanted << " while painting";
        // Killed in the middle of the next stroke, the pen on the canvas.
        E2E_TypeLine(pen((2 * grid.X0(k + 1) + grid.X1(k + 1)) / 3, grid.Y(k + 1), "0.7"));
        E2E_Keep(E2E_Screenshot(), "before-kill");
        ASSERT_EQ(kill(program.pid, SIGKILL), 0);
        waitpid(program.pid, nullptr, 0);
        program.pid = 0;
    }

    // A second start shows the file as the storage left it.
    e2e_program_t again;
    ASSERT_TRUE(E2E_StartReady(again, document));
    e2e_window_box_t box = again.Geometry();
    e2e_screen_t screen = E2E_Still();
    E2E_Keep(screen, "after-kill");
    for (int k = 0; k <= kept; k++) {
        int xa = box.x + grid.X0(k) + 10, xb = box.x + grid.X1(k) - 10, y = box.y + grid.Y(k);
        EXPECT_GT(E2E_PaintedOnRow(screen, xa, xb, y), (xb - xa) * 9 / 10) << "stroke " << k;
    }
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(EndToEnd, ADeletedDocumentIsSavedAgainWithItsStrokes) {
    // The one-time note about saving and exporting would take the first save.
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    std::string document = home + "/vanishing.cvl";
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    {
        e2e_program_t program;
        StrokeDeleteAndStrokeAgain(program, document, &x0, &x1, &y0, &y1);
        ASSERT_FALSE(HasFatalFailure());
        E2E_Still();
        EXPECT_FALSE(Exists(document));
        EXPECT_FALSE(E2E_Saved(program));

        // Save puts it back under its name, with both strokes.
        E2E_Key("ctrl+s");
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
        EXPECT_TRUE(Exists(document));
        E2E_ClickClose(program.Geometry());
        EXPECT_EQ(program.WaitForExit(), 0);
        EXPECT_EQ(E2E_Messages(), "");
    }
    e2e_program_t again;
    ASSERT_TRUE(E2E_StartReady(again, document));
    e2e_screen_t screen = E2E_Still();
    EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y0), (x1 - x0) / 2);
    EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y1), (x1 - x0) / 2);
}

// The session ends (SIGTERM) while the file is gone and the work since is
// unsaved: the program puts the document back under its name, the next
// start says so, and it holds both strokes.
TEST_F(EndToEnd, ADeletedDocumentIsKeptWhenTheSessionEnds) {
    std::string document = home + "/kept.cvl";
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    {
        e2e_program_t program;
        StrokeDeleteAndStrokeAgain(program, document, &x0, &x1, &y0, &y1);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_TRUE(Exists(document));
    char16_t kept[1024] = {0};
    EXPECT_EQ(Sys_RegistryRead(u"kept_document", kept, 1024), 0);
    char16_t wide[1024] = {0};
    for (size_t i = 0; i < document.size(); i++) {
        wide[i] = (unsigned char)document[i];
    }
    EXPECT_TRUE(std::u16string(kept) == std::u16string(wide)) << "the setting names another place";
    e2e_program_t again;
    ASSERT_TRUE(E2E_StartReady(again, document));
    e2e_screen_t screen = E2E_Still();
    EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y0), (x1 - x0) / 2);
    EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y1), (x1 - x0) / 2);
    // Told once: the setting is gone.
    EXPECT_NE(Sys_RegistryRead(u"kept_document", kept, 1024), 0);
}

double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// A setting's text, which here holds only ASCII.
std::string Narrow(const char16_t *text) {
    std::string out;
    for (; *text; text++) {
        out += (char)*text;
    }
    return out;
}

// The .cvl files of the recovery folder.
std::vector<std::string> RecoveryFiles(void) {
    return E2E_ListDocuments(std::string(getenv("XDG_DATA_HOME")) + "/Corvella/Recovery");
}

// Another program writes into the open document while a stroke is saved:
// the next stroke meets it. The window stays open on a file of the
// document's own in the recovery folder, which has its name, and
// painting goes on there for seconds after (each stroke saved, a sign the
// program still runs); the stranger's file is never written. At SIGTERM
// every stroke, from before the write and after it, is in the kept file,
// and the next start is told where it is.
TEST_F(EndToEnd, ADocumentAnotherProgramWritesIntoGoesOnInAFileOfItsOwn) {
    // The one-time note about saving and exporting would take the first save.
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    enum { ZEROED_MIDDLE, TRUNCATED };
    const struct {
        const char *name;
        int how;
    } cases[] = {{"4 KB zeroed in its middle, copied back over it", ZEROED_MIDDLE}, {"truncated to 0", TRUNCATED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &old : RecoveryFiles()) {
            unlink(old.c_str());
        }
        const std::string document = home + "/overwritten.cvl";
        unlink(document.c_str());
        int x0 = 0, x1 = 0, top = 0, strokes = 0;
        const int spacing = 36, most = 8;
        std::string kept;
        {
            e2e_program_t program;
            ASSERT_TRUE(E2E_StartOnDocument(program, document));
            e2e_window_box_t box = program.Geometry();
            x0 = box.x + box.width / 4;
            x1 = box.x + box.width * 3 / 4;
            top = box.y + box.height * 3 / 10;
            auto paint = [&](int k) {
                E2E_Stroke(x0, x1, top + k * spacing);
                return E2E_WaitFor(
                    [&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, top + k * spacing) > 0; });
            };
            ASSERT_TRUE(paint(strokes++));
            ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();

            // As `cp` writes a copy over it (the same file, emptied and
            // written again), or as a tool that empties it.
            std::string theirs;
            if (c.how == ZEROED_MIDDLE) {
                theirs = TestEnv_ReadFile(document);
                ASSERT_GT(theirs.size(), 8192u);
                theirs.replace(theirs.size() / 2 - 2048, 4096, std::string(4096, '\0'));
            }
            FILE *f = fopen(document.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
            fclose(f);
            const double written = Seconds();

            ASSERT_TRUE(paint(strokes++));
            ASSERT_TRUE(E2E_WaitFor([&] {
                std::vector<std::string> files = RecoveryFiles();
                if (files.size() != 1) {
                    return false;
                }
                kept = files[0];
                std::string name = kept.substr(kept.rfind('/') + 1);
                return program.Title().rfind(name + " - ", 0) == 0 && E2E_FileGeneration(kept) > 0;
            })) << "title: " << program.Title() << ", running: " << program.Running();
            EXPECT_EQ(kept.substr(kept.rfind('/') + 1), "overwritten.cvl") << "the kept file has not its name";
            // Painting goes on in the kept file, each stroke saved there (the
            // title keeps its "*": the file is no place the person chose).
            while (strokes < most && (strokes < 3 || Seconds() - written < 5.0)) {
                int64_t before = E2E_FileGeneration(kept);
                ASSERT_TRUE(paint(strokes)) << "stroke " << strokes << ", running: " << program.Running();
                ASSERT_TRUE(E2E_WaitFor([&] { return E2E_FileGeneration(kept) > before; }))
                    << "stroke " << strokes << ": " << program.Title();
                strokes++;
            }
            ASSERT_TRUE(program.Running());
            EXPECT_EQ(TestEnv_ReadFile(document), theirs) << "written into";
            std::string name = kept.substr(kept.rfind('/') + 1);
            EXPECT_EQ(program.Title().rfind(name + " - ", 0), 0u) << program.Title();

            ASSERT_EQ(kill(program.pid, SIGTERM), 0);
            EXPECT_EQ(program.WaitForExit(), 0);
        }
        EXPECT_EQ(RecoveryFiles(), std::vector<std::string>{kept});
        char16_t said[1024] = {0};
        EXPECT_EQ(Sys_RegistryRead(u"kept_document", said, 1024), 0);
        EXPECT_EQ(Narrow(said), kept) << "the setting names another place";

        // A copy of it opened elsewhere shows every stroke.
        std::string copy = home + "/kept.cvl";
        TestEnv_WriteFile(copy, TestEnv_ReadFile(kept));
        {
            e2e_program_t again;
            ASSERT_TRUE(E2E_StartReady(again, copy));
            e2e_screen_t screen = E2E_Still();
            for (int k = 0; k < strokes; k++) {
                EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, top + k * spacing), (x1 - x0) / 2)
                    << "stroke " << k;
            }
        }
        unlink(copy.c_str());
        Sys_RegistryDelete(u"kept_document");
    }
}

// The session ends (SIGTERM) the moment after the last stroke: its input is
// with the program, not yet taken by a frame. It is taken before the end,
// and a stroke whose pen is still down is finished there, so the file holds
// every stroke the person painted.
TEST_F(EndToEnd, StrokesPaintedRightBeforeTheSessionEndsAreKept) {
    for (bool lift : {true, false}) {
        SCOPED_TRACE(lift ? "the last stroke released" : "the pen still down");
        std::string document = home + (lift ? "/released.cvl" : "/pen-down.cvl");
        const int strokes = 3;
        auto row = [](const e2e_window_box_t &box, int k) { return box.y + box.height * 3 / 10 + k * 60; };
        {
            e2e_program_t program;
            ASSERT_TRUE(E2E_StartOnDocument(program, document));
            e2e_window_box_t box = program.Geometry();
            int x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
            for (int k = 0; k < strokes - 1; k++) {
                E2E_Stroke(x0, x1, row(box, k));
            }
            E2E_SendStroke(x0, x1, row(box, strokes - 1), lift);
            ASSERT_EQ(kill(program.pid, SIGTERM), 0);
            EXPECT_EQ(program.WaitForExit(), 0);
            if (!lift) {
                E2E_ButtonUp(1);
            }
        }
        EXPECT_EQ(E2E_Messages(), "") << "the end said work was lost";
        e2e_program_t again;
        ASSERT_TRUE(E2E_StartReady(again, document));
        e2e_window_box_t box = again.Geometry();
        int x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
        e2e_screen_t screen = E2E_Still();
        for (int k = 0; k < strokes; k++) {
            EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, row(box, k)), (x1 - x0) / 2) << "stroke " << k;
        }
        ASSERT_EQ(kill(again.pid, SIGTERM), 0);
        EXPECT_EQ(again.WaitForExit(), 0);
    }
}

}  // namespace
