// The engine's global state.
#include "server/sv_local.h"

server_t sv;
blob_t sv_head;
snapshot_t *sv_current_snapshot;
