// The engine's requests to the storage thread: reads, writes, the file check
// and commits. Everything goes into the outgoing packet; a WRITE and a COMMIT
// send it at once.
#include "server/sv_local.h"

#include <string.h>

#include "utilities/standard.h"
#include "win/win_misc.h"

// Hands the packet to the transport when it holds anything.
void SV_FlushPacket(void) {
    if (sv.packet.length == 0) {
        return;
    }
    Msg_WriteByte(&sv.packet, dac_EOF);
    if (sv.transport != nullptr && sv.connection != nullptr) {
        sv.transport->send(sv.connection, sv.packet.length, sv.packet.data);
    }
    sv.packet.length = 0;
    sv.packet.readpos = 0;
}

int SV_InFlightAboveLimit(int64_t unsent) {
    return sv.sent[SV_COUNT_BYTES] + unsent - sv.acked[SV_COUNT_BYTES] > SV_MAX_IN_FLIGHT;
}

void SV_SendWrite(int32_t id, int32_t compression, int32_t length, const void *bytes) {
    SV_LogSession("WRITE", SV_BlobTypeName(id), id, length);
    Msg_WriteByte(&sv.packet, X9_MSG_WRITE);
    Msg_WriteLong(&sv.packet, id);
    Msg_WriteLong(&sv.packet, compression);
    Msg_WriteLong(&sv.packet, length);
    if (Msg_Reserve(&sv.packet, length)) {
        Msg_WriteData(&sv.packet, length, bytes);
    } else {
        sv.packet.overflow = 1;
    }
    ASSERT(!sv.packet.overflow);
    SV_FlushPacket();
    sv.sent[SV_COUNT_BYTES] += (int64_t)length + 1;
    if (SV_IsValidId(id)) {
        sv.toc[id].flags |= TOC_WRITTEN;
    }
}

static int TestRequested(int32_t id) {
    for (int i = 0; i < 3; i++) {
        if (sv.toc_requests[i][id >> 3] & (1u << (id & 7))) {
            return 1;
        }
    }
    return 0;
}

void SV_SendRequest(int32_t id, int32_t kind) {
    if (!SV_IsValidId(id) || TestRequested(id)) {
        return;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (entry->type == BLOB_NODE && entry->n_state != N_STATE_STORED) {
        Win_ReportAssert("SV_SendRequest: Requesting node with n_state %i not allowed\n", entry->n_state);
        return;
    }
    if (kind < SV_REQ_MISC || kind > SV_REQ_CALC) {
        BUG();
        return;
    }
    sv.toc_requests[kind - 1][id >> 3] |= (uint8_t)(1u << (id & 7));
    entry->request_time = (int32_t)Std_Milliseconds();
    SV_LogSession("READ", SV_BlobTypeName(id), id, 0);
    Msg_WriteByte(&sv.packet, X9_MSG_READ);
    Msg_WriteLong(&sv.packet, id);
    Msg_WriteLong(&sv.packet, entry->serial);
}

void SV_SendFsck(void) {
    static const uint8_t zero[16] = {0};
    static const uint8_t present[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SV_LogSession("FSCK", "", 0, sv.toc_count);
    Msg_WriteByte(&sv.packet, X9_MSG_FSCK);
    Msg_WriteLong(&sv.packet, sv.toc_count);
    if (!Msg_Reserve(&sv.packet, 16 * sv.toc_count)) {
        BUG();
        return;
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        int written = (entry->flags & TOC_WRITTEN) != 0;
        const uint8_t *digest;
        if (entry->type == BLOB_NULL || (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED)) {
            ASSERT(!written);
            digest = zero;
        } else {
            ASSERT(written);
            digest = memcmp(entry->digest, zero, 16) != 0 ? entry->digest : present;
        }
        Msg_WriteData(&sv.packet, 16, digest);
    }
    sv.sent[SV_COUNT_FSCKS]++;
}

void SV_SendCommit(int32_t vacuum_budget, int force) {
    sv.last_commit_time = (int32_t)Std_Milliseconds();
    ASSERT(sv.acked[SV_COUNT_BYTES] <= sv.sent[SV_COUNT_BYTES]);
    ASSERT(sv.acked[SV_COUNT_DELETES] <= sv.sent[SV_COUNT_DELETES]);
    if (sv.sent[SV_COUNT_BYTES] == sv.committed[0] && sv.sent[SV_COUNT_DELETES] == sv.committed[1] && !force) {
        return;
    }
    SV_LogSession("COMMIT", "", 0, vacuum_budget);
    sv.committed[0] = sv.sent[SV_COUNT_BYTES];
    sv.committed[1] = sv.sent[SV_COUNT_DELETES];
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
    Msg_WriteByte(&sv.packet, X9_MSG_COMMIT);
    Msg_WriteLong(&sv.packet, 0);
    Msg_WriteLong(&sv.packet, vacuum_budget);
    SV_FlushPacket();
    sv.sent[SV_COUNT_COMMITS]++;
}

void SV_SendClone(const char16_t *path) {
    SV_LogSession("CLONE", "", 0, 0);
    Msg_WriteByte(&sv.packet, X9_MSG_CLONE);
    Msg_WriteWideString(&sv.packet, path);
    sv.sent[SV_COUNT_CLONES]++;
}
