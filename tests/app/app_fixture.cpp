/*
 * Builds and takes down the application core around each test, and gives the tests helpers to open
 * a document, run the engine and read what was printed. SetUp works from the bottom up: fakes,
 * folders, settings, widgets, the view, and then the core, which finds the view already in
 * com_shell. The engine is not started there; OpenDocument does that, and TearDown stops it only
 * if it runs. Sync drives engine frames by hand, and TakeErrors empties the shared print buffers
 * so that messages stay with the step that caused them.
 */
#include "tests/app/app_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "corvella/settings/host.h"
#include "corvella/view/vi_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "server/sv_public.h"

void PlaceWidget(widget_t *widget, int32_t x, int32_t y, int32_t w, int32_t h) {
    WG_SetLeft(widget, WG_EDGE_LEFT, x);
    WG_SetTop(widget, WG_EDGE_TOP, y);
    WG_SetRight(widget, WG_EDGE_WIDTH, w);
    WG_SetBottom(widget, WG_EDGE_HEIGHT, h);
}

void AppTest::SetUp() {
    // Has to come first: it clears com_shell and shuts the view module down, which would undo the
    // view and the pointers set below.
    Fake_Reset();
    WidgetTest_InitHunk();
    MT_CreateFolders();
    Host_RegisterSettings();
    Host_LoadSettings();
    saved_print_flags = print_flags;
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    WG_Init();
    window = WG_Create(nullptr, "window");
    PlaceWidget(window, 0, 0, 1200, 800);
    wg.window = window;
    area = WG_Create(window, "canvas_area");
    PlaceWidget(area, 60, 40, 1080, 680);
    view = VI_Create(area, -1, nullptr, 0);
    view_widget = view->widget;
    PlaceWidget(view_widget, 0, 0, 1080, 680);
    com_shell.view = view;
    com_shell.window = window;
    com_shell.canvas_area = area;
    Com_Init();
    VI_SetCamera(view, &com.camera);
    // No test starts the test program itself as a new window.
    Str_WideCopy(com_process_executable, u"/nonexistent/corvella", 4096);
    // Drops what start-up printed, so that a test's first TakeErrors returns only its own
    // messages.
    TakeErrors();
    fake.tool_calls.clear();
}

void AppTest::TearDown() {
    Fake_RestoreTools();
    if (SV_IsRunning()) {
        SV_Shutdown();
    }
    Com_Shutdown();
    WG_Shutdown();
    VI_Shutdown();
    Host_ShutdownSettings();
    com_shell = com_shell_t{};
    com_window = com_window_calls_t{};
    com_process_executable[0] = 0;
    TakeErrors();
    Print_SetFlags(saved_print_flags);
}

void AppTest::OpenDocument(const std::string &name, bool create, int32_t width, int32_t height) {
    MT_SetVariableInt64("last_snapshot_limit", 30);
    const float white[3] = {0.0f, 0.0f, 1.0f};
    std::u16string path = name == "*" ? u"*" : Wide(name[0] == '/' ? name : Path(name));
    // As the program starts the engine: with the interface's density.
    SV_SetInterfaceDpi(Metric_Scale(96, win_scale_level));
    int ok = SV_Init(path.c_str(), width, height, UNIT_PIXEL, 300, white, 64, create ? SV_INIT_CREATE : 0);
    ASSERT_EQ(ok, 1) << TakeErrors();
    TakeErrors();
}

void AppTest::Sync() {
    // Gives up after 20000 rounds of at least 500 microseconds, so about ten seconds at the least;
    // the check after the loop then reports the timeout.
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
}

void AppTest::Pointer(float x, float y, int32_t flags, int32_t device) {
    wg.last_pointer.x = x;
    wg.last_pointer.y = y;
    wg.last_pointer.flags = flags;
    wg.last_pointer.device = device;
}

std::string AppTest::TakeErrors() {
    std::string out;
    char *error = Print_TakeLastError();
    if (error) {
        out += error;
        Heap_LockedFree(error);
    }
    Spin_Lock(&print_lock);
    // Only detaches the buffer under the lock. Length and capacity go to zero with the pointer, so
    // the next print starts a new buffer while this one is copied and freed outside the lock.
    char *queue = print_console_queue.data;
    print_console_queue.data = nullptr;
    print_console_queue.length = print_console_queue.capacity = 0;
    Spin_Unlock(&print_lock);
    if (queue) {
        out += queue;
        Heap_LockedFree(queue);
    }
    return out;
}
