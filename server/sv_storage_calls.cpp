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
    SV_IsRunning,
    SV_FrameClock,
    SV_FrameNumber,
    SV_GetHeap,
    SV_LogSession,
    SV_ShowMessage,
    SV_BlobCount,
    SV_IsValidId,
    SV_BlobTypeName,
    SV_IsComputedNode,
    SV_StoredDigest,
    SV_MayBeRead,
    SV_ReportReadRefused,
    SV_NoteReadAsked,
    SV_NoteWritten,
    NoteCommitted,
    SV_DirtyBlobCount,
    SV_WorkQueued,
    SV_MarkEverythingDirty,
    SV_GetDocumentPath,
    SV_HasFileName,
    SV_NoteFileFolder,
    SV_RecoveryName,
    SV_DiskFullText,
};

const sv_storage_calls_t *SV_StorageCalls(void) { return &calls; }
