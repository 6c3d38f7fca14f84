#include "tests/export/export_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "server/sv_public.h"
#include "server/sv_file.h"
#include "server/sv_sample.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"
#include "utilities/mt_path.h"

void ExportTest::SetUp() {
    PanelTest::SetUp();
    if (!job_initialised) {
        OS_InitJobs();
    }
    MT_CreateFolders();
    host_values.export_prop = 1;
    host_values.export_location = 0;
    host_values.export_format = 0;
}

void ExportTest::TearDown() {
    // A test that stopped at a failed assertion can leave an export sampling, so it is cancelled
    // before the base teardown.
    if (SV_IsRunning()) {
        SV_CancelSample();
    }
    PanelTest::TearDown();
}

export_page_t *ExportTest::OpenExportPage(float x0, float y0, float x1, float y1) {
    float *rect = com.transform.export_rect;
    // Set before the panel opens, as the page takes its size from here: 0, 0, 400, 300 shows 400
    // by 300.
    rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
    com.selected_tool = TOOL_EXPORT;
    panel_t *panel = UI_OpenPanel(PANEL_EXPORT);
    page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
    return page ? (export_page_t *)WG_GetData(page->widget) : nullptr;
}

// True at once when nothing is sampling; false when panels run away or the passes run out first.
bool ExportTest::FinishExport() {
    for (int i = 0; i < 20000 && SV_SampleRunning(); i++) {
        SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
        Think(1);
        if (PanelsRunAway()) {
            return false;
        }
        usleep(1000);
    }
    return !SV_SampleRunning();
}

void ExportTest::PaintSomething(int32_t order_index) {
    snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_LT(order_index, s->layerCount);
    // A negative index makes a new layer; others go through the stack order to an id.
    layer_t *layer = order_index < 0 ? SV_CreateLayer(s, 0, nullptr, 0) : s->layersById[s->layerOrder[order_index]];
    ASSERT_NE(layer, nullptr);
    const int32_t w = 32, h = 32;
    im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
    for (int32_t i = 0; i < w * h; i++) {
        pixels[i] = {16384, 0, 0, 16384};
    }
    SV_PastePixels(layer, 8, 8, w, h, pixels);
    Sync();
}

void ExportTest::ClosePanels() {
    // The next link is read after the close call, so a panel has to stay linked until a later
    // Think removes it.
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        UI_ClosePanel(p, -1);
    }
    for (int i = 0; i < 100 && ui_panels.next != &ui_panels; i++) {
        Think(50);
    }
}

std::string Identify(const std::string &folder, const std::string &path, const char *format) {
    std::string listing = folder + "/identify.txt";
    if (TestX11_Run({"/usr/bin/identify", "-format", format, path}, "", listing) != 0) {
        return "(unreadable)";
    }
    return TestEnv_ReadFile(listing);
}

ZenityStandIn::ZenityStandIn(const std::string &answer, const std::string &args_file) {
    std::string dir = std::string(getenv("HOME")) + "/zenity-bin";
    mkdir(dir.c_str(), 0700);
    std::string script = "#!/bin/sh\n";
    if (!args_file.empty()) {
        // The redirection truncates, so the file holds the last call's arguments only.
        script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file + "'\n";
    }
    script += answer.empty() ? "exit 1\n" : "printf '%s\\n' '" + answer + "'\n";
    TestEnv_WriteFile(dir + "/zenity", script);
    chmod((dir + "/zenity").c_str(), 0755);
    old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
}

ZenityStandIn::~ZenityStandIn() { setenv("PATH", old_path.c_str(), 1); }
