// Linked into every test binary. An assertion report nobody expects must end
// the test at once: the default hook would restart the test binary with
// --panic, which runs the tests again and fails again, for ever.
#include <stdio.h>
#include <stdlib.h>

#include "win/win_misc.h"

static int AbortOnReport(const char *text) {
    fprintf(stderr, "unexpected assertion report: %s\n", text);
    abort();
}

static const int abort_hook_installed = (win_assert_hook = AbortOnReport, 1);
