/*
 * Runs the real engine for tests that open, paint and save documents. The fixtures prepare the
 * home folder, variables and output flags, and on the way out shut the engine down and put the
 * flags back. Work advances in frames, so the waiting helpers keep driving frames or jobs under a
 * bound, and a stall fails the test instead of hanging it. The output capture, the hooked clock
 * and the global brush state are shared by the whole process, which is why teardown releases each
 * of them.
 */
#include "tests/server/persist_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <chrono>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "server/sv_local.h"
#include "server/sv_stroke.h"
#include "utilities/blend.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

void DocTest::SetUp() {
    home = TestEnv_Home();
    MT_CreateFolders();
    MT_SetVariableInt64("last_snapshot_limit", 30);
    MT_SetVariableInt64("auto_save", 1);
    path = home + "/doc.cvl";
    flags_at_start = print_flags;
}

void DocTest::TearDown() {
    // A test may have shut the engine down itself, so this runs only when it is still up.
    if (sv.running) {
        SV_Shutdown();
    }
    Print_SetFlags(flags_at_start);
}

uint32_t session_now;
uint32_t SessionClock(void) { return session_now; }

void ClockedSessionTest::SetUp() {
    home = TestEnv_Home();
    MT_CreateFolders();
    MT_SetVariableInt64("auto_save", 1);
    flags_at_start = print_flags;
    Print_SetFlags(PRINT_NO_STDOUT);
    // The job system outlives a single test: the first test that needs it starts it, and teardown
    // leaves it running.
    if (!job_initialised) {
        OS_InitJobs();
    }
    session_now = 1000000;
    Std_SetClockHook(SessionClock);
    // This capture stays open for the whole test; Printed closes it to read the text and opens the
    // next one.
    Print_BeginCapture();
}

void ClockedSessionTest::TearDown() {
    if (sv_tool_state.stroke != nullptr) {
        // The drop flag has to be set before the stroke ends, and the stroke has to end before the
        // engine shuts down.
        sv_tool_state.stroke_flags |= STROKE_DROP;
        SV_EndStroke();
    }
    if (sv.running) {
        SV_Shutdown();
    }
    // Taken after the shutdown, so what the engine prints while stopping is captured as well; the
    // text is the caller's to free.
    char *text = Print_EndCapture();
    if (text != nullptr) {
        Mem_Free(text);
    }
    Std_SetClockHook(nullptr);
    if (brush != nullptr) {
        BR_FreeBrush(brush);
        // br.active and br.params still point into the brush just freed when MakeRoundBrush made
        // it, so the global state is wiped with it.
        memset(&br, 0, sizeof(br));
        BR_PurgeDabCache();
    }
    Print_SetFlags(flags_at_start);
}

std::string ClockedSessionTest::Printed() {
    char *text = Print_EndCapture();
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) {
        Mem_Free(text);
    }
    Print_BeginCapture();
    return out;
}

void ClockedSessionTest::Open(const std::string &file, int32_t width, int32_t height, int32_t flags) {
    const float white[3] = {0.0f, 0.0f, 1.0f};
    // A failed assertion leaves only this function; a caller that must stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(SV_Init(Wide(file).c_str(), width, height, UNIT_PIXEL, 72, white, 64, flags), 1) << Printed();
}

int DocTest::Init(const std::string &file, int32_t flags, int32_t width, int32_t height, std::string *out) {
    const float hsv[3] = {0.0f, 0.0f, 1.0f};
    std::u16string wide = file == "*" ? u"*" : Wide(file);
    Print_BeginCapture();
    int result = SV_Init(wide.c_str(), width, height, UNIT_PIXEL, 300, hsv, 64, flags);
    char *text = Print_EndCapture();
    if (out != nullptr) {
        *out = text ? text : "";
    }
    if (text) {
        Mem_Free(text);
    }
    return result;
}

void DocTest::Sync() {
    // At most 20000 frames with 0.5 ms of sleep after each, so at least 10 s pass before giving
    // up; the check after the loop tells success from running out.
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
}

std::u16string Wide(const std::string &s) {
    char16_t buffer[4096];
    return Str_Utf8ToWide(buffer, s.c_str(), 4096) < 0 ? u"" : buffer;
}

std::string Narrow(const char16_t *s) {
    char buffer[4096];
    return Str_WideToUtf8(buffer, s, sizeof(buffer)) < 0 ? "" : buffer;
}

bool Exists(const std::string &path) {
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    return stat(path.c_str(), &st) == 0;
}

std::string TakeNews() {
    char16_t news[MT_PATH_SIZE + 512];
    if (!SV_TakeNews(news, (int32_t)(sizeof(news) / sizeof(news[0])))) {
        return "";
    }
    return Narrow(news);
}

std::string TakeLastError() {
    char *text = Print_TakeLastError();
    std::string out = text ? text : "";
    if (text) {
        Mem_Free(text);
    }
    return out;
}

void AddLayer(const char16_t *name) {
    snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, name, 0), nullptr);
}

std::vector<std::u16string> LayerNames() {
    std::vector<std::u16string> names;
    const snapshot_t *s = sv_current_snapshot;
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        // layerOrder holds layer ids, not pointers, and each id indexes layersById.
        names.push_back(s->layersById[s->layerOrder[i]]->wname);
    }
    return names;
}

bool HasLayer(const char16_t *name) {
    std::vector<std::u16string> names = LayerNames();
    return std::find(names.begin(), names.end(), std::u16string(name)) != names.end();
}

void MakeRoundBrush(float size, brush_t **out) {
    BR_InitTables();
    memset(&br, 0, sizeof(br));
    // The brush is handed out before the wait below can fail, so its owner can still free it after
    // a failed assertion.
    brush_t *brush = BR_CreateBrush(~0u);
    *out = brush;
    brush->params.kind = BR_KIND_BUILDUP;
    brush->params.size = size;
    brush->params.hardness = 1;
    BR_InitTip(brush);
    br.active = brush;
    br.params = &brush->params;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The tip is ready once neither job is left; BR_UpdateJobs is polled for up to 30 s to get
    // there.
    while ((brush->tip_a_job || brush->tip_b_job) && std::chrono::steady_clock::now() < deadline) {
        BR_UpdateJobs();
        usleep(500);
    }
    ASSERT_FALSE(brush->tip_a_job || brush->tip_b_job) << "the tip was never built";
}

// With `first` false a stroke must already be running, and ending it is left to the caller.
void PenPoint(float x, float y, double time, bool first) {
    pen_sample_t sample = {x, y, 1.0f, 0, 0, 0, time, 0, 0};
    if (first) {
        SV_BeginStroke(0, 0, u"Brush", BLEND_NORMAL, 1);
        ASSERT_NE(sv_tool_state.stroke, nullptr);
        SV_StrokeFirstPoint(&sample);
    } else {
        SV_StrokeAddPoint(&sample);
    }
}

// Places lie 300 apart in a grid of 9 columns and 6 rows: round 10 is at (450, 450), and round 54
// falls on round 0's place again.
float RoundX(int32_t round) { return 150.0f + (float)(round % 9) * 300.0f; }
float RoundY(int32_t round) { return 150.0f + (float)(round / 9 % 6) * 300.0f; }

// Unless `frame` moves the clock itself, a round takes 300 + 10 * (32 * 20 + 200) = 8700 ms.
void PaintRound(int32_t round, uint32_t *now, const std::function<void()> &frame) {
    char16_t name[32];
    MT_SnPrintfWide(name, 32, u"Round %i", round);
    ASSERT_NO_FATAL_FAILURE(AddLayer(name));
    ASSERT_NO_FATAL_FAILURE(frame());
    *now += 300;
    const float x = RoundX(round), y = RoundY(round);
    // A fatal failure in here returns from the lambda alone, so the calls below are wrapped once
    // more to leave the round.
    auto pen = [&](float px, float py, bool first) {
        ASSERT_NO_FATAL_FAILURE(PenPoint(px, py, (double)*now, first));
        ASSERT_NO_FATAL_FAILURE(frame());
        *now += 20;
    };
    for (int32_t stroke = 0; stroke < 10; stroke++) {
        const float dy = (float)stroke * 12.0f;
        for (int32_t i = 0; i < 16; i++) {
            ASSERT_NO_FATAL_FAILURE(pen(x + (float)i * 8.0f, y + dy, i == 0));
        }
        // The way back belongs to the same stroke: it starts at the x where the way out ended, 4
        // lower.
        for (int32_t i = 15; i >= 0; i--) {
            ASSERT_NO_FATAL_FAILURE(pen(x + (float)i * 8.0f, y + dy + 4.0f, false));
        }
        SV_EndStroke();
        ASSERT_NO_FATAL_FAILURE(frame());
        *now += 200;
    }
}

void LoadEveryTile() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SV_AllBlobsLoaded() && std::chrono::steady_clock::now() < deadline) {
        // Id 0 is the document's head, not a tile. The table is walked again on each pass, as
        // blobs asked for earlier may still be on their way.
        for (int32_t id = 1; id < sv.toc_count; id++) {
            if (sv.toc[id].type == BLOB_NODE && sv.toc[id].loaded == nullptr && sv.toc[id].n_state != N_STATE_COMPUTED) {
                SV_GetLoadedBlob(id);
            }
        }
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1);
        usleep(200);
    }
    ASSERT_TRUE(SV_AllBlobsLoaded());
}

// One buffer serves every lock, so tiles overwrite each other and it can't be read back as a
// picture of the view.
static uint8_t shown_atlas_tile[128 * 128 * 4];

static int32_t LockShownTile(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *pitch, void **pixels) {
    *pitch = 128 * 4;
    *pixels = shown_atlas_tile;
    return 1;
}

static void UnlockShownTile(int32_t) {}

void ShowView(shown_view_t *shown, float x, float y, int32_t width, int32_t height, float zoom) {
    memset(shown, 0, sizeof(*shown));
    shown->view.id = 1;
    shown->view.focused = 1;
    shown->view.width = width;
    shown->view.height = height;
    shown->view.position[0] = x;
    shown->view.position[1] = y;
    shown->view.zoom = zoom;
    shown->view.flip[0] = shown->view.flip[1] = 1.0f;
    shown->api.view_count = 1;
    // The api points into the same struct, so `shown` must stay where it is, uncopied, for as long
    // as frames use it.
    shown->api.views = &shown->view;
    shown->api.lock = LockShownTile;
    shown->api.unlock = UnlockShownTile;
}
