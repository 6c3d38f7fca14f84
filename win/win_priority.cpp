// The frame thread's priority. A stroke must appear at once even while other
// programs keep the processor busy, so the thread that takes the pen's input,
// runs the engine and draws the frame asks for more than its share: one step
// for itself from the start, two more while the window is in front. What must
// never happen is the program refusing to run, or nagging, because the system
// keeps an ordinary user from raising a priority: the raise goes as far as
// RLIMIT_NICE allows, and a refusal is noted once in the console.
//
// On Linux a nice value belongs to one thread, so the process's share is the
// frame thread's: threads it starts later begin at its value, as a process's
// threads share its class.
#include "win/win_priority.h"

#include "sys/sys.h"
#include "utilities/print.h"

// Nice steps of the two raises: a thread above normal, a process above normal.
#define THREAD_STEPS 1
#define PROCESS_STEPS 2
#define HIGHEST_NICE (-20)

static struct {
    int thread;  // the frame thread's id; 0 before the raise
    int normal;  // its nice value when the program started
    int process_raised;
    int noted;  // the refusal was noted
} priority;

// Moves the frame thread to the nice value the raises ask for, or as near
// to it as the system allows.
static void Apply(void) {
    int want = priority.normal - THREAD_STEPS - (priority.process_raised ? PROCESS_STEPS : 0);
    want = want < HIGHEST_NICE ? HIGHEST_NICE : want;
    int now = Sys_GetThreadNice(priority.thread);
    // A lower priority is always allowed; only a raise can be refused.
    if (want == now || Sys_SetThreadNice(priority.thread, want) == 0) {
        return;
    }
    int lowest = Sys_LowestAllowedNice();
    int allowed = lowest > want ? lowest : want;
    if (allowed < now) {
        Sys_SetThreadNice(priority.thread, allowed);
    }
    if (!priority.noted) {
        priority.noted = 1;
        int kept = Sys_GetThreadNice(priority.thread);
        if (lowest >= now) {
            Print_Printfln("The system keeps the frame thread at nice %i: RLIMIT_NICE allows this user no raise "
                           "(nice %i was asked)",
                           kept, want);
        } else {
            Print_Printfln("The system keeps the frame thread at nice %i, the most RLIMIT_NICE allows this user "
                           "(nice %i was asked)",
                           kept, want);
        }
    }
}

void Win_RaiseThreadPriority(void) {
    if (priority.thread == 0) {
        priority.thread = Sys_ThreadId();
        priority.normal = Sys_GetThreadNice(priority.thread);
    }
    Apply();
}

void Win_SetProcessPriority(int level) {
    int raised = level == WIN_PRIORITY_ABOVE_NORMAL;
    if (priority.thread == 0 || raised == priority.process_raised) {
        return;
    }
    priority.process_raised = raised;
    Apply();
}

int Win_GetFrameThreadNice(void) { return Sys_GetThreadNice(priority.thread ? priority.thread : Sys_ThreadId()); }

void Win_ResetPriority(void) {
    if (priority.thread != 0) {
        Sys_SetThreadNice(priority.thread, priority.normal);
    }
    priority = {};
}
