// The image engine's globals that the line modes read, for test programs
// that link the whole brush library without the engine.
#include "server/sv_local.h"

server_t sv;
snapshot_t *sv_current_snapshot;

void SV_MarkDirty(blob_t *blob) {}
