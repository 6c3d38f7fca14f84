// Saving one loaded blob: its writer serialises it, the MD5 of the bytes
// becomes the entry's digest and a WRITE request carries it to the storage
// thread.
#include "server/sv_local.h"

#include <string.h>

#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

void SV_SaveBlob(int32_t id) {
    if (!SV_IsValidId(id) || sv.toc[id].loaded == nullptr) {
        BUG();
        return;
    }
    uint32_t start = Std_Milliseconds();
    toc_entry_t *entry = &sv.toc[id];
    blob_t *blob = entry->loaded;
    int32_t type = entry->type;
    if (type < BLOB_HEAD || type > BLOB_PIC) {
        BUG();
        return;
    }
    if (type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED) {
        // Levels above the stored ones are computed from their children and
        // never written.
        SV_MarkClean(blob);
        return;
    }
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    int compression = sv_blob_writers[type - 1](&msg, blob);
    if (msg.length < 1 || msg.overflow || compression < 1) {
        BUG();
    } else {
        uint64_t low, high;
        MD5_Hash(&low, &high, msg.data, (size_t)msg.length);
        memcpy(entry->digest, &low, 8);
        memcpy(entry->digest + 8, &high, 8);
        SV_SendWrite(id, compression, msg.length, msg.data);
        SV_MarkClean(blob);
    }
    Spin_Lock(&heap_lock);
    Free(msg.data);
    Spin_Unlock(&heap_lock);
    if (sv_debug_save_speed.value) {
        Print_Printf("Save blob type %i (%i): %i ms\n", type, id, (int)(Std_Milliseconds() - start));
    }
}
