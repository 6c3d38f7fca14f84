/*
 * Makes one brush on first use and hands the same one out afterwards, reset to its stored defaults
 * and put in all four brush slots.
 */
#include "tests/app/round_brush.h"

#include <unistd.h>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "utilities/os_job.h"

static brush_t *shared = nullptr;

brush_t *Test_UseRoundBrush(void) {
    if (shared == nullptr) {
        BR_InitTables();
        if (!job_initialised) {
            OS_InitJobs();
        }
        shared = BR_CreateBrush(~0u);
        shared->params.hardness = 1.0f;
        // The tip is built on the job worker; a stroke before it would be empty.
        BR_InitTip(shared);
        // Waits about ten seconds at the least for the tip. After a timeout the brush stays in
        // `shared` without a tip, so later calls return null until Test_ForgetRoundBrush clears
        // it.
        for (int i = 0; i < 10000 && !BR_PollTipA(shared); i++) {
            usleep(1000);
        }
        shared->defaults = shared->params;
    }
    if (shared->tip_a == nullptr) {
        return nullptr;
    }
    shared->params = shared->defaults;
    shared->params.size = 20.0f;
    shared->params.size_min = 1.0f;
    shared->params.size_max = 1000.0f;
    br.active = br.paint = br.eraser = br.smudge = shared;
    br.params = br.paint_params = br.eraser_params = br.smudge_params = &shared->params;
    return shared;
}

void Test_ForgetRoundBrush(void) {
    if (shared) {
        BR_FreeBrush(shared);
        shared = nullptr;
    }
}
