// Reads of the engine's record for those outside it. Nothing here but the
// tile budget writes into the record, so a caller's question cannot change
// the document or the order of the engine's work.
#include "server/sv_query.h"

#include "server/sv_database.h"
#include "server/sv_local.h"

int32_t SV_CurrentStepId(void) { return sv.running ? sv.current_snapshot_id : 0; }

int32_t SV_RootStepId(void) { return sv.running ? sv.root_snapshot_id : 0; }

const char16_t *SV_LastDocumentPath(void) { return SV_DocumentPath(); }

int SV_IsUndoLocked(void) { return sv.undo_locked; }

int32_t SV_GetTimeSlice(void) { return sv.time_slice; }

void SV_SetTileBudget(int32_t tiles) { sv.mapped_budget = tiles; }
