// The engine side of the selection tools and the paint bucket, on layers of
// real pixels read through the engine's compositor: refusals and their
// notices, floods driven tile by tile through the frame stage (whole tiles
// of one colour in one step), the bucket's fill and one-step undo, the layer
// queries and the select-all scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "brush/sh_flood.h"
#include "brush/sh_span.h"
#include "server/sv_select_all.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "tests/server/persist_fixture.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/im_pixel.h"

namespace {

// Pixels are four 16-bit channels, alpha last, with 0x4000 as full. Colour is premultiplied by
// alpha, so pure red at half opacity is {0x2000, 0, 0, 0x2000} and a clear pixel is all zeros.
const int16_t BLACK[4] = {0, 0, 0, 0x4000};
const int16_t WHITE[4] = {0x4000, 0x4000, 0x4000, 0x4000};
const int16_t CLEAR[4] = {0, 0, 0, 0};
// Compared whole with what the engine shows, so a change of the wording in the engine has to be
// made here too.
const char *LEAK = "Found a leak. Please choose an enclosed area or lower threshold";

// The engine's message hooks are plain functions with no context argument, so what they record has
// to live outside the fixture. SetUp empties both lists, and a test that checks notices twice
// clears `shown` in between.
std::vector<std::string> shown, dismissed;

void RecordShown(const char16_t *text) { shown.push_back(Narrow(text)); }
void Dismissed(const char16_t *text) { dismissed.push_back(Narrow(text)); }

// The 8 bytes are four int16_t channels; `out` must have room for a whole pixel.
void Put(int16_t *out, const int16_t colour[4]) { memcpy(out, colour, 8); }

// Gives the tests recorded notices and blank tool state. A test draws a scene, sets the click in
// sv_tool_input, begins a tool and runs the flood stage by hand until the job is over, then looks
// at the current snapshot. No frame loop runs by itself, so a job moves only when a test calls its
// stage.
class SelectionEngineTest : public EngineTest {
  protected:
    // The base fixture comes first because the lines below write into the current snapshot it
    // provides.
    void SetUp() override {
        EngineTest::SetUp();
        SH_InitSpanCache();
        shown.clear();
        dismissed.clear();
        sv_show_message = RecordShown;
        sv_dismiss_message = Dismissed;
        sv.running = 1;
        // A document's background is opaque.
        memcpy(sv_current_snapshot->clearColor, WHITE, sizeof(WHITE));
        // The flood job, the tool input and the select-all work are globals that outlive a test.
        // Without the reset a click, a combine mode or a half-done job of one test would steer the
        // next.
        sv_flood_job = sv_flood_job_t();
        sv_tool_input = {{0, 0}, {0, 0}, 0, 0, 0, 1.0f};
        memset(&sv_select_work, 0, sizeof(sv_select_work));
    }
    // Releases what a test may have left, also after a failed assertion, while the engine's
    // snapshots still exist. The base fixture therefore comes last.
    void TearDown() override {
        if (sh_current_flood != nullptr) {
            SH_FreeFlood();
        }
        sv_flood_job = sv_flood_job_t();
        sv_show_message = nullptr;
        sv_dismiss_message = nullptr;
        // Two steps of the history can point at the same shape, as after a bucket fill. One
        // release per snapshot matches one reference held by each, and the pointer is cleared so
        // that nothing later finds a released shape.
        for (auto &step : Chain()) {
            snapshot_t *snapshot = SV_GetSnapshot(step.first);
            if (snapshot != nullptr && snapshot->selection != nullptr) {
                SH_ReleaseShape(snapshot->selection);
                snapshot->selection = nullptr;
            }
        }
        EngineTest::TearDown();
    }

    // Runs the flood stage until the job ends; the number of frames.
    int RunFloodFrames(int limit = 100000) {
        int frames = 0;
        // The kind goes back to 0 when a job finishes, leaks or gives up. The limit ends the loop
        // for a job that stays waiting; no failure is raised here, so the checks after the call
        // must notice it.
        while (SV_GetFloodKind() != 0 && frames < limit) {
            SV_FloodLoop(0);
            frames++;
        }
        return frames;
    }

    // Bounds the canvas by writing straight into the snapshot, which adds no step to the history.
    // The maximums are exclusive: a frame of 0, 0, 300, 200 has 299, 199 as its last pixel.
    void SetFrame(snapshot_t *snapshot, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        snapshot->frameSet = 1;
        snapshot->frameMins[0] = x0, snapshot->frameMins[1] = y0;
        snapshot->frameMaxs[0] = x1, snapshot->frameMaxs[1] = y1;
    }

    // Coverage of a selection at level 0 over a rectangle, as 0/1 per pixel.
    std::vector<uint8_t> Mask(const shape_t *shape, int32_t w, int32_t h) {
        // Row by row from the canvas origin: pixel (x, y) is at y * w + x. Anything selected
        // outside the w by h area goes unseen, so callers pick an area larger than the selection
        // they expect.
        std::vector<uint8_t> mask((size_t)w * h);
        std::vector<int16_t> row(w);
        for (int32_t y = 0; y < h; y++) {
            SH_GetSpanRun(shape, 0, 0, y, w, 0, 0, 0, row.data());
            for (int32_t x = 0; x < w; x++) {
                // These selections have hard edges. A partial coverage would otherwise turn into a
                // plain 1 below and hide a softened edge.
                EXPECT_TRUE(row[x] == 0 || row[x] == 0x4000);
                mask[(size_t)y * w + x] = row[x] != 0;
            }
        }
        return mask;
    }
};

// Channel mode 2 looks at alpha alone, which an opaque background would make the same everywhere.
// Layer mode 0 takes the visible layers and 3 the selected ones, so which background flag causes
// the refusal depends on the layer mode.
TEST_F(SelectionEngineTest, AlphaOnlyAndEmptyAreaRefusals) {
    snapshot_t *snapshot = sv_current_snapshot;
    layer_t *top = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    // A refused click must leave no step for the person to undo; the count is compared once all
    // cases have run.
    int32_t steps_before = (int32_t)Chain().size();
    struct Case {
        bool bucket;
        int32_t layer_mode, channel_mode;
        int32_t background_flags;
        const char *notice;
    } cases[] = {
        {false, 0, 2, LAYER_BACKGROUND | LAYER_VISIBLE,
         "You can't use magic wand with only alpha when background layer is visible"},
        {true, 0, 2, LAYER_BACKGROUND | LAYER_VISIBLE,
         "You can't use paint bucket with only alpha when background layer is visible"},
        {false, 3, 2, LAYER_BACKGROUND | LAYER_VISIBLE | LAYER_SELECTED,
         "You can't use magic wand with only alpha when background layer is selected"},
        {true, 3, 2, LAYER_BACKGROUND | LAYER_SELECTED,
         "You can't use paint bucket with only alpha when background layer is selected"},
        // Nothing painted on an unbounded canvas.
        {false, 3, 0, LAYER_BACKGROUND | LAYER_VISIBLE, "You can't magic wand an empty area"},
        {true, 3, 0, LAYER_BACKGROUND | LAYER_VISIBLE, "You can't paint bucket an empty area"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notice);
        shown.clear();
        // The flags are replaced whole, not added to, so no case inherits a visible or selected
        // background from the one before.
        background->flags = c.background_flags;
        if (c.bucket) {
            SV_BeginPaintBucket(c.layer_mode, c.channel_mode, 0);
        } else {
            SV_BeginMagicWand(c.layer_mode, c.channel_mode, 0);
        }
        // Compares the whole list, so a second notice for the same click fails as well as a wrong
        // one.
        EXPECT_EQ(shown, std::vector<std::string>{c.notice});
        EXPECT_EQ(SV_GetFloodKind(), 0);
        EXPECT_EQ(sh_current_flood, nullptr);
        // A new click first dismisses the tool's stale notices.
        EXPECT_NE(std::find(dismissed.begin(), dismissed.end(), c.notice), dismissed.end());
    }
    EXPECT_EQ((int32_t)Chain().size(), steps_before);
    (void)top;
}

TEST_F(SelectionEngineTest, FloodThatReachesTheGrownBoundsLeaks) {
    snapshot_t *snapshot = sv_current_snapshot;
    layer_t *layer = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    // A black ring of 20 x 20 pixels, transparent inside.
    PaintPixels(layer->id, 100, 100, 120, 120, [](int32_t x, int32_t y, int16_t *out) {
        bool ring = x == 100 || x == 119 || y == 100 || y == 119;
        Put(out, ring ? BLACK : CLEAR);
    });
    // Counted after the ring is painted, so that a step made by the painting is not mistaken for
    // one made by the wand.
    int32_t steps_before = (int32_t)Chain().size();
    // This falls in pixel (100, 99), directly above the ring's top row at y = 100.
    sv_tool_input.wand_click[0] = 100.5f, sv_tool_input.wand_click[1] = 99.5f;  // the margin outside the ring
    shown.clear();
    SV_BeginMagicWand(3, 0, 0);
    // The seed lies on the margin, one pixel inside the grown bounds.
    ASSERT_EQ(SV_GetFloodKind(), SV_FLOOD_WAND);
    RunFloodFrames();
    EXPECT_EQ(shown, std::vector<std::string>{LEAK});
    // A leak must free the flood and add no step, as if the click had not happened.
    EXPECT_EQ(sh_current_flood, nullptr);
    EXPECT_EQ((int32_t)Chain().size(), steps_before);

    // Inside the ring nothing leaks: an 18 x 18 selection.
    shown.clear();
    // The ring's walls are at 100 and 119, so the pixels inside run from 101 to 118, 18 each way.
    sv_tool_input.wand_click[0] = 110, sv_tool_input.wand_click[1] = 110;
    SV_BeginMagicWand(3, 0, 0);
    RunFloodFrames();
    EXPECT_TRUE(shown.empty());
    // A finished wand makes a new step, so the selection is looked for on the current snapshot and
    // not on the one taken at the start of the test.
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Magic wand tool");
    std::vector<uint8_t> mask = Mask(sv_current_snapshot->selection, 256, 256);
    for (int32_t y = 0; y < 256; y++) {
        for (int32_t x = 0; x < 256; x++) {
            bool inside = x > 100 && x < 119 && y > 100 && y < 119;
            ASSERT_EQ(mask[(size_t)y * 256 + x], inside ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(SelectionEngineTest, TooBigFloodGivesUp) {
    // A bounded empty canvas of 100 x 100 tiles takes more than 8001 steps.
    SetFrame(sv_current_snapshot, 0, 0, 128 * 100, 128 * 100);
    // The click is in the first tile. Even with a tile of one colour done in a single step, the
    // 100 * 100 = 10000 tiles are more than the flood may take.
    sv_tool_input.bucket_click[0] = 5, sv_tool_input.bucket_click[1] = 5;
    SV_BeginPaintBucket(0, 0, 0);
    ASSERT_EQ(SV_GetFloodKind(), SV_FLOOD_BUCKET);
    RunFloodFrames();
    EXPECT_EQ(shown, std::vector<std::string>{"Area too big for paint bucket tool"});
    EXPECT_EQ(sh_current_flood, nullptr);
    EXPECT_EQ(SV_GetFloodKind(), 0);
}

TEST_F(SelectionEngineTest, WaitsForTilesAndResumes) {
    SetFrame(sv_current_snapshot, 0, 0, 300, 200);
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    sv_tool_input.wand_click[0] = 10, sv_tool_input.wand_click[1] = 10;
    SV_BeginMagicWand(0, 0, 0);
    ASSERT_EQ(SV_GetFloodKind(), SV_FLOOD_WAND);
    // The flood waits while any work is queued: the tiles may still change
    // (here a clear layer over the paper, which the flood then passes).
    snapshot_t *painting = SV_BeginChange(u"Paint", nullptr, 0);
    // The layer is looked up by its id in the new snapshot, so that the work is queued on the step
    // being painted and not on the layer of the step before.
    QueueRect(painting->layersById[layer->id], 0, 0, 300, 200, 0, 0);
    for (int i = 0; i < 3; i++) {
        SV_FloodLoop(0);
    }
    EXPECT_EQ(SV_GetFloodKind(), SV_FLOOD_WAND);
    // Still the painting step: the waiting flood has added none of its own.
    EXPECT_EQ(sv_current_snapshot, painting);
    // Works off the queue, so that the node marked below is the one thing left for the flood to
    // wait for.
    SV_CalcLoop(0);
    // A node with work of its own makes the compositor answer "not yet".
    int32_t busy = sv_current_snapshot->layersById[layer->id]->root, key = SV_KeyFromPoint(10, 10);
    for (int32_t d = 0; d < SV_MAX_DEPTH; d++) {
        busy = sv.toc[busy].children[(key >> (2 * d)) & 3];
    }
    ASSERT_NE(busy, 0);
    sv.toc[busy].work[1]++;
    SV_FloodLoop(0);
    EXPECT_EQ(SV_GetFloodKind(), SV_FLOOD_WAND);
    // Takes back exactly what was added. With the count left up the flood would wait until the
    // frame limit.
    sv.toc[busy].work[1]--;
    RunFloodFrames();
    EXPECT_TRUE(shown.empty());
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    int32_t box[4];
    SH_GetLevelBounds(sv_current_snapshot->selection, 2, box);
    // The width of 300 is no multiple of the 128-pixel tile, so the box shows that the flood ends
    // at the frame and not at the edge of the last tile.
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{0, 0, 300, 200}));
}

TEST_F(SelectionEngineTest, MagicWandOnAMazeAndCombining) {
    // A maze of one-pixel corridors on a 256 x 256 bounded canvas.
    const int32_t size = 255;
    std::vector<uint8_t> open((size_t)256 * 256, 0);
    // The fixed seed gives the same maze on every run, so a failure can be repeated.
    std::mt19937 random(11);
    int32_t cells = size / 2;
    std::vector<uint8_t> seen((size_t)cells * cells, 0);
    std::vector<std::pair<int32_t, int32_t>> stack = {{0, 0}};
    seen[0] = 1;
    open[1 * 256 + 1] = 1;
    while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
        int32_t options[4], n = 0;
        for (int d = 0; d < 4; d++) {
            int32_t x = cx + dx[d], y = cy + dy[d];
            // A cell is entered once at most. That keeps loops out of the maze, while the walk
            // back along the stack lets it reach every cell.
            if (x >= 0 && y >= 0 && x < cells && y < cells && !seen[(size_t)y * cells + x]) {
                options[n++] = d;
            }
        }
        // A dead end: go back one cell and try its other neighbours. The stack runs empty once no
        // cell on the way back has an unvisited neighbour.
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        int d = options[random() % n];
        int32_t x = cx + dx[d], y = cy + dy[d];
        seen[(size_t)y * cells + x] = 1;
        // Opens the wall between the two cells, then the new cell itself. Going right from cell
        // (0, 0) opens pixels (2, 1) and (3, 1).
        open[(size_t)(2 * cy + 1 + dy[d]) * 256 + 2 * cx + 1 + dx[d]] = 1;
        open[(size_t)(2 * y + 1) * 256 + 2 * x + 1] = 1;
        stack.push_back({x, y});
    }
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    PaintPixels(layer->id, 0, 0, 256, 256, [&open](int32_t x, int32_t y, int16_t *out) {
        Put(out, open[(size_t)y * 256 + x] ? WHITE : BLACK);
    });
    SetFrame(sv_current_snapshot, 0, 0, 256, 256);
    snapshot_t *before = sv_current_snapshot;
    // The middle of pixel (1, 1), which is cell (0, 0) and therefore open.
    sv_tool_input.wand_click[0] = 1.5f, sv_tool_input.wand_click[1] = 1.5f;
    SV_BeginMagicWand(0, 0, 0);
    RunFloodFrames();
    ASSERT_NE(sv_current_snapshot, before);
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    // A perfect maze joins every corridor: the selection is every open pixel.
    EXPECT_EQ(Mask(sv_current_snapshot->selection, 256, 256), open);

    // Subtracting the same area again leaves nothing selected.
    sv_tool_input.combine = SH_SUBTRACT;
    SV_BeginMagicWand(0, 0, 0);
    RunFloodFrames();
    shape_t *left = sv_current_snapshot->selection;
    // Nothing selected may be either no shape at all or a shape that covers no pixel; both are
    // accepted.
    if (left != nullptr) {
        std::vector<uint8_t> none((size_t)256 * 256, 0);
        EXPECT_EQ(Mask(left, 256, 256), none);
    }
    // Undo brings back the maze selection.
    SV_Undo();
    EXPECT_EQ(Mask(sv_current_snapshot->selection, 256, 256), open);
}

TEST_F(SelectionEngineTest, PaintBucketFillsTheSelectionAndUndoesInOneStep) {
    snapshot_t *before = sv_current_snapshot;
    // With the background deselected, layer mode 3 sees just the new, empty layer. It is clear all
    // over the 1000 x 800 frame, so no painted edge can stop the fill and the selection alone
    // must.
    background->flags &= ~LAYER_SELECTED;
    layer_t *layer = AddLayer(before, LAYER_VISIBLE | LAYER_SELECTED);
    SetFrame(before, 0, 0, 1000, 800);
    before->selection = SH_RectShape(100, 50, 300, 250);
    shape_t *user_selection = before->selection;
    // Hue in degrees, then saturation and lightness; a lightness of 0.5 gives the pure hue.
    color_current[0] = 0, color_current[1] = 1, color_current[2] = 0.5f;  // pure red
    sv_tool_input.bucket_click[0] = 150, sv_tool_input.bucket_click[1] = 150;
    sv_tool_input.fill_opacity = 0.5f;
    SV_BeginPaintBucket(3, 0, 0);
    RunFloodFrames();
    EXPECT_TRUE(shown.empty());

    // The visible step keeps the user's selection.
    snapshot_t *step = sv_current_snapshot;
    ASSERT_NE(step, before);
    EXPECT_EQ(std::u16string(step->wtext), u"Paint bucket tool");
    // The same shape, not an equal one: what the flood found is used for the fill and must not
    // replace the selection the person made.
    EXPECT_EQ(step->selection, user_selection);
    // The step before the fill is directly behind it, which is what lets a single undo take back
    // the whole fill.
    EXPECT_EQ(SV_GetPrevSnapshot(step), before);

    // The empty layer is filled exactly inside the selection with the
    // colour at the fill opacity, premultiplied.
    SV_CalcLoop(0);
    const layer_t *filled = step->layersById[layer->id];
    // The area read goes ten pixels past the selection on each side, so paint that spills over an
    // edge is caught. Inside, half of 0x4000 gives 0x2000 for red and for alpha.
    for (int32_t y = 40; y < 260; y++) {
        for (int32_t x = 90; x < 310; x++) {
            bool inside = x >= 100 && x < 300 && y >= 50 && y < 250;
            std::vector<int16_t> want = inside ? std::vector<int16_t>{0x2000, 0, 0, 0x2000} : std::vector<int16_t>{0, 0, 0, 0};
            ASSERT_EQ(LayerPixel(filled, x, y), want) << x << "," << y;
        }
    }

    // One undo goes back to before the fill.
    SV_Undo();
    EXPECT_EQ(sv_current_snapshot, before);
    EXPECT_EQ(before->selection, user_selection);
    EXPECT_EQ(LayerPixel(before->layersById[layer->id], 150, 150), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST_F(SelectionEngineTest, PaintBucketStopsAtTheEdgesOfWhatItClicked) {
    // A white square on a black layer: the bucket fills the square only.
    background->flags &= ~LAYER_SELECTED;
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    SetFrame(sv_current_snapshot, 0, 0, 300, 300);
    PaintPixels(layer->id, 0, 0, 300, 300, [](int32_t x, int32_t y, int16_t *out) {
        Put(out, x >= 40 && x < 200 && y >= 60 && y < 180 ? WHITE : BLACK);
    });
    // The fill opacity stays as SetUp left it, and the expected green is opaque: 0x4000 in both
    // green and alpha.
    color_current[0] = 120, color_current[1] = 1, color_current[2] = 0.5f;  // pure green
    sv_tool_input.bucket_click[0] = 100, sv_tool_input.bucket_click[1] = 100;
    SV_BeginPaintBucket(3, 0, 0);
    RunFloodFrames();
    EXPECT_TRUE(shown.empty());
    SV_CalcLoop(0);
    const layer_t *filled = sv_current_snapshot->layersById[layer->id];
    // Every second pixel each way keeps the test quick. The square's edges are even numbers, so x
    // = 40 and x = 200 are read: the first pixel inside and the first one past it.
    for (int32_t y = 0; y < 300; y += 2) {
        for (int32_t x = 0; x < 300; x += 2) {
            bool inside = x >= 40 && x < 200 && y >= 60 && y < 180;
            std::vector<int16_t> want = inside ? std::vector<int16_t>{0, 0x4000, 0, 0x4000}
                                               : std::vector<int16_t>{BLACK[0], BLACK[1], BLACK[2], BLACK[3]};
            ASSERT_EQ(LayerPixel(filled, x, y), want) << x << "," << y;
        }
    }
}

TEST_F(SelectionEngineTest, SelectAllAsLassoKeepsWhatTheOutsideFloodMissed) {
    // A ring with a hole on a transparent canvas: the outside flood from the
    // grown bounds' corner leaves the ring and its hole.
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    PaintPixels(layer->id, 30, 40, 70, 60, [](int32_t x, int32_t y, int16_t *out) {
        bool hole = x >= 40 && x < 50 && y >= 45 && y < 55;
        Put(out, hole ? CLEAR : BLACK);
    });
    background->flags &= ~LAYER_SELECTED;
    // What the application action sets up for "Select all as lasso".
    const int16_t clear[4] = {0, 0, 0, 0};
    // The painted box is 30, 40 to 70, 60; one pixel more on each side gives 29, 39 to 71, 61.
    // That clear margin lets the flood run all the way round the ring from a single corner.
    sh_current_flood = SH_CreateFlood(29, 39, 71, 61, clear, 0, 0, 1);
    ASSERT_EQ(SH_FloodTest(sh_current_flood, 29, 39), 1);
    // The job is filled in by hand because no tool's begin function is called. The job and
    // sh_current_flood point at the same flood, so it must be freed once, through either of them.
    sv_flood_job.kind = SV_FLOOD_LASSO;
    sv_flood_job.flood = sh_current_flood;
    sv_flood_job.layer_mode = 3;
    // For a lasso job this text is expected back as the name of the new step.
    sv_flood_job.too_big = u"Select all as lasso";
    RunFloodFrames();
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Select all as lasso");
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    std::vector<uint8_t> mask = Mask(sv_current_snapshot->selection, 128, 128);
    for (int32_t y = 0; y < 128; y++) {
        for (int32_t x = 0; x < 128; x++) {
            // The selection is what the flood did not reach. The hole is clear like the outside
            // but shut off by the ring, so it is selected too and the result is a full 40 x 20
            // rectangle.
            bool in = x >= 30 && x < 70 && y >= 40 && y < 60;
            ASSERT_EQ(mask[(size_t)y * 128 + x], in ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(SelectionEngineTest, SelectedLayerQueries) {
    snapshot_t *snapshot = sv_current_snapshot;
    layer_t *a = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED | LAYER_PIXEL_LOCK);
    layer_t *b = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    AddLayer(snapshot, LAYER_VISIBLE);
    EXPECT_EQ(SV_CountSelectedLayers(), 2);
    // Mode 3 gives the flags the selected layers share, mode 1 those at least one of them has, and
    // mode 2 those in which the two differ. The pixel lock is on `a` alone, so it is missing from
    // the first and present in the second.
    EXPECT_EQ(SV_SelectedLayerFlags(3) & LAYER_PIXEL_LOCK, 0);
    EXPECT_EQ(SV_SelectedLayerFlags(1) & LAYER_PIXEL_LOCK, LAYER_PIXEL_LOCK);
    EXPECT_EQ(SV_SelectedLayerFlags(2), a->flags ^ b->flags);
    {
        // An unknown mode answers 0 and reports itself once. Searching backwards from position 0
        // makes this a test of how the report starts, so the line number after the "@" may change
        // freely.
        ReportCatcher catcher;
        EXPECT_EQ(SV_SelectedLayerFlags(4), 0);
        std::vector<std::string> reports = catcher.Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("Found a bug at sv_select_all.cpp @ ", 0), 0u) << reports[0];
    }

    // CRC-64 over the selected top-level ids, top first, bit by bit.
    auto reference = [&]() {
        // Starts from all ones and is not inverted at the end, so with no layer selected the
        // result is still ~0. The flags are read at each call, which lets the same function follow
        // the changes made below.
        uint64_t crc = ~0ull;
        for (int32_t i = 0; i < snapshot->layerCount; i++) {
            layer_t *layer = snapshot->layersById[snapshot->layerOrder[i]];
            if (!(layer->flags & LAYER_SELECTED) || layer->group != layer->id) {
                continue;
            }
            for (int k = 0; k < 4; k++) {
                // The id goes in as four bytes, lowest first, and the bits are shifted out from
                // the low end. Another order would give another hash.
                crc ^= (uint8_t)(layer->id >> (8 * k));
                for (int bit = 0; bit < 8; bit++) {
                    crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ull : crc >> 1;
                }
            }
        }
        return crc;
    };
    uint64_t hash = SV_SelectedLayersHash();
    EXPECT_EQ(hash, reference());
    // The flags change in place with no new step, so the hash has to come from the layers as they
    // are now.
    b->flags &= ~LAYER_SELECTED;
    EXPECT_NE(SV_SelectedLayersHash(), hash);
    EXPECT_EQ(SV_SelectedLayersHash(), reference());
    a->flags &= ~LAYER_SELECTED;
    background->flags &= ~LAYER_SELECTED;
    EXPECT_EQ(SV_SelectedLayersHash(), ~0ull);
    EXPECT_EQ(SV_SelectedLayerFlags(1), 0);
}

TEST_F(SelectionEngineTest, FeatherAndClear) {
    snapshot_t *snapshot = sv_current_snapshot;
    struct Case {
        int32_t value, blur;
    } cases[] = {{25, 40}, {-3, 0}, {7, 14}, {20, 40}, {0, 0}};
    // The value is held to 0..20 and then doubled: 25 becomes 20 and gives 40, -3 becomes 0, and 7
    // gives 14.
    for (const Case &c : cases) {
        SV_SetSelectionFeather(c.value);
        EXPECT_EQ(snapshot->selectBlur, c.blur) << c.value;
    }
    shape_t *shape = SH_RectShape(0, 0, 10, 10);
    // Two references: one for the snapshot, one for the test. Clearing must give up the snapshot's
    // alone, which leaves a count of 1 and a shape that can still be looked at.
    SH_RetainShape(shape);
    snapshot->selection = shape;
    snapshot->selectionFlags = 1;
    snapshot->selectSpread = 5;
    snapshot->selectBlur = 6;
    SV_ClearSelection();
    EXPECT_EQ(snapshot->selection, nullptr);
    EXPECT_EQ(snapshot->selectionFlags & 1, 0);
    EXPECT_EQ(snapshot->selectSpread, 0);
    EXPECT_EQ(snapshot->selectBlur, 0);
    EXPECT_EQ(shape->refcount, 1);
    SH_ReleaseShape(shape);
}

TEST_F(SelectionEngineTest, SelectAllAsRectangleFindsTheTightBounds) {
    snapshot_t *snapshot = sv_current_snapshot;
    layer_t *layer = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    // Pixels only in the tile at (256, 128): three coloured pixels in a
    // content box of clear ones.
    PaintPixels(layer->id, 266, 148, 346, 228, [](int32_t x, int32_t y, int16_t *out) {
        // The dots are at (286, 153), (268, 188) and (336, 225). The second sets the left edge,
        // the first the top, and the third both the right and the bottom, so a scan that misses
        // one of them gives a wrong box.
        bool dot = (x == 256 + 30 && y == 128 + 25) || (x == 256 + 12 && y == 128 + 60) || (x == 256 + 80 && y == 128 + 97);
        Put(out, dot ? BLACK : CLEAR);
    });
    // Read again because painting may have made a new step, and the selection must be set on the
    // current one.
    snapshot = sv_current_snapshot;
    shape_t *old = SH_RectShape(0, 0, 5, 5);
    snapshot->selection = old;
    sv_select_work.count = 1;
    sv_select_work.entries[0] = {layer->id, {0, 0}, {512, 384}};
    // The box starts inside out, with minimums above any pixel and maximums below, so the first
    // pixel found sets all four sides.
    sv_select_work.result_mins[0] = sv_select_work.result_mins[1] = 999999999;
    sv_select_work.result_maxs[0] = sv_select_work.result_maxs[1] = -999999999;
    // The scan runs while the mode is not 0, so the entries and the empty result box have to be
    // ready when it starts. The loop below allows it ten frames.
    sv_select_work.mode = 1;
    sv_select_work.index = 0;
    for (int i = 0; i < 10 && SV_GetSelectWorkMode() != 0; i++) {
        SV_SelectLoop(0);
    }
    EXPECT_EQ(SV_GetSelectWorkMode(), 0);
    ASSERT_NE(snapshot->selection, nullptr);
    int32_t box[4];
    SH_GetLevelBounds(snapshot->selection, 2, box);
    // The maximums are one past the last pixel: 80 + 1 = 81 across and 97 + 1 = 98 down within the
    // tile. The clear pixels of the painted box do not count.
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{256 + 12, 128 + 25, 256 + 81, 128 + 98}));
    EXPECT_EQ(snapshot->selection->plain_rect, 1);

    // A layer without content leaves the selection as it is.
    shape_t *kept = snapshot->selection;
    layer_t *empty = AddLayer(snapshot, LAYER_VISIBLE | LAYER_SELECTED);
    // The work is set up whole again, since the result box of the first scan would otherwise pass
    // for something found in the empty layer.
    sv_select_work.count = 1;
    sv_select_work.entries[0] = {empty->id, {0, 0}, {256, 256}};
    sv_select_work.result_mins[0] = sv_select_work.result_mins[1] = 999999999;
    sv_select_work.result_maxs[0] = sv_select_work.result_maxs[1] = -999999999;
    sv_select_work.mode = 1;
    sv_select_work.index = 0;
    SV_SelectLoop(0);
    EXPECT_EQ(SV_GetSelectWorkMode(), 0);
    // The same pointer as before: with nothing found, the box that is still inside out must not
    // become a selection.
    EXPECT_EQ(snapshot->selection, kept);
}

}  // namespace
