// The common context and its frame: start-up state, the views handed to the
// engine, the caption with its save marker, errors and console text, the
// camera limits, the eraser end, saving while a tool is selected, and the
// clean-up of layers left attached by an edit.
#include <string.h>
#include <unistd.h>

#include <functional>

#include "brush/br_brush.h"
#include "corvella/settings/host.h"
#include "corvella/view/vi_public.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/framelog.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"
#include "win/win_path_limit.h"
#include "server/sv_database.h"
#include "server/sv_query.h"
#include "tests/server/paint_rect.h"

namespace {

class FrameTest : public AppTest {
  protected:
    // Runs whole frames of the core and of the engine.
    void Frames(int n, int32_t ms = 16) {
        for (int i = 0; i < n; i++) {
            Com_Frame(ms);
            Com_UpdateServerFrame(0);
        }
    }
    bool AllTopLevel() {
        snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; i < s->layerCount; i++) {
            layer_t *layer = s->layersById[s->layerOrder[i]];
            if (layer->group != layer->id) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(FrameTest, StartUpSelectsThePaintToolAndRegistersTheDebugVariables) {
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    EXPECT_EQ(com.show_selection_outline, 1);
    EXPECT_EQ(com.speed, 1.0f);
    EXPECT_EQ(com.camera.flip_x, 1.0f);
    for (const char *name : {"skipRenderView", "skipRenderMenu", "debugTiles", "debugStrokePoints", "mipmap",
                             "logSlowFrame"}) {
        cvar_t *v = Cvar_Find(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->value, 0);
    }
    EXPECT_EQ(Cvar_Find("debugTiles")->flags, CVAR_BOOL | CVAR_ARCHIVE);
    EXPECT_EQ(Cvar_Find("skipRenderView")->flags, CVAR_BOOL);
    // A second start after a shut-down begins from the same state.
    com.view_locked = 1;
    Com_Shutdown();
    EXPECT_EQ(Cvar_Find("skipRenderView"), nullptr);
    Com_Init();
    EXPECT_EQ(com.view_locked, 0);
    EXPECT_NE(Cvar_Find("skipRenderView"), nullptr);
    EXPECT_EQ(Com_FindAction(ACTION_FILE_NEW_INFINITE)->key, std::string("file_new_infinite"));
}

int32_t MisnumberedPanelTable(int32_t row) { return row == 42 ? 43 : row; }

TEST_F(FrameTest, APanelTableRowWithAnotherIdIsReportedOnceTheShellOffersIt) {
    com_shell.panels.UI_PanelTableId = nullptr;
    Com_Init();  // the panels come after the core at start
    ReportCatcher catcher;
    com_shell.panels.UI_PanelTableId = MisnumberedPanelTable;
    Com_Frame(16);
    Com_Frame(16);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Assert fail in ui_panel @ 961");
}

TEST_F(FrameTest, TheEngineGetsTheFirst64VisibleViews) {
    OpenDocument("*", true);
    std::vector<view_t *> made;
    for (int i = 0; i < 90; i++) {  // 72 of them visible, and the main view
        view_t *v = VI_Create(window, i % 3 == 0 ? 1 : -1, nullptr, 1);  // some show the background alone
        // Every fifth has no width and does not count.
        PlaceWidget(v->widget, 0, 0, i % 5 == 0 ? 0 : 40, 30);
        camera_t c = com.camera;
        c.x = (float)i;
        VI_SetCamera(v, &c);
        made.push_back(v);
    }
    ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    ASSERT_EQ(com.frame.list_count, 64);
    // From the front of the list: the views made last come first.
    std::vector<int32_t> expected;
    for (view_t *v = vi_views.next; v != &vi_views && expected.size() < 64; v = v->next) {
        if (WG_GetContentRect(v->widget)->x1 > WG_GetContentRect(v->widget)->x0) {
            expected.push_back(v->id);
        }
    }
    for (int32_t i = 0; i < 64; i++) {
        EXPECT_EQ(com.frame.lists[i].view_id, expected[i]) << i;
    }
}

TEST_F(FrameTest, AFailedOrStoppedEngineLeavesAnEmptyFrame) {
    EXPECT_EQ(Com_UpdateServerFrame(0), 0);
    OpenDocument("*", true);
    ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    EXPECT_EQ(com.frame.list_count, 1);
    SV_Shutdown();
    EXPECT_EQ(Com_UpdateServerFrame(0), 0);
    EXPECT_EQ(com.frame.lists, nullptr);
    // The next engine starts with a frame of its own.
    OpenDocument("*", true);
    ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    SV_SetFailed();
    EXPECT_EQ(Com_UpdateServerFrame(0), 0);
    EXPECT_EQ(com.frame.list_count, 0);
    // The failure ends the engine; the next start forgets it.
    SV_Shutdown();
}

// With no frame between the stop and the next start, the next engine's
// heap often takes the place of the one before. The cycles go on until it
// has three times, so that frames meet lists of the engine that stopped
// even where a freed block was given to someone else in the meantime.
TEST_F(FrameTest, AFrameOfAnEngineThatStoppedIsDroppedEvenWhereTheNextHeapTakesItsPlace) {
    ReportCatcher catcher;
    int32_t same_place = 0;
    for (int i = 0; i < 64 && same_place < 3; i++) {
        OpenDocument("*", true);
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
        ASSERT_NE(com.frame.lists, nullptr);
        const mem_heap_t *stopped = SV_GetHeap();
        SV_Shutdown();
        OpenDocument("*", true);
        same_place += SV_GetHeap() == stopped;
        ASSERT_EQ(Com_UpdateServerFrame(0), 1) << i;
        EXPECT_EQ(com.frame.list_count, 1) << i;
        ASSERT_EQ(catcher.Take(), std::vector<std::string>{}) << "cycle " << i;
        SV_Shutdown();
    }
}

static uint32_t StoppedClock(void) { return 100000; }

TEST_F(FrameTest, WaitingPagesMakeTheEngineSaveWithoutTheAgeLimit) {
    OpenDocument("*", true);
    Sync();
    // The clock stands still, so the change never grows older than the age
    // limit; only the waiting page can make the engine send it. Frames may
    // still pass over the save while the engine answers reads, hence a few.
    Std_SetClockHook(StoppedClock);
    ASSERT_NE(SV_BeginChange(u"Step", nullptr, 0), nullptr);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
        usleep(1000);
    }
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_DIRTY);
    fake.open_panels = {{PANEL_WAIT_SAVING, 0}};
    for (int i = 0; i < 2000 && SV_GetStatus(nullptr) == SV_STATUS_DIRTY; i++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
        usleep(1000);
    }
    EXPECT_GT(SV_GetStatus(nullptr), SV_STATUS_DIRTY);
    Std_SetClockHook(nullptr);
}

TEST_F(FrameTest, TheCaptionNamesFileLayerZoomAndSaveState) {
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"Untitled - [] - 100%* ");  // no engine: nothing is saved
    OpenDocument("*", true);
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"Untitled - [Layer 1] - 100%  ");  // an untouched new document
    EXPECT_EQ(fake.title_bar, std::u16string(win_window_title));
    SV_BeginChange(u"Step", nullptr, 0);
    com.camera.zoom = 1;
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"Untitled - [Layer 1] - 50%* ");  // changed, and never named
    SV_Shutdown();
    OpenDocument("My picture.cvl", true);
    Sync();
    layer_t *top = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]];
    top->flags |= LAYER_SELECTED;
    std::u16string name = top->wname;
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"My picture.cvl - [" + name + u"] - 50%  ");
    SV_MarkDirty(&sv_current_snapshot->header);
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"My picture.cvl - [" + name + u"] - 50%* ");
    // The caption is set only when it changes.
    win_window_title[0] = 0;
    Com_UpdateWindowTitle();
    EXPECT_EQ(std::u16string(win_window_title), u"");
}

// An idle frame formats no caption: only a change of what it shows does.
TEST_F(FrameTest, TheCaptionIsFormattedOnlyWhenWhatItShowsChanges) {
    OpenDocument("Idle.cvl", true);
    Sync();
    layer_t *top = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]];
    top->flags |= LAYER_SELECTED;
    Com_UpdateWindowTitle();
    int32_t formats = com.caption_formats;
    for (int i = 0; i < 10; i++) {
        Com_UpdateWindowTitle();
    }
    EXPECT_EQ(com.caption_formats, formats);
    struct change_t {
        const char *what;
        void (*change)(void);
        const char16_t *shown;
    };
    static const change_t changes[] = {
        {"zoom", [] { com.camera.zoom = 1; }, u"50%"},
        {"layer name", [] { Str_WideCopy(sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]]->wname, u"Sky", 64); },
         u"[Sky]"},
        {"saved state", [] { SV_MarkDirty(&sv_current_snapshot->header); }, u"* "},
    };
    for (const change_t &c : changes) {
        c.change();
        Com_UpdateWindowTitle();
        EXPECT_EQ(com.caption_formats, formats + 1) << c.what;
        EXPECT_NE(std::u16string(com.caption).find(c.shown), std::u16string::npos) << c.what;
        formats = com.caption_formats;
        Com_UpdateWindowTitle();
        EXPECT_EQ(com.caption_formats, formats) << c.what;
    }
}

TEST_F(FrameTest, TheMarkerFlipsEvery450MillisecondsWhileTheEngineCalculates) {
    OpenDocument("calc.cvl", true);
    Sync();
    ScopedClock clock(0);
    clock.Advance(450 - Std_Milliseconds() % 450);  // the start of a period
    // Work queued and not yet worked: no engine frame runs meanwhile.
    layer_t *layer = SV_CreateLayer(SV_BeginChange(u"Fill", nullptr, 0), 0, u"Filled", 0);
    ASSERT_NE(layer, nullptr);
    const int16_t grey[4] = {8000, 8000, 8000, 16384};
    PaintRect(layer, 0, 0, 256, 256, grey);
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_CALCULATING);
    // The first and the last millisecond of three periods in a row.
    std::vector<std::u16string> markers;
    for (uint32_t step : {0, 449, 1, 449, 1, 449}) {
        clock.Advance(step);
        Com_UpdateWindowTitle();
        markers.push_back(com.caption + std::u16string(com.caption).size() - 2);
    }
    EXPECT_TRUE(markers[0] == u"* " || markers[0] == u" *") << (char)markers[0][0];
    EXPECT_EQ(markers[1], markers[0]);
    EXPECT_NE(markers[2], markers[1]);
    EXPECT_EQ(markers[3], markers[2]);
    EXPECT_EQ(markers[4], markers[0]);
    EXPECT_EQ(markers[5], markers[4]);
}

// Error texts end with a line end for the console; the notice shows the
// words alone (a line end in it is drawn as a box), all of them however
// long the paths they name.
TEST_F(FrameTest, ANoticeShowsTheErrorWithoutItsLineEnd) {
    const std::string folder = "/home/painter/" + std::string(200, 'f');
    const struct {
        std::string error;
        std::u16string shown;
    } cases[] = {
        {"No file dialog could be shown", u"Error: No file dialog could be shown"},
        {"Your work goes on in \"" + folder + "/untitled-0002.cvl\". Another program changed \"untitled-0001.cvl\"",
         u"Error: Your work goes on in \"/home/painter/" + std::u16string(200, u'f') +
             u"/untitled-0002.cvl\". Another program changed \"untitled-0001.cvl\""},
    };
    for (const auto &c : cases) {
        fake.notices.clear();
        Print_Printf("<ERROR>%s\n", c.error.c_str());
        Com_Frame(16);
        ASSERT_EQ(fake.notices.size(), 1u);
        EXPECT_EQ(fake.notices[0].title, c.shown);
    }
}

TEST_F(FrameTest, ErrorsBecomeShakingNoticesOrConsoleLines) {
    Print_Printf("<ERROR>Something broke");
    Com_Frame(16);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"Error: Something broke");
    EXPECT_EQ(fake.notices[0].duration, 10000);
    EXPECT_EQ(fake.notices[0].flags, 1);
    EXPECT_EQ(fake.console, "");
    fake.console_size = 0.5f;  // the console is shown
    Print_Printf("<ERROR>Again");
    Print_Printf("a line for the console\n");
    Com_Frame(16);
    EXPECT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.console, "a line for the console\nError: Again\n");
    fake.console.clear();
    Com_Frame(16);
    EXPECT_EQ(fake.console, "");  // each text is moved once
}

TEST_F(FrameTest, AWrittenFileIsOfferedOnTheExportBar) {
    Com_SetWrittenFile(u"/tmp/out.png");
    Com_Frame(16);
    ASSERT_EQ(fake.export_items.size(), 1u);
    EXPECT_EQ(fake.export_items[0], std::make_pair(std::u16string(u"/tmp/out.png"), 1));
    EXPECT_EQ(fake.toggled_export_bar, 1);  // shows the hidden bar
    fake.export_bar_shown = 1;
    ASSERT_NE(cmd_written_file_hook, nullptr);
    cmd_written_file_hook(u"/tmp/second.png");  // a console command wrote one
    Com_Frame(16);
    EXPECT_EQ(fake.export_items.size(), 2u);
    EXPECT_EQ(fake.toggled_export_bar, 1);
    Com_Frame(16);
    EXPECT_EQ(fake.export_items.size(), 2u);
    // A path too long for the slot is refused, not cut to another name,
    // in the words of the one limit every path has, with the way on.
    std::u16string longer = u"/" + std::u16string(300, u'a');
    fake.notices.clear();
    Com_SetWrittenFile(longer.c_str());
    Com_Frame(16);
    EXPECT_EQ(fake.export_items.size(), 2u);
    char16_t words[3072];
    ASSERT_EQ(Win_PathRefusal(words, 3072, longer.c_str(), WIN_PATH_WRITTEN), 1);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"Error: " + std::u16string(words));
    EXPECT_NE(fake.notices[0].title.find(textPathLimitWrittenHelp), std::u16string::npos);
}

TEST_F(FrameTest, TheTargetStaysWithinTheZoomAndPanLimits) {
    com.target.x = -250000;
    com.target.y = 300000;
    com.target.zoom = 5;
    Com_Frame(16);
    EXPECT_EQ(com.target.x, -100000.0f);
    EXPECT_EQ(com.target.y, 100000.0f);
    EXPECT_EQ(com.camera.x, -100000.0f);  // at once, without an animation
    EXPECT_EQ(com.target.zoom, host_values.zoom_out_limit);
    com.target.zoom = -50;
    Com_Frame(16);
    EXPECT_EQ(com.target.zoom, host_values.zoom_in_limit);
}

TEST_F(FrameTest, ThePensEraserEndSwitchesToTheEraserAndBack) {
    OpenDocument("*", true);
    ASSERT_EQ(Com_SetTool(TOOL_MOVE, 0), 1);
    Pointer(500, 400, WG_POINTER_ERASER, 1);
    Com_Frame(16);
    EXPECT_EQ(com.selected_tool, TOOL_ERASER);
    Pointer(500, 400, 0, 1);
    Com_Frame(16);
    EXPECT_EQ(com.selected_tool, TOOL_MOVE);
    // A tool that keeps the pen's end stays.
    ASSERT_EQ(Com_SetTool(TOOL_SLICE, 0), 1);
    Pointer(500, 400, WG_POINTER_ERASER, 1);
    Com_Frame(16);
    EXPECT_EQ(com.selected_tool, TOOL_SLICE);
}

TEST_F(FrameTest, EraseAndBlurOverridesEndWithTheBrushTools) {
    com.paint_override = COM_OVERRIDE_BLUR;
    ASSERT_EQ(Com_SetTool(TOOL_SMUDGE, 0), 1);
    Com_Frame(16);
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_BLUR);
    ASSERT_EQ(Com_SetTool(TOOL_HAND, 0), 1);
    Com_Frame(16);
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_NONE);
}

TEST_F(FrameTest, TheHistoryLocksWithTheSelectedTool) {
    ASSERT_EQ(Com_SetTool(TOOL_EXPORT, 0), 1);
    Com_Frame(16);
    EXPECT_EQ(SV_IsUndoLocked(), 1);
    ASSERT_EQ(Com_SetTool(TOOL_PAINT, 0), 1);
    Com_Frame(16);
    EXPECT_EQ(SV_IsUndoLocked(), 0);
}

// A tool with an open edit is busy, but the committed document is saved as
// always while it is merely selected; only a stroke holds saving back.
TEST_F(FrameTest, SelectingAModalToolDoesNotStopAutosave) {
    OpenDocument("autosave.cvl", true);
    Sync();
    ASSERT_EQ(Com_SetTool(TOOL_RESIZE, 0), 1);
    SV_BeginChange(u"Step", nullptr, 0);
    SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0);
    Com_Frame(16);
    EXPECT_EQ(Com_IsToolBusy(), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 0);
    EXPECT_EQ(SV_IsSavingDisabled(), 0);
    for (int i = 0; i < 4000 && !SV_IsSynchronized(); i++) {
        Com_Frame(16);
        ASSERT_EQ(Com_UpdateServerFrame(SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    EXPECT_EQ(SV_IsSynchronized(), 1);

    // A stroke of a painting tool holds saving back until it ends.
    ASSERT_EQ(Com_SetTool(TOOL_PAINT, COM_SET_TOOL_DURING_STROKE), 1);
    wg.pointer_capture = view_widget;
    SV_BeginChange(u"Stroke", nullptr, 0);
    Com_Frame(16);
    EXPECT_EQ(SV_IsSavingDisabled(), 1);
    for (int i = 0; i < 20; i++) {
        Com_UpdateServerFrame(SV_FRAME_NO_SAVE_DELAY);
        usleep(500);
    }
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_DIRTY);
    wg.pointer_capture = nullptr;
    Com_Frame(16);
    EXPECT_EQ(SV_IsSavingDisabled(), 0);
    int32_t limit = Cvar_Find("maxTimeSlice")->value - 4;
    EXPECT_LE(SV_GetTimeSlice(), limit);  // the engine catches up after the stroke
}

TEST_F(FrameTest, AnAttachedLayerLeftByAnEditGoesOnceNoToolIsBusy) {
    OpenDocument("*", true);
    const float red[3] = {1, 0, 0};
    ASSERT_NE(SV_BeginGradient(0, red), 0);
    ASSERT_FALSE(AllTopLevel());
    int32_t layers = sv_current_snapshot->layerCount;
    // While the gradient's drag holds the pointer, its preview layer stays.
    ASSERT_EQ(Com_SetTool(TOOL_GRADIENT, 0), 1);
    wg.pointer_capture = view_widget;
    Frames(3);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    wg.pointer_capture = nullptr;
    TakeErrors();
    Frames(1);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers - 1);
    EXPECT_TRUE(AllTopLevel());
    EXPECT_NE(TakeErrors().find("WARNING: Detect hidden layer, deleting it"), std::string::npos);
}

TEST_F(FrameTest, SupportedEditsLeaveNoAttachedLayers) {
    OpenDocument("*", true);
    std::string png = Path("tile.png");
    {
        im_rgba8_t pixels[4 * 4];
        memset(pixels, 200, sizeof(pixels));
        ASSERT_EQ(Im_WriteFile(Wide(png).c_str(), 4, 4, 100, 72, pixels), 1);
    }
    const std::function<void()> edits[] = {
        [] { SV_CreateLayer(SV_BeginChange(u"Create", nullptr, 0), 0, nullptr, 0); },
        [] { SV_DuplicateLayer(SV_GetFirstSelectedLayer(SV_BeginChange(u"Duplicate", nullptr, 0))); },
        [&] { Com_ImportImageAsLayer(Wide(png).c_str()); },
        [] {
            snapshot_t *s = SV_BeginChange(u"Swap", nullptr, 0);
            SV_SwapLayers(s->layersById[s->layerOrder[0]], s->layersById[s->layerOrder[1]]);
        },
        [] {
            snapshot_t *s = SV_BeginChange(u"Merge", nullptr, 0);
            int32_t order[2] = {0, 1};
            SV_MergeLayers(s, 2, order, SV_MERGE_NORMAL);
        },
        [] { SV_DeleteLayer(SV_BeginChange(u"Delete", nullptr, 0), 0, 1); },
        [] { SV_Undo(); },
        [] { SV_Redo(); },
    };
    int step = 0;
    for (const auto &edit : edits) {
        edit();
        Frames(2);
        EXPECT_TRUE(AllTopLevel()) << "edit " << step;
        step++;
    }
    EXPECT_EQ(TakeErrors().find("WARNING: Detect hidden layer"), std::string::npos);
    EXPECT_EQ(fake.console.find("WARNING"), std::string::npos);
}

TEST_F(FrameTest, TabHighlightsTheSelectedLayersAndCtrlKeepsIt) {
    fake.keys[90] = true;
    Com_Frame(16);
    EXPECT_EQ(com.highlight, 1);
    EXPECT_EQ(com.tab_held, 1);
    fake.keys[90] = false;
    fake.keys[2] = true;
    Com_Frame(16);
    EXPECT_EQ(com.highlight, 1);
    EXPECT_EQ(com.tab_held, 0);
    fake.keys[2] = false;
    Com_Frame(16);
    EXPECT_EQ(com.highlight, 0);
    com.highlight_pinned = 1;
    Com_Frame(16);
    EXPECT_EQ(com.highlight, 1);
}

TEST_F(FrameTest, TheBrushSizePreviewEasesOutOverAFifthOfASecond) {
    static brush_params_t params;
    brush_params_t *saved = br.params;
    br.params = &params;
    params.size = 10;
    Com_Frame(300);
    EXPECT_EQ(com.brush_preview.size, 10.0f);
    params.size = 30;
    Com_Frame(100);  // half way in time, most of the way in size
    EXPECT_NEAR(com.brush_preview.size, 10 + 20 * 0.875f, 1e-3);
    Com_Frame(100);
    EXPECT_EQ(com.brush_preview.size, 30.0f);
    com.brush_preview.opacity = 1;
    Com_Frame(100);
    EXPECT_NEAR(com.brush_preview.opacity, 0.6f, 1e-5);
    br.params = saved;
}

TEST_F(FrameTest, TheRotationCompassFadesWithTheRotateTool) {
    ASSERT_EQ(Com_SetTool(TOOL_ROTATE, 0), 1);
    Com_Frame(50);
    EXPECT_NEAR(com.rotation_compass, 0.45f, 1e-5);
    Com_Frame(100);
    EXPECT_EQ(com.rotation_compass, 1.0f);
    com.view_locked = 1;
    Com_Frame(100);
    EXPECT_NEAR(com.rotation_compass, 0.1f, 1e-5);
}

TEST_F(FrameTest, OnScreenKeysLetGoWhenTheirSidebarIsHidden) {
    host_values.show_sidebar = 1;
    key_latch[88] = 1;
    Com_Frame(16);
    EXPECT_EQ(key_latch[88], 1);
    fake.console_fraction = 0.2f;
    Com_Frame(16);
    EXPECT_EQ(key_latch[88], 0);
}

TEST_F(FrameTest, SettingsAreSavedOnceASecondWhileTheWindowHasTheFocus) {
    ScopedClock clock(0);
    Com_Init();  // the save times start from the test clock
    host_values.left_handed = 1;
    Com_Frame(16);
    EXPECT_EQ(MT_GetVariableInt("left_handed"), 0);
    clock.Advance(1000);
    fake.window_focused = false;
    Com_Frame(16);
    EXPECT_EQ(MT_GetVariableInt("left_handed"), 0);
    fake.window_focused = true;
    Com_Frame(16);
    EXPECT_EQ(MT_GetVariableInt("left_handed"), 1);
    host_values.left_handed = 0;
    clock.Advance(500);
    Com_Frame(16);
    EXPECT_EQ(MT_GetVariableInt("left_handed"), 1);
}

TEST_F(FrameTest, InvalidatingPanelsClosesTransientPanelsAndMenus) {
    widget_t *menu = WG_Create(window, "drop_down_menu");
    fake.menus = {menu};
    fake.menu_owners = {area};
    Com_InvalidatePanels();
    EXPECT_EQ(fake.closed_transient, 1);
    EXPECT_EQ(fake.close_menus, 1);
    EXPECT_EQ(menu->destroy_requested, 1);
}

}  // namespace
