// TEST-ONLY STAND-INS for three engine pieces that the flood tools and the
// select-all scan need and that the image engine does not define yet: the
// shared whole tiles of one colour and the scan's node reader. They follow
// what the compositor and the storage client do, so the floods of the tests
// run on real tiles; delete this file when the engine defines them.
#include "server/sv_local.h"
#include "server/sv_select_all.h"

sv_surface_t *sv_empty_view = &sv.scratch[1];
sv_surface_t *sv_background_view = &sv.scratch[0];

sv_node_t *SV_GetNodeForScan(int32_t id) {
    if (!SV_IsValidId(id) || sv.toc[id].type != BLOB_NODE) {
        return nullptr;
    }
    blob_t *loaded = sv.toc[id].loaded;
    if (loaded != nullptr) {
        loaded->access_time = sv.frame_clock;
        return (sv_node_t *)loaded;
    }
    if (sv.toc[id].n_state == N_STATE_STORED) {
        SV_SendRequest(id, SV_REQ_CALC);
        SV_FlushPacket();
    }
    return nullptr;
}
