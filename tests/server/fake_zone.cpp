// Until the container file engine lands, the daemon tests link this one: it
// refuses every open, which the tests never reach.
#include "server/se_engine.h"
#include "utilities/print.h"

static int Open(void **, const char16_t *, int, se_open_result_t *) { return ERR_COULD_NOT_OPEN_FILE; }
const se_engine_t Zone = {"Zone", Open};
