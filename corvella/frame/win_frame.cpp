// The frame loop.
//
// A stroke must appear at once and an idle window must cost next to
// nothing. So a frame starts at most every 16 ms and never waits longer
// than that while anything can change the picture (input in the last
// second, work or unsaved blobs in the engine); only when nothing can does
// it rest, and then it rests blocked in the system until a window message
// arrives or the rest is over, never polling. Rendering is skipped whenever
// the recorded frame, the uploads and the device are as last drawn.
#include "corvella/frame/win_frame.h"

#include "brush/br_jobs.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "sys/sys.h"
#include "sys/sys_window.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_cursor.h"
#include "corvella/frame/win_init.h"
#include "win/win_priority.h"
#include "win/win_input.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"

#define FRAME_MS 16
#define CPU_READING_MS 800
#define SECOND_MS 1000
#define QUIET_MS 1000        // focused: no rest while input came this recently
#define QUIET_BUSY_MS 10000  // the same while a dialog is open or a selection exists
#define REST_FOCUSED_MS 100
#define REST_BUSY_MS 100
#define REST_AWAY_MS 1000
// A resting frame with nothing new to show neither thinks nor records the
// interface; both still happen this often, for a change no flag tells of (a
// widget's own clock, a picture the device lost).
#define REST_RECORD_MS 500
// A picture takes a millisecond or two to load; one is not begun this close
// to the rest's end, nor is a step of the preparation for painting.
#define REST_WORK_MARGIN_MS 8


static int DefaultWait(int32_t milliseconds, int wake_on_message) {
    if (wake_on_message) {
        return Sys_WaitWindowMessage(milliseconds);
    }
    Sys_SleepMilliseconds(milliseconds);
    return 0;
}

win_wait_fn win_wait = DefaultWait;

static struct {
    int32_t started;
    uint32_t previous_start;
    uint32_t last_message;
    uint32_t second_start;
    uint32_t cpu_reading;
    uint64_t machine_ticks;
    uint64_t process_ticks;
    r_frame_memory_t last_render;
    int32_t painting_steps_done;
    int32_t key_pictures_loaded;
    // What the last recording of the interface saw: whether the frame before
    // rested, whether the recording equalled the one before it (and its
    // hash), the toolkit's changes, the engine's status and the time.
    int32_t rested;
    int32_t settled;
    uint64_t recorded_hash[2];
    uint32_t changes_at_record;
    int32_t status_at_record;
    uint32_t recorded_at;
    // Whether this frame's widgets skipped their think pass, and the time
    // the frames since their last one have taken, which the next one gets.
    int32_t still;
    int32_t think_owed;
    // Dialog frames since the last frame of the loop.
    int32_t dialog_frames;
} loop;

void Win_ResetFrameLoop(void) {
    loop = {};
    win_quit = {};
    win_frame_count = 0;
    win_stats = {};
    for (double &t : win_frame_times) {
        t = 0;
    }
    for (int i = 0; i < WIN_COUNT_COUNT; i++) {
        win_this_second[i] = win_last_second[i] = 0;
    }
    win_cpu_share = 0;
    win_frames_rendered = 0;
    win_interface_records = 0;
    win_interface_thinks = 0;
    win_render_reason = "";
    win_wait = DefaultWait;
}

static double Since(uint32_t t) { return (double)(int32_t)(Std_Milliseconds() - t); }

static void RollStats(void) {
    for (int i = 0; i < WIN_STAT_COUNT; i++) {
        win_frame_times[i] = win_stats.current[i];
        win_stats.average[i] = win_stats.current[i] / 60.0 + win_stats.average[i] * 59.0 / 60.0;
        win_stats.current[i] = 0;
    }
}

// ---- input --------------------------------------------------------------------------

void Win_Input(void) {
    widget_t *root = WG_GetRoot();
    if (!root) {
        return;
    }
    uint32_t start = Std_Milliseconds();
    if (Win_PumpMessages() > 0) {
        loop.last_message = Std_Milliseconds();
    }
    WG_PumpInput();
    int32_t n = 0;
    for (wg_touch_record_t *t = wg_touch_list.next; t && t != &wg_touch_list && n < 10; t = t->next, n++) {
        wg.contact_x[n] = t->x;
        wg.contact_y[n] = t->y;
    }
    wg.contact_count = n;
    win_stats.current[WIN_STAT_INPUT] += Since(start);
}

// ---- think --------------------------------------------------------------------------

// The engine stopped and left no text: the person still reads that it did,
// in their words.
const char16_t *textEngineStoppedUnknown = u"Corvella's engine stopped without saying why. The file keeps what was "
                                           u"last saved; console.txt in Corvella's log folder says more."
                                           u" To go on, start Corvella again and open the document.";

static void EngineFailed(void) {
    char *text = Print_TakeLastError();
    if (text && text[0]) {
        Com_QuitWithError(text);
    } else {
        SV_Shutdown();
        Print_Printf("EngineFailed: the engine stopped without an error text\n");
        Str_Printf(win_quit.text, (int)sizeof(win_quit.text), "%ls", textEngineStoppedUnknown);
        win_quit.quit = 1;
    }
    if (text) {
        Heap_LockedFree(text);
    }
}

static void ReadProcessorShare(uint32_t now) {
    if (loop.cpu_reading != 0 && (int32_t)(now - loop.cpu_reading) < CPU_READING_MS) {
        return;
    }
    uint64_t machine = 0, process = 0;
    if (Sys_GetProcessorTimes(&machine, &process)) {
        if (loop.cpu_reading != 0 && machine > loop.machine_ticks) {
            win_cpu_share = (double)(process - loop.process_ticks) / (double)(machine - loop.machine_ticks);
        }
        loop.machine_ticks = machine;
        loop.process_ticks = process;
    }
    loop.cpu_reading = now;
}

static void RollSecond(uint32_t now) {
    if ((int32_t)(now - loop.second_start) <= SECOND_MS) {
        return;
    }
    win_this_second[WIN_COUNT_TOUCH] = win_touch_samples;
    win_this_second[WIN_COUNT_MOUSE] = win_mouse_events;
    win_this_second[WIN_COUNT_PEN] = win_pen_events;
    win_touch_samples = win_mouse_events = win_pen_events = 0;
    for (int i = 0; i < WIN_COUNT_COUNT; i++) {
        win_last_second[i] = win_this_second[i];
        win_this_second[i] = 0;
    }
    loop.second_start = now;
}

// The raised priority is held while the program is in front; the fine
// timer while it is in front or the engine has work (here the timer is a
// flag that the frame profiler and the cockpit read).
static void FollowPriorityAndTimer(void) {
    int state = Win_GetWindowState();
    int in_front = Win_IsWindowFocused() && (state == WIN_STATE_FULLSCREEN || state != WIN_STATE_MINIMIZED);
    Win_SetProcessPriority(in_front ? WIN_PRIORITY_ABOVE_NORMAL : WIN_PRIORITY_NORMAL);
    int want = in_front || !(SV_IsRunning() && SV_GetStatus(nullptr) >= SV_STATUS_UNCOMMITTED);
    if (want != win_timer_period) {
        win_timer_period = want;
        FrameLog_SetFineTimer(want);
    }
}

static int32_t EngineStatus(void) { return SV_IsRunning() ? SV_GetStatus(nullptr) : -1; }

// Nothing has come to show since the last recording of the interface: the
// loop rests, that recording was the same as the one before it, and since
// then no message came, nothing in the toolkit changed and the engine's
// status stayed.
static int NothingNewSinceRecord(void) {
    return loop.rested && loop.settled && wg.changes == loop.changes_at_record &&
           (int32_t)(loop.recorded_at - loop.last_message) > 0 && EngineStatus() == loop.status_at_record;
}

// A frame that has nothing new to show, less than a safety beat after the
// last recording, is still: its widgets neither think nor are recorded.
// Whatever their think would change could show only in a recording, and the
// beat's frame thinks over the time the still frames took before it records.
static int StillFrame(uint32_t now) {
    return NothingNewSinceRecord() && (int32_t)(now - loop.recorded_at) < REST_RECORD_MS;
}

void Win_Think(int32_t elapsed) {
    loop.still = StillFrame(Std_Milliseconds());
    loop.think_owed += elapsed;
    // The cursor follows the widget under it, which only a change moves.
    if (!loop.still && (Win_IsCursorInClient() || (wg.last_pointer.flags & WG_POINTER_CONTACT))) {
        Win_UpdateCursor();
    }
    uint32_t start = Std_Milliseconds();
    BR_UpdateJobs();
    FrameLog_Begin("Com_Frame( msec )");
    Com_Frame(elapsed);
    FrameLog_End();
    FrameLog_Begin("DT_Frame( msec )");
    DT_Frame();
    FrameLog_End();
    if (WG_GetRoot() && !loop.still) {
        FrameLog_Begin("WG_ThinkRecursive( WG_GetRoot(), msec )");
        WG_ThinkRecursive(WG_GetRoot(), loop.think_owed);
        FrameLog_End();
        win_interface_thinks++;
    }
    if (!loop.still) {
        loop.think_owed = 0;
    }
    win_stats.current[WIN_STAT_THINK] += Since(start);

    start = Std_Milliseconds();
    FrameLog_Begin("Com_UpdateServerFrame( 0 )");
    int ran = Com_UpdateServerFrame(0);
    FrameLog_End();
    win_stats.current[WIN_STAT_ENGINE] += Since(start);
    // A window that is closing has stopped its engine on purpose.
    if (!ran && !win_quit.quit) {
        EngineFailed();
    }

    uint32_t now = Std_Milliseconds();
    ReadProcessorShare(now);
    if (win_tablet.reload_countdown > 0 && --win_tablet.reload_countdown == 0) {
        Win_ReloadWintab();
    }
    if (Win_IsCursorInClient() && !(wg.last_pointer.flags & WG_POINTER_CONTACT)) {
        Win_DetectPenMode();
    }
    if (win_tablet.in_proximity) {
        Win_FollowTouchKeyboard();
    }
    Win_FollowOpeners();
    RollSecond(now);
    FollowPriorityAndTimer();
    if (win_frame_readouts) {
        win_frame_readouts();
    }
    if (win_frame_count < 5) {
        FrameLog_IgnoreFrame();
    }
    win_this_second[WIN_COUNT_FRAMES]++;
}

// ---- paint --------------------------------------------------------------------------

void Win_Paint(int32_t force) {
    widget_t *root = WG_GetRoot();
    // Win_GetWindowState answers full screen before minimised.
    if (!root || Win_GetWindowState() == WIN_STATE_MINIMIZED) {
        return;
    }
    uint32_t start = Std_Milliseconds();
    // What the engine's frame or a message to the core changed after a
    // still think is recorded now, and the next frame thinks over it.
    if (!force && loop.still && NothingNewSinceRecord()) {
        win_render_reason = "";
        return;
    }
    win_interface_records++;
    R_BeginFrame();
    FrameLog_Begin("WG_Paint( WG_GetRoot() )");
    WG_Paint(root);
    FrameLog_End();
    R_EndFrame();
    win_stats.current[WIN_STAT_PAINT] += Since(start);
    uint64_t recording[2];
    R_GetCommandBufferHash(&recording[0], &recording[1]);

    start = Std_Milliseconds();
    rb_frame_stats_t stats = {};
    const char *reason = "";
    FrameLog_Begin("RB_RenderFrame( R_GetCommandBuffer(), &render, &t2, &t3 )");
    R_SubmitFrame(&loop.last_render, force, &stats, &reason);
    FrameLog_End();
    double submit = Since(start);
    win_render_reason = reason;
    loop.settled = !loop.still && recording[0] == loop.recorded_hash[0] && recording[1] == loop.recorded_hash[1];
    loop.recorded_hash[0] = recording[0];
    loop.recorded_hash[1] = recording[1];
    loop.changes_at_record = wg.changes;
    loop.status_at_record = EngineStatus();
    loop.recorded_at = Std_Milliseconds();
    if (reason[0] == 0) {
        // The hash was the whole of it.
        win_stats.current[WIN_STAT_PAINT] += submit;
        return;
    }
    double replay = stats.replay_ms, present = stats.present_ms;
    double hash = submit - replay - present;
    win_stats.current[WIN_STAT_PAINT] += hash > 0 ? hash : 0;
    win_stats.current[WIN_STAT_DRAW] += replay;
    win_stats.current[WIN_STAT_SYNC] += present;
    win_this_second[WIN_COUNT_RENDERED]++;
    win_this_second[WIN_COUNT_SCENES] += stats.scenes;
    win_this_second[WIN_COUNT_DRAW_CALLS] += stats.draw_calls;
    win_this_second[WIN_COUNT_PRIMITIVES] += stats.primitives;
    win_frames_rendered++;
}

// ---- waiting --------------------------------------------------------------------------

void Win_IdleWait(uint32_t until) {
    for (;;) {
        int32_t left = (int32_t)(until - Std_Milliseconds());
        if (left <= 0 || win_wait(left, 1)) {
            return;
        }
    }
}

uint32_t Win_IdleWaitTarget(uint32_t start, uint32_t now, uint32_t last_message, int engine_busy, int minimized,
                            int focused, int busy_ui) {
    if (engine_busy) {
        return 0;
    }
    if (minimized) {
        return start + (busy_ui ? REST_BUSY_MS : REST_AWAY_MS);
    }
    if (focused) {
        int32_t quiet = (int32_t)(now - last_message);
        if (quiet <= QUIET_MS || (quiet <= QUIET_BUSY_MS && busy_ui)) {
            return 0;
        }
        return start + REST_FOCUSED_MS;
    }
    return start + (busy_ui ? REST_BUSY_MS : REST_AWAY_MS);
}

static int BusyInterface(void) {
    for (int i = 0; i < WG_MODAL_LEVELS; i++) {
        if (wg.modal_root[i]) {
            return 1;
        }
    }
    return SV_IsRunning() && sv_current_snapshot && sv_current_snapshot->selection;
}

// The time the frame that started at `start` may rest until, or 0.
static uint32_t RestUntil(uint32_t start) {
    // A copy or an export in progress is work too: it advances only in
    // frames, and a rest between them would stretch it by whole rests.
    int engine_busy = !SV_IsRunning() || SV_GetStatus(nullptr) < SV_STATUS_UNCOMMITTED || SV_SampleRunning();
    int minimized = Win_GetWindowState() == WIN_STATE_MINIMIZED;
    return Win_IdleWaitTarget(start, Std_Milliseconds(), loop.last_message, engine_busy, minimized,
                              Win_IsWindowFocused(), BusyInterface());
}

// Sleeps out what is left of the 16 ms of the frame that started at `start`.
static void Win_Pace(uint32_t start) {
    for (;;) {
        int32_t left = (int32_t)(start + FRAME_MS - Std_Milliseconds());
        if (left <= 0) {
            return;
        }
        win_wait(left, 0);
    }
}

// ---- the frame --------------------------------------------------------------------------

// Work in a rest begins only while no message waits and the rest has time
// left, so that neither a message nor the rest's end waits for it.
static int RestHasRoom(uint32_t until) {
    return (int32_t)(until - Std_Milliseconds()) > REST_WORK_MARGIN_MS && !Sys_HasWindowMessage();
}

// A rest once the window is on screen loads the ribbon's and the tool bar's
// pictures that nothing has shown yet, one at a time while no message waits
// and the rest has time left: the first press of a tool key then draws as
// quickly as later ones instead of loading them in its own frame.
static void LoadKeyPictures(uint32_t until) {
    if (loop.key_pictures_loaded || !(Sys_GetWindowStateFlags() & SYS_WINDOW_VISIBLE)) {
        return;
    }
    while (RestHasRoom(until)) {
        if (!R_LoadNextKeyPicture()) {
            loop.key_pictures_loaded = 1;
            Print_Printfln("Loaded the ribbon's and the tool bar's pictures");
            return;
        }
    }
}

// What the first stroke would otherwise make in its own frames, in the
// order its frame needs them: the tile atlas's storage, the driver's code
// for copying tiles out of it (which samples that storage), the engine's
// first block of work links, and the memory of its first tiles (fresh
// pages cost the first stroke a fault each, large pages milliseconds).
struct painting_step_t {
    int (*prepare)(void);
    const char *done;
};

static const painting_step_t painting_steps[] = {
    {R_PrepareForPainting, "Prepared the tile atlas for painting"},
    {R_PrepareTileDraws, "Prepared the canvas's tile drawing for painting"},
    {SV_PrepareWorkLinks, "Prepared the engine's work links for painting"},
    {SV_PrepareTiles, "Prepared the engine's first tiles for painting"},
};
#define PAINTING_STEPS (int32_t)(sizeof(painting_steps) / sizeof(painting_steps[0]))

// The rests once the window is on screen make what the first stroke would
// otherwise wait for; before that, the start's own frame would pay for it
// on the way to the first picture. A step begins only while no message
// waits and the rest has time left, as the pictures below; a step that
// cannot be done yet (the engine or the device not ready) is tried again in
// a later rest.
static void PrepareForPainting(uint32_t until) {
    if (!SV_IsRunning() || !(Sys_GetWindowStateFlags() & SYS_WINDOW_VISIBLE)) {
        return;
    }
    while (loop.painting_steps_done < PAINTING_STEPS && RestHasRoom(until)) {
        const painting_step_t *step = &painting_steps[loop.painting_steps_done];
        if (!step->prepare()) {
            return;
        }
        Print_Printfln("%s", step->done);
        loop.painting_steps_done++;
    }
}

static void RunFrame(int may_rest) {
    win_frame_count++;
    loop.dialog_frames = 0;
    uint32_t start = Std_Milliseconds();
    if (!loop.started) {
        loop.started = 1;
        loop.previous_start = loop.last_message = loop.second_start = start;
    }
    int32_t elapsed = (int32_t)(start - loop.previous_start);
    FrameLog_BeginFrame();
    RollStats();

    FrameLog_Begin("Win_Input()");
    Win_Input();
    FrameLog_End();
    FrameLog_Begin("Win_Think( time )");
    Win_Think(elapsed);
    FrameLog_End();
    FrameLog_Begin("Win_Paint( 0 )");
    Win_Paint(0);
    FrameLog_End();
    Sys_AcknowledgeFrame((uint32_t)win_frames_rendered);

    // Whether this frame rests is known now: nothing after the paint
    // changes it. A frame that rests sleeps once, to the rest's end, and
    // that sleep covers the frame's own 16 ms; sleeping those apart first
    // would wake the process twice for every idle frame.
    uint32_t until = win_quit.quit || !may_rest ? 0 : RestUntil(start);
    loop.rested = until != 0;
    FrameLog_Begin("Win_Sleep( next_timestamp )");
    uint32_t sleep_start = Std_Milliseconds();
    int32_t pace = (int32_t)(start + FRAME_MS - sleep_start);
    if (until == 0) {
        Win_Pace(start);
    }
    // A rest always lasts the pace at least (Win_Pace below makes it so
    // when a message ends it early), so the pace is its frame's wait.
    win_stats.current[WIN_STAT_WAIT] += until == 0 ? Since(sleep_start) : pace > 0 ? pace : 0;
    FrameLog_End();
    win_stats.current[WIN_STAT_FRAME] = until == 0 ? Since(start) : Since(start) + (pace > 0 ? pace : 0);
    FrameLog_EndFrame();
    loop.previous_start = start;

    if (until != 0) {
        PrepareForPainting(until);
        LoadKeyPictures(until);
        Win_IdleWait(until);
        // A message that ended the rest within the frame's 16 ms waits out
        // the rest of them, as it would have after a frame without a rest.
        Win_Pace(start);
    }
}

void Win_Frame(void) { RunFrame(1); }

// Whether a dialog frame has anything to show: the first one (the frame
// that opened the dialog recorded nothing yet, and a page it closed must
// leave the screen), a message (an expose, a resize, a frame request), a
// change in the toolkit, or the safety beat of the idle window. The
// messages a dialog frame takes (exposes, the pointer crossing) are no
// input of the person's: the loop's time of the last input stays as it was.
static int DialogFrameAsked(int messages) {
    uint32_t now = Std_Milliseconds();
    return loop.dialog_frames == 1 || messages > 0 || wg.changes != loop.changes_at_record ||
           (int32_t)(now - loop.recorded_at) >= REST_RECORD_MS;
}

// A frame while another program's dialog stands over the window: the
// window system's messages are taken (the window refuses input meanwhile),
// the interface is drawn when something asks for it, and frame requests
// are answered. Neither the think pass nor the engine's frame runs: the
// dialog was opened from inside a frame, whose code waits for its answer
// and holds their state. So between messages nothing can change the
// picture, and the frames build none: recording the whole interface every
// 16 ms cost the waiting window many times what the idle one costs.
void Win_DialogFrame(void) {
    win_frame_count++;
    loop.dialog_frames++;
    int messages = Win_PumpMessages();
    Win_FollowOpeners();
    if (DialogFrameAsked(messages)) {
        loop.still = 0;
        Win_Paint(0);
    }
    Sys_AcknowledgeFrame((uint32_t)win_frames_rendered);
}

// The start's frame runs before the window is on screen: it has no focus
// and no message can come to end a rest, so a rest would hold the first
// picture back by the whole rest of a window in the background.
void Win_StartFrame(void) { RunFrame(0); }
