/*
 * Drives the pen tests on one X server that the suite setup starts and every test shares.
 * StartProgram launches a program in a fresh home and stores its window in box, which OffX and so
 * PenLeave read, so it has to run before a pen stroke. A stroke goes to the server as separate
 * proximity, move and button events, and WaitForStroke then polls screenshots until the paint
 * shows.
 */
#include "tests/pen/pen_fixture.h"

#include <stdlib.h>

#include "tests/common/test_env.h"

namespace {

bool server_up;
std::string server_why;

}  // namespace

void PenFixture::SetUpTestSuite() {
    std::string home = TestEnv_Home();
    setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
    if (PenServer_Missing().empty()) {
        server_up = PenServer_Start(home, &server_why);
    }
}

void PenFixture::TearDownTestSuite() {
    PenServer_Stop();
    unsetenv("CORVELLA_MESSAGE_LOG");
}

void PenFixture::SetUp() {
    // Missing packages skip the test, while a server that failed to start fails it with the reason
    // in server_why.
    std::string missing = PenServer_Missing();
    if (!missing.empty()) {
        GTEST_SKIP() << "No X server with real input devices here: " << missing;
    }
    ASSERT_TRUE(server_up) << server_why;
}

void PenFixture::StartProgram(pen_program_t *program) {
    // A home of its own for each program: what one left (settings, a
    // document to recover) is not the next one's start.
    folder = TestEnv_Home();
    setenv("CORVELLA_MESSAGE_LOG", (folder + "/messages.log").c_str(), 1);
    program->folder = folder;
    std::string why;
    ASSERT_TRUE(program->Start(folder + "/pen.cvl", &why)) << why << TestEnv_ReadFile(folder + "/messages.log");
    box = program->Geometry();
    ASSERT_GT(box.width, 600);
    ASSERT_GT(box.height, 500);
}

void PenFixture::PenEnter(pen_device_t end, double x, double y) {
    const int steps = 8;
    // With 8 steps of 3, a pen bound for x = 100 comes into range at 76, hovers through 79 and 82,
    // and ends exactly on 100 when i is 0.
    PenServer_Proximity(end, 1, x - steps * 3, y);
    for (int i = steps - 1; i >= 0; i--) {
        PenServer_Move(end, x - i * 3, y, 0.0);
    }
}

void PenFixture::PenDraw(pen_device_t end, double x0, double x1, double y, double p0, double p1) {
    PenServer_Button(end, 1, 1, x0, y, p0);
    const int steps = 60;
    for (int i = 1; i <= steps; i++) {
        double t = (double)i / steps;
        PenServer_Move(end, x0 + (x1 - x0) * t, y, p0 + (p1 - p0) * t);
    }
    PenServer_Button(end, 1, 0, x1, y, 0.0);
}

void PenFixture::PenLeave(pen_device_t end, double y) {
    PenServer_Move(end, OffX(), y, 0.0);
    PenServer_Proximity(end, 0, OffX(), y);
}

void PenFixture::PenStroke(pen_device_t end, double x0, double x1, double y, double p0, double p1) {
    PenEnter(end, x0, y);
    PenDraw(end, x0, x1, y, p0, p1);
    PenLeave(end, y);
}

void PenFixture::MouseStroke(double x0, double x1, double y) {
    PenServer_Move(PEN_MOUSE, x0, y);
    PenServer_Button(PEN_MOUSE, 1, 1, x0, y);
    for (int i = 1; i <= 40; i++) {
        PenServer_Move(PEN_MOUSE, x0 + (x1 - x0) * i / 40, y);
    }
    PenServer_Button(PEN_MOUSE, 1, 0, x1, y);
}

bool PenFixture::WaitForStroke(double x0, double x1, double y, int *painted) {
    // From 100 to 300 this gives 18, the samples at 110, 120 and on to 280; 17 painted ones are
    // enough, so one missed column is tolerated.
    int columns = (int)((x1 - x0 - 20) / 10);
    return PenWait([&] {
        pen_screen_t s = Screen();
        *painted = 0;
        for (int x = (int)x0 + 10; x < (int)x1 - 10; x += 10) {
            *painted += s.DarkInColumn(x, (int)y - 10, (int)y + 10) > 0;
        }
        return *painted >= columns - 1;
    });
}
