// The engine's side of its link to the storage: the one table of calls the
// link reaches the engine through, given when the link starts.
#include "server/sv_database.h"
#include "server/sv_local.h"

// The step a commit saves counts as used in the commit's frame.
static void NoteCommitted(void) {
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
}

static const sv_storage_calls_t calls = {
    .running = SV_IsRunning,
    .frame_clock = SV_FrameClock,
    .frame_number = SV_FrameNumber,
    .heap = SV_GetHeap,
    .log = SV_LogSession,
    .show_message = SV_ShowMessage,
    .blob_count = SV_BlobCount,
    .is_valid_id = SV_IsValidId,
    .blob_type_name = SV_BlobTypeName,
    .is_computed_node = SV_IsComputedNode,
    .stored_digest = SV_StoredDigest,
    .may_be_read = SV_MayBeRead,
    .report_read_refused = SV_ReportReadRefused,
    .serial = SV_BlobSerial,
    .note_written = SV_NoteWritten,
    .note_committed = NoteCommitted,
    .dirty_blob_count = SV_DirtyBlobCount,
    .work_queued = SV_WorkQueued,
    .mark_everything_dirty = SV_MarkEverythingDirty,
    .inside_recovery = SV_InsideRecovery,
    .report_error = SV_ReportError,
    .parse_blob = SV_ParseBlobData,
    .parse_damaged = SV_ParseDamagedBlob,
    .parse_lost = SV_ParseLostBlob,
    .parse_missing = SV_ParseMissingBlob,
    .recovery_name = SV_RecoveryName,
    .disk_full_text = SV_DiskFullText,
};

const sv_storage_calls_t *SV_StorageCalls(void) { return &calls; }
