#include "tests/server/calc_fakes.h"

#include <string.h>

#include "utilities/standard.h"

CalcFakes calc;

// Copies the bytes, so the record outlives the sender's buffer; returns 1 for every packet.
static int32_t RecordSend(x9_conn_t *, int32_t length, const void *bytes) {
    const uint8_t *p = (const uint8_t *)bytes;
    calc.packets.emplace_back(p, p + length);
    return 1;
}

static const x9_ops_t recording_ops = {nullptr, RecordSend, nullptr, nullptr, nullptr, nullptr};
// Just a non-null address for the engine to hold; RecordSend ignores it, and it must never be
// dereferenced as a connection.
static x9_conn_t *fake_connection = (x9_conn_t *)&calc;

void CalcFakes_Connect(void) {
    sv.transport = &recording_ops;
    sv.connection = fake_connection;
}

int SV_UnmapBlob(blob_t *) { return calc.unmap_result; }
void SV_UnmapLoop(int32_t stop, int32_t margin) {
    calc.stages.push_back("unmap");
    calc.unmap_loops.push_back({stop, margin});
}
// The id is recorded even when no blob is loaded there; a loaded one is marked clean at once.
void SV_SaveBlob(int32_t id) {
    calc.saved.push_back(id);
    blob_t *blob = sv.toc[id].loaded;
    if (blob != nullptr) {
        SV_MarkClean(blob);
    }
}
int SV_ParseLoop(int32_t, int32_t) {
    calc.stages.push_back("parse");
    return calc.parse_result;
}
// Copies the sent counters into the committed ones, so nothing sent stays uncommitted after the
// call.
void SV_SendCommit(int32_t budget, int force) {
    calc.commits.push_back({budget, force});
    sv.last_commit_time = (int32_t)Std_Milliseconds();
    sv.committed[0] = sv.sent[SV_COUNT_BYTES];
    sv.committed[1] = sv.sent[SV_COUNT_DELETES];
}
void SV_SampleLoop(int32_t, int32_t) { calc.stages.push_back("sample"); }
void SV_FloodLoop(int32_t) { calc.stages.push_back("flood"); }
void SV_SelectLoop(int32_t) { calc.stages.push_back("select"); }
void SV_BuildUnionTrees(snapshot_t *, sv_api_t *, int32_t, int32_t, int32_t) { calc.stages.push_back("union"); }
void SV_BuildFrame(frame_t *, sv_api_t *) { calc.stages.push_back("frame"); }
void BR_ClearBrushTiles(int32_t) { calc.stages.push_back("brush"); }

sv_surface_t *SV_CompositeTile(sv_surface_t *, snapshot_t *, int32_t, int32_t, int32_t, const int32_t *,
                               const int32_t *, int32_t) {
    return nullptr;
}

int32_t SV_SampleRect(sv_rect_request_t *request, int32_t, int32_t) {
    // Copied before the hook runs, so the record keeps the fields as the caller passed them.
    calc.rect_requests.push_back(*request);
    return calc.sample_rect ? calc.sample_rect(request) : 0;
}

void BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, int16_t *) {}
stroke_tile_t *BR_CreateStrokeTile(stroke_t *, int32_t, int32_t, int32_t, const int16_t *) { return nullptr; }
void BR_RenderDabToTile(stroke_tile_t *, dab_t *) {}
void BR_FreeStrokeTile(stroke_tile_t *) {}
stroke_t *BR_DabStroke(const dab_t *) { return nullptr; }
int32_t BR_StrokeKind(const stroke_t *) { return 0; }
