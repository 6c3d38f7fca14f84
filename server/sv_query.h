// Answers about the engine's state that its record keeps to itself, one
// question a function, for callers outside the engine that must read what it
// decided without holding its record (the tests among them). Each only reads:
// asking never changes what the engine does next. Beside them, the one room
// a caller may give the engine in place of the machine's.
#pragma once

#include <stdint.h>

// The id of the step the document shows now; 0 while no document is open.
int32_t SV_CurrentStepId(void);
// The id of the oldest step of the history, where every walk of it starts;
// 0 while no document is open.
int32_t SV_RootStepId(void);
// The document's file lies in the recovery folder: an untitled document's,
// or a named one's work sheltered there (the storage link answers it).
int SV_InRecovery(void);
// The path of the open document's file, or once the engine stopped, of the
// file it left the work in; SV_GetDocumentPath answers only while it runs.
const char16_t *SV_LastDocumentPath(void);
// The tool in use forbids undo and redo (SV_SetUndoLocked).
int SV_IsUndoLocked(void);
// The milliseconds the next frame may spend on the engine's work, which the
// engine narrows while a frame overruns and widens while it has time left.
int32_t SV_GetTimeSlice(void);

// The most tiles the engine keeps in memory from now on, as a smaller (or
// larger) machine's room would set it; the next start sets it from this
// machine's room again.
void SV_SetTileBudget(int32_t tiles);
