// One engine frame: the stages run one after another within a deadline taken
// from an adaptive time slice, and the storage thread is kept fed with
// requests, writes, commits, echoes and statistics.
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "server/sv_select_all.h"

#include <math.h>

#include "utilities/framelog.h"
#include "utilities/standard.h"
#include "win/win_misc.h"
#include "utilities/mt_variable.h"

int32_t sv_color_display_mode;
int32_t sv_display_toggle;

// The extra calculation passes end at most this long after the deadline.
#define EXTRA_PASS_LAST 14

// The scheduler's own state: when it last asked the storage for an echo and
// for its statistics, how the last frames went, and what the display and
// the focused view were.
static struct {
    int32_t prev_frame_clock;
    uint64_t slow_frames;  // one bit per frame, newest in bit 0
    int32_t last_echo_time;
    int32_t last_stat_time;
    int32_t prefetch_rotation;
    int32_t display_mode_seen[2];  // colour display mode, display toggle
    // The size of the focused view of the last frame.
    int32_t view_width;
    int32_t view_height;
} frame;

void SV_FrameStart(void) { frame = {}; }

void SV_FrameEnd(void) { frame = {}; }

void SV_SetLastEchoTime(int32_t when) { frame.last_echo_time = when; }

void SV_SetLastStatTime(int32_t when) { frame.last_stat_time = when; }

void SV_SetPrevFrameClock(int32_t when) { frame.prev_frame_clock = when; }

void SV_ForgetSlowFrames(void) { frame.slow_frames = 0; }

int32_t SV_Now(void) { return (int32_t)Std_Milliseconds(); }

int32_t SV_Since(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

// Every stage's stop: 0 is no deadline, and the clock is compared by its
// wrapping difference, so a stop just past the clock's wrap still holds.
int SV_DeadlineReached(int32_t stop) { return stop != 0 && SV_Since(SV_Now(), stop) >= 0; }

void SV_SendStat(int force) {
    int32_t now = SV_Now();
    if (!force && SV_Since(now, frame.last_stat_time) <= 9999) {
        return;
    }
    SV_SendStatRequest();
    frame.last_stat_time = now;
}

static int AnyReadOutstanding(void) {
    return SV_CountMiscRequests() + SV_CountViewRequests() + SV_CountCalcRequests() > 0;
}

int SV_AwaitReply(int32_t milliseconds) {
    if (!sv.running || SV_HasFailed()) {
        return 0;
    }
    int owed = AnyReadOutstanding();
    for (int i = SV_COUNT_BYTES; i <= SV_COUNT_FSCKS && !owed; i++) {
        owed = SV_CountUnacknowledged(i) > 0;
    }
    if (!owed) {
        return 0;
    }
    SV_FlushPacket();
    return SV_WaitForReply(milliseconds);
}

int SV_AwaitsAutoCommit(int32_t *since) {
    return sv.running && SV_HasUnsaved(since) && (MT_GetVariableInt("auto_save") || !SV_HasFileName()) &&
           !SV_WorkWaitsForSave();
}

int SV_CommitOverdue(void) {
    int32_t since = 0;
    return SV_AwaitsAutoCommit(&since) && SV_Since(sv.frame_clock, since) >= SV_OVERDUE_MS;
}

// Once a change is overdue, a busy tool no longer holds saving back and
// blobs that keep changing are written as they are: the state the screen
// shows once the queued work is done is consistent, and committing it
// keeps at most the stroke in progress out of the file.
void SV_SaveLoop(int32_t stop, int32_t flags) {
    int overdue = SV_CommitOverdue();
    if ((sv.saving_disabled && !overdue) || SV_WorkWaitsForSave() || SV_DeadlineReached(stop) || !sv.running) {
        return;
    }
    // Reads the view keeps asking for must not hold back a save that is
    // overdue: the blobs it takes are loaded, none of them is being read.
    if (SV_GetStatus(nullptr) <= SV_STATUS_CALCULATING || (AnyReadOutstanding() && !overdue)) {
        return;
    }
    sv_save_batch_t batch;
    batch.count = 0;
    batch.bytes = 0;
    for (;;) {
        blob_t *blob = SV_PickBlobToSave();
        if (blob == nullptr) {
            break;
        }
        if (!(flags & SV_FRAME_NO_SAVE_DELAY) && !overdue && SV_Since(sv.frame_clock, blob->dirty_time) < SV_IDLE_MS) {
            break;
        }
        if (SV_DeadlineReached(stop)) {
            break;
        }
        if (SV_InFlightAboveLimit(batch.bytes)) {
            // The acknowledgements that came in while the frame sent are
            // read now, not a frame later, so one frame may move more than
            // the limit's worth while never having more in flight.
            SV_FlushSaves(&batch);
            if (!SV_ParseLoop(stop, flags)) {
                SV_SetFailed();
                return;
            }
            if (SV_InFlightAboveLimit(0)) {
                break;
            }
        }
        SV_QueueSave(&batch, blob->id);
    }
    SV_FlushSaves(&batch);
}

// Work that waits for the storage's replies, frame after frame, is never
// dry when the frames outpace the storage thread, and a save that waits
// for its acknowledgements never gets through: the queue and the unsaved
// tiles grow with every stroke and nothing is committed again. Once saving
// is overdue the frame waits for the replies the work or the save needs, a
// slice at a time, and works and saves meanwhile.
static void CatchUp(int32_t stop, int32_t flags) {
    for (;;) {
        SV_SaveLoop(stop, flags);
        if (SV_HasFailed() || SV_DeadlineReached(stop)) {
            return;
        }
        int status = SV_GetStatus(nullptr);
        int reads = status == SV_STATUS_CALCULATING && SV_CountCalcRequests() > 0;
        int room = status == SV_STATUS_DIRTY && SV_InFlightAboveLimit(0);
        if (!reads && !room) {
            return;
        }
        if (reads) {
            SV_RequestForCalc();
        }
        SV_FlushPacket();
        if (!SV_WaitForReply(SV_CATCH_UP_MS)) {
            return;
        }
        if (!SV_ParseLoop(stop, flags)) {
            SV_SetFailed();
            return;
        }
        SV_CalcLoop(stop);
    }
}

static int32_t VacuumBudget(void) {
    int32_t f = SV_GetFileSize();
    double r = f > 0 ? (double)SV_GetFreeSize() / (double)f : 0.0;
    int column = r > 0.7 ? 0 : r > 0.5 ? 1 : r > 0.3 ? 2 : 3;
    static const int32_t table[4][4] = {
        {1000, 500, 200, 100},
        {500, 300, 150, 50},
        {100, 75, 50, 25},
        {25, 25, 25, 25},
    };
    int row = f > 500000 ? 0 : f > 100000 ? 1 : f > 20000 ? 2 : 3;
    return table[row][column];
}

void SV_CommitWhenIdle(int32_t flags) {
    if ((sv.saving_disabled && !SV_CommitOverdue()) || SV_WorkWaitsForSave() || !sv.running ||
        SV_GetStatus(nullptr) != SV_STATUS_UNCOMMITTED) {
        return;
    }
    int auto_save = MT_GetVariableInt("auto_save") != 0;
    if (!(flags & SV_FRAME_NO_SAVE_DELAY)) {
        if (!auto_save && SV_HasFileName()) {
            return;
        }
        if (SV_Since(SV_Now(), SV_LastCommitTime()) <= SV_COMMIT_INTERVAL) {
            return;
        }
    }
    int32_t budget;
    int force = 0;
    if (sv.vacuum_now) {
        budget = SV_VACUUM_ALL;
        force = 1;
    } else if (flags & SV_FRAME_NO_VACUUM) {
        budget = 0;
    } else {
        budget = VacuumBudget() * (auto_save ? 1 : 2);
    }
    SV_SendCommit(budget, force);
    if (sv.vacuum_now) {
        sv.vacuum_now = 0;
        SV_SendCommit(SV_VACUUM_ALL, 1);
    }
    SV_SendStat(1);
}

static void CountDown(int32_t detail[3]) {
    if (detail[2] > 0) {
        detail[2]--;
    }
    if (detail[2] == 0) {
        detail[1] = detail[0];
    }
}

static void AdaptTimeSlice(void) {
    int32_t period = SV_Since(sv.frame_clock, frame.prev_frame_clock);
    int status = SV_GetStatus(nullptr);
    if (status == SV_STATUS_CALCULATING || status == SV_STATUS_DIRTY) {
        frame.slow_frames = (frame.slow_frames << 1) | (period >= 25 ? 1u : 0u);
        if (frame.slow_frames & 1) {
            sv.time_slice--;
        } else if (frame.slow_frames == 0 && sv.frame_counter % 8 == 0) {
            sv.time_slice++;
        }
    }
    int32_t lo = sv_min_time_slice.value, hi = sv_max_time_slice.value;
    sv.time_slice = sv.time_slice < lo ? lo : sv.time_slice > hi ? hi : sv.time_slice;
}

// Runs further calculation while work is queued on a row that some view
// shows at its level, each pass with a later stop.
static void ExtraCalculation(const sv_api_t *api, int32_t deadline) {
    if (api == nullptr || api->views == nullptr || api->view_count <= 0) {
        return;
    }
    for (int32_t i = 0; i <= EXTRA_PASS_LAST; i += 2) {
        int32_t row = SV_QUEUE_ROWS - 1;
        while (row >= 0 && sv.queues[row].popped == sv.queues[row].pushed) {
            row--;
        }
        if (row < 0) {
            return;
        }
        int visible = 0;
        for (int32_t v = 0; v < api->view_count && !visible; v++) {
            int32_t level = (int32_t)floorf(api->views[v].zoom + api->views[v].aux);
            level = level < 0 ? 0 : (level > 6 ? 6 : level);
            visible = level + sv.work_detail[1] <= row;
        }
        if (!visible || SV_CountCalcRequests() > 0) {
            return;
        }
        FrameLog_Begin("SV_CalcLoop( stopMinusTwo + 2 + i, flags )");
        SV_CalcLoop(deadline + 2 + i);
        FrameLog_End();
    }
}

static snapshot_t *ShownNeighbour(snapshot_t *snapshot, int next) {
    snapshot_t *s = snapshot;
    do {
        s = s != nullptr ? (next ? SV_GetNextSnapshot(s) : SV_GetPrevSnapshot(s)) : nullptr;
    } while (s != nullptr && (sv.toc[s->header.id].snap_flags & SNAP_HIDDEN));
    return s;
}

// One build ahead of need per frame: the neighbouring history steps and
// the other levels of the current one.
static void Prefetch(const sv_api_t *api) {
    snapshot_t *snapshot = sv_current_snapshot;
    switch (frame.prefetch_rotation) {
    case 0:
    case 1: {
        snapshot_t *other = ShownNeighbour(snapshot, frame.prefetch_rotation);
        if (other != nullptr) {
            other->header.access_time = sv.frame_clock;
        }
        FrameLog_Begin(frame.prefetch_rotation == 0 ? "SV_BuildUnionTrees( SV_GetPrevSnapshot( snapshot ), api, 0, 0, 0 )"
                                                 : "SV_BuildUnionTrees( SV_GetNextSnapshot( snapshot ), api, 0, 0, 0 )");
        SV_BuildUnionTrees(other, api, 0, 0, 0);
        FrameLog_End();
        break;
    }
    case 2:
        FrameLog_Begin("SV_BuildUnionTrees( snapshot, api, 0, 1, (1<<(0)) )");
        SV_BuildUnionTrees(snapshot, api, 0, 1, 1);
        FrameLog_End();
        break;
    case 3:
        FrameLog_Begin("SV_BuildUnionTrees( snapshot, api, 1, 0, 0 )");
        SV_BuildUnionTrees(snapshot, api, 1, 0, 0);
        FrameLog_End();
        break;
    default:
        FrameLog_Begin("SV_BuildUnionTrees( snapshot, api, 100, 1, 0 )");
        SV_BuildUnionTrees(snapshot, api, 100, 1, 0);
        FrameLog_End();
        break;
    }
    frame.prefetch_rotation = (frame.prefetch_rotation + 1) % 5;
}

void SV_GetViewPosition(float out[2]) {
    out[0] = sv.view_position[0];
    out[1] = sv.view_position[1];
}

void SV_SetViewPosition(float x, float y) {
    sv.view_position[0] = x;
    sv.view_position[1] = y;
}

int SV_Frame(frame_t *state, const sv_api_t *api, int32_t *out_server_ms, int32_t *out_frame_ms, int32_t flags) {
    if (!sv.running) {
        return 1;
    }
    // Work leaving its file (another program changed it, or it is damaged)
    // is saved elsewhere at once.
    if (SV_WorkIsLeaving()) {
        flags |= SV_FRAME_NO_SAVE_DELAY;
    }
    sv.frame_clock = SV_Now();
    sv.frame_counter++;
    if (api != nullptr && api->views != nullptr) {
        for (int32_t i = 0; i < api->view_count; i++) {
            const sv_view_t *view = &api->views[i];
            if (view->focused) {
                sv.view_position[0] = view->position[0];
                sv.view_position[1] = view->position[1];
                sv.view_zoom = view->zoom;
                sv.view_angle = view->rotation;
                sv.view_flip = view->flip[0];
                sv.view_flop = view->flip[1];
                frame.view_width = view->width;
                frame.view_height = view->height;
                break;
            }
        }
    }
    SV_SendStat(0);
    if (SV_Since(sv.frame_clock, frame.last_echo_time) > 699) {
        SV_SendEcho(sv.frame_clock);
        frame.last_echo_time = sv.frame_clock;
    }
    if (sv_color_display_mode != frame.display_mode_seen[0] || sv_display_toggle != frame.display_mode_seen[1]) {
        SV_AtlasFlush();
        frame.display_mode_seen[0] = sv_color_display_mode;
        frame.display_mode_seen[1] = sv_display_toggle;
    }
    CountDown(sv.work_detail);
    CountDown(sv.picture_detail);
    AdaptTimeSlice();
    int32_t deadline = sv.frame_clock + sv.time_slice + sv_extra_time.value - 2;
    if (sv.deadline_override != 0) {
        deadline = sv.frame_clock + sv.deadline_override;
        sv.deadline_override = 0;
    }
    // A machine that leaves the engine no time (the frames start late, the
    // slice has shrunk to its least) would otherwise never read the replies,
    // run the work dry or save again, and the tiles would pile up unsaved:
    // once saving is overdue, or while a frame waits for the save, the
    // stages get a slice of their own however late the frame began.
    int catch_up = SV_CommitOverdue() || (flags & SV_FRAME_NO_SAVE_DELAY);
    if (catch_up) {
        int32_t least = sv.frame_clock + SV_CATCH_UP_MS;
        if (SV_Since(deadline, least) < 0) {
            deadline = least;
        }
    }
    // A stop of 0 means "no deadline" to every stage, and the stages get stops
    // up to EXTRA_PASS_LAST + 2 after this one: none of them may be 0.
    if (deadline > -(EXTRA_PASS_LAST + 3) && deadline <= 0) {
        deadline = 1;
    }
    if (flags & SV_FRAME_FAIL) {
        SV_SetFailed();
        return 0;
    }
    // New nodes of a discarded redo branch are settled with its deletion;
    // none is left for this frame to meet.
    SV_SettleCancelledNodes();
    // Before anything of this frame is written.
    SV_CheckDocumentFileWhenDue();
    if (!SV_DeadlineReached(deadline)) {
        FrameLog_Begin("SV_AutoDeleteSnapshotLoop()");
        SV_AutoDeleteSnapshotLoop();
        FrameLog_End();
    }
    FrameLog_Begin("SV_UnmapLoop( stopMinusTwo + 2, 200, flags )");
    SV_UnmapLoop(deadline + 2, 200);
    FrameLog_End();
    FrameLog_Begin("SV_UnmapLoop( stopMinusTwo + 1, 100, flags )");
    SV_UnmapLoop(deadline + 1, 100);
    FrameLog_End();
    FrameLog_Begin("SV_UnmapLoop( stopMinusTwo, 50, flags )");
    SV_UnmapLoop(deadline, 50);
    FrameLog_End();
    FrameLog_Begin("SV_ParseLoop( stopMinusTwo, flags )");
    int parsed = SV_ParseLoop(deadline, flags);
    FrameLog_End();
    if (!parsed) {
        SV_SetFailed();
        return 0;
    }
    FrameLog_Begin("SV_UnmapLoop( stopMinusTwo, 0, flags )");
    SV_UnmapLoop(deadline, 0);
    FrameLog_End();
    FrameLog_Begin("SV_CalcLoop( stopMinusTwo + 1, flags )");
    SV_CalcLoop(deadline + 1);
    FrameLog_End();
    FrameLog_Begin("SV_SampleLoop( stopMinusTwo + 1, flags )");
    SV_SampleLoop(deadline + 1, flags);
    FrameLog_End();
    FrameLog_Begin("SV_FloodLoop( stopMinusTwo + 1, flags )");
    SV_FloodLoop((uint32_t)(deadline + 1));
    FrameLog_End();
    FrameLog_Begin("SV_SelectLoop( stopMinusTwo + 1, flags )");
    SV_SelectLoop((uint32_t)(deadline + 1));
    FrameLog_End();
    if (catch_up) {
        FrameLog_Begin("CatchUp( stopMinusTwo + 2, flags )");
        CatchUp(deadline + 2, flags);
        FrameLog_End();
        if (SV_HasFailed()) {
            return 0;
        }
    }
    // The messages parsed above may have given this frame something to write.
    SV_CheckDocumentFileWhenDue();
    FrameLog_Begin("SV_SaveLoop( stopMinusTwo + 2, flags )");
    SV_SaveLoop(deadline + 2, flags);
    FrameLog_End();
    if (SV_HasFailed()) {
        return 0;
    }
    ExtraCalculation(api, deadline);
    FrameLog_Begin("SV_UnmapLoop( stopMinusTwo, -50, flags )");
    SV_UnmapDownTo(sv.mapped_budget - 50, deadline);
    SV_TurnCoolingTiles();
    FrameLog_End();
    FrameLog_Begin("BR_ClearBrushTiles( stopMinusTwo )");
    BR_ClearBrushTiles(deadline);
    FrameLog_End();
    FrameLog_Begin("SV_RequestForCalc()");
    SV_RequestForCalc();
    FrameLog_End();
    SV_FlushPacket();
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
    FrameLog_Begin("SV_AssertRandomCleanBlobExceptHead()");
    SV_AssertRandomCleanBlobExceptHead();
    FrameLog_End();
    FrameLog_Begin("SV_AssertCleanHeadBlobIfSmall()");
    SV_AssertCleanHeadBlobIfSmall();
    FrameLog_End();
    SV_CommitWhenIdle(flags);
    SV_FlushPacket();
    SV_TellSavingBehind();
    if (out_server_ms != nullptr) {
        *out_server_ms = SV_Since(SV_Now(), sv.frame_clock);
    }
    int32_t t0 = SV_Now();
    if (!(flags & SV_FRAME_NO_FRAME)) {
        FrameLog_Begin(
            "SV_BuildUnionTrees( snapshot, api, 0, flags & (1<<(1)) ? 2 : 0, flags & (1<<(4)) ? (1<<(1)) : 0 )");
        SV_BuildUnionTrees(sv_current_snapshot, api, 0, (flags & SV_FRAME_UNION_AUX) ? 2 : 0,
                           (flags & SV_FRAME_UNION_NO_LIMIT) ? 2 : 0);
        FrameLog_End();
        FrameLog_Begin("SV_BuildFrame( state, api )");
        SV_BuildFrame(state, api);
        FrameLog_End();
        if (!(flags & SV_FRAME_NO_PREFETCH)) {
            Prefetch(api);
        }
    }
    if (out_frame_ms != nullptr) {
        *out_frame_ms = SV_Since(SV_Now(), t0);
    }
    frame.prev_frame_clock = sv.frame_clock;
    return 1;
}
