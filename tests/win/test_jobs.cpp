// The job worker, named threads and background tasks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/os_job.h"
#include "win/os_task.h"
#include "utilities/mt_thread.h"
#include "win/win_screen_async.h"

namespace {

// Jobs write their tag here in the order the worker runs them.
volatile int32_t run_order[32];
volatile int32_t run_count;
// Holds the worker inside the gate job until the test opens it.
volatile int32_t gate_open;
volatile int32_t gate_entered;

struct tag_arg_t {
    int32_t tag;
};

void TagJob(void *argument, void *result) {
    int32_t tag = ((tag_arg_t *)argument)->tag;
    int32_t slot = __atomic_fetch_add(&run_count, 1, __ATOMIC_SEQ_CST);
    run_order[slot] = tag;
    *(int32_t *)result = tag * 10;
}

void GateJob(void *argument, void *result) {
    __atomic_store_n(&gate_entered, 1, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&gate_open, __ATOMIC_SEQ_CST)) {
        Sys_SleepMilliseconds(1);
    }
}

void WaitFor(volatile int32_t *flag) {
    for (int i = 0; i < 10000 && !__atomic_load_n(flag, __ATOMIC_SEQ_CST); i++) {
        Sys_SleepMilliseconds(1);
    }
    ASSERT_TRUE(__atomic_load_n(flag, __ATOMIC_SEQ_CST));
}

job_t *StartTag(int32_t tag, int32_t priority, bool set_before_start = true) {
    tag_arg_t *arg = (tag_arg_t *)OS_CreateJob(TagJob, sizeof(tag_arg_t), sizeof(int32_t));
    arg->tag = tag;
    job_t *job = (job_t *)((uint8_t *)arg - sizeof(job_t));
    if (set_before_start) {
        OS_SetJobPriority(job, priority);
    }
    job_t *started = OS_StartJob(arg);
    EXPECT_EQ(started, job);
    if (!set_before_start) {
        OS_SetJobPriority(job, priority);
    }
    return started;
}

// Starts the gate job and waits until the worker is inside it, so every job
// submitted afterwards is still waiting when the gate opens.
job_t *CloseGate() {
    gate_open = 0;
    gate_entered = 0;
    job_t *gate = OS_StartJob(OS_CreateJob(GateJob, 0, 0));
    WaitFor(&gate_entered);
    return gate;
}

void Collect(job_t *job) {
    for (int i = 0; i < 10000; i++) {
        if (OS_FinishJob(job, nullptr)) {
            return;
        }
        Sys_SleepMilliseconds(1);
    }
    FAIL() << "job never finished";
}

std::vector<int32_t> Order() {
    std::vector<int32_t> out;
    for (int i = 0; i < run_count; i++) {
        out.push_back((int32_t)run_order[i]);
    }
    return out;
}

std::string ListThreads();

class Jobs : public ::testing::Test {
  protected:
    void SetUp() override {
        TestEnv_Home();
        run_count = 0;
        OS_InitJobs();
    }
    void TearDown() override {
        if (job_initialised) {
            OS_ShutdownJobs();
        }
    }
};

TEST_F(Jobs, PriorityThenSubmissionOrder) {
    struct {
        const char *name;
        std::vector<int32_t> priorities;  // one job per entry, tag = index
        std::vector<int32_t> expected;
    } cases[] = {
        {"equal priorities run oldest first", {0, 0, 0}, {0, 1, 2}},
        {"a later higher priority overtakes", {0, 0, 5}, {2, 0, 1}},
        {"negative priorities wait", {-1, 0, -1, 0}, {1, 3, 0, 2}},
        {"ties among the highest keep age", {1, 3, 2, 3}, {1, 3, 2, 0}},
    };
    for (auto &c : cases) {
        run_count = 0;
        job_t *gate = CloseGate();
        std::vector<job_t *> jobs;
        for (size_t i = 0; i < c.priorities.size(); i++) {
            jobs.push_back(StartTag((int32_t)i, c.priorities[i]));
        }
        gate_open = 1;
        Collect(gate);
        for (job_t *job : jobs) {
            Collect(job);
        }
        EXPECT_EQ(Order(), c.expected) << c.name;
    }
}

TEST_F(Jobs, RaisingAQueuedJobRunsItNext) {
    job_t *gate = CloseGate();
    job_t *a = StartTag(1, 0);
    job_t *b = StartTag(2, 0);
    job_t *c = StartTag(3, 0);
    // Changed after submission, while the jobs wait behind the gate.
    OS_SetJobPriority(c, 4);
    OS_SetJobPriority(a, -2);
    gate_open = 1;
    Collect(gate);
    Collect(a);
    Collect(b);
    Collect(c);
    EXPECT_EQ(Order(), (std::vector<int32_t>{3, 2, 1}));
}

struct copy_arg_t {
    int32_t values[5];
    int32_t seen_nonzero_result;
};
struct copy_result_t {
    int64_t sum;
    char text[24];
};

void CopyJob(void *argument, void *result) {
    copy_arg_t *arg = (copy_arg_t *)argument;
    copy_result_t *out = (copy_result_t *)result;
    // The result block must come zeroed.
    const uint8_t *bytes = (const uint8_t *)result;
    for (size_t i = 0; i < sizeof(copy_result_t); i++) {
        arg->seen_nonzero_result |= bytes[i];
    }
    out->sum = 0;
    for (int v : arg->values) {
        out->sum += v;
    }
    snprintf(out->text, sizeof(out->text), "sum=%lld", (long long)out->sum);
    out->sum += arg->seen_nonzero_result * 1000000;
}

TEST_F(Jobs, FinishJobCopiesResultOnceDone) {
    job_t *gate = CloseGate();
    // A freed block of the same size, full of junk, is likely to come back
    // as the new job, so the zeroing of the result block is put to work.
    void *junk = Mem_Alloc(sizeof(job_t) + 32 + sizeof(copy_result_t));
    memset(junk, 0xAB, sizeof(job_t) + 32 + sizeof(copy_result_t));
    Mem_Free(junk);
    copy_arg_t *arg = (copy_arg_t *)OS_CreateJob(CopyJob, sizeof(copy_arg_t), sizeof(copy_result_t));
    for (int i = 0; i < 5; i++) {
        arg->values[i] = (i + 1) * 7;
    }
    arg->seen_nonzero_result = 0;
    job_t *job = OS_StartJob(arg);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ((uintptr_t)job->result % 16, 0u);

    copy_result_t out;
    memset(&out, 0x5A, sizeof(out));
    // Not run yet: nothing is copied and the job stays.
    EXPECT_EQ(OS_FinishJob(job, &out), 0);
    EXPECT_EQ(out.sum, 0x5A5A5A5A5A5A5A5ALL);
    EXPECT_EQ(job->magic, JOB_MAGIC);

    gate_open = 1;
    Collect(gate);
    for (int i = 0; i < 10000 && !OS_FinishJob(job, &out); i++) {
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(out.sum, 105);
    EXPECT_STREQ(out.text, "sum=105");
}

TEST_F(Jobs, WrongMagicAndCallsWithoutWorkerAreReported) {
    ReportCatcher catcher;
    alignas(16) uint8_t fake[sizeof(job_t) + 16] = {};
    job_t *bogus = (job_t *)fake;
    EXPECT_EQ(OS_StartJob(fake + sizeof(job_t)), nullptr);
    OS_SetJobPriority(bogus, 3);
    EXPECT_EQ(bogus->priority, 0);
    bogus->done = 1;
    EXPECT_EQ(OS_FinishJob(bogus, nullptr), 0);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 3u);
    for (auto &r : reports) {
        EXPECT_EQ(r.rfind("Assert fail in os_job.cpp @ ", 0), 0u) << r;
    }

    OS_ShutdownJobs();
    OS_CreateJob(TagJob, 4, 4);
    reports = catcher.Take();
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Assert fail in os_job.cpp @ ", 0), 0u);
    // Starting twice is a fault as well, and leaves one worker, which the
    // shut-down ends.
    OS_InitJobs();
    OS_InitJobs();
    reports = catcher.Take();
    EXPECT_EQ(reports.size(), 1u);
    OS_ShutdownJobs();
    bool gone = false;
    for (int i = 0; i < 5000 && !gone; i++) {
        gone = ListThreads().find("  JOBS\n") == std::string::npos;
        Sys_SleepMilliseconds(1);
    }
    EXPECT_TRUE(gone) << ListThreads();
}

void OpenGateLater(void *) {
    Sys_SleepMilliseconds(100);
    __atomic_store_n(&gate_open, 1, __ATOMIC_SEQ_CST);
}

TEST_F(Jobs, ShutdownRunsQueuedJobsInSubmissionOrder) {
    job_t *gate = CloseGate();
    std::vector<job_t *> jobs = {StartTag(1, 0), StartTag(2, 9), StartTag(3, 5)};
    // The quit flag is set while the worker is still inside the gate; what
    // it had not started then runs in submission order, priorities aside.
    MT_CreateThread("opener", OpenGateLater, nullptr);
    OS_ShutdownJobs();
    for (job_t *job : jobs) {
        EXPECT_EQ(job->done, 1);
    }
    EXPECT_EQ(Order(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(gate->done, 1);
    for (job_t *job : jobs) {
        Mem_Free(job);
    }
    Mem_Free(gate);
}

// A job that outlives the shut-down wait: the worker must find its queue
// lock and events intact when it comes back (AddressSanitizer watches this).
TEST_F(Jobs, ShutdownWhileAJobStillRuns) {
    job_t *gate = CloseGate();
    job_t *late = StartTag(7, 0);
    uint64_t before = Sys_MonotonicMilliseconds();
    OS_ShutdownJobs();
    uint64_t spent = Sys_MonotonicMilliseconds() - before;
    EXPECT_GE(spent, 1000u);
    EXPECT_EQ(job_initialised, 0);
    EXPECT_EQ(late->done, 0);

    // A fresh start while the old worker is still stuck gets its own worker.
    OS_InitJobs();
    job_t *fresh = StartTag(8, 0);
    Collect(fresh);
    EXPECT_EQ(Order(), (std::vector<int32_t>{8}));

    gate_open = 1;
    WaitFor(&late->done);
    // The old worker ran its leftover job after the gate and then let go of
    // its queue; the new worker never saw that job.
    for (int i = 0; i < 2000 && run_count < 2; i++) {
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(Order(), (std::vector<int32_t>{8, 7}));
    Mem_Free(late);
    Mem_Free(gate);
    OS_ShutdownJobs();
}

// ---- threads ----------------------------------------------------------------

volatile int32_t names_ok;
volatile int32_t release_threads;
volatile int32_t threads_started;

void NamedBody(void *argument) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (strcmp(name, (const char *)argument) == 0) {
        __atomic_fetch_add(&names_ok, 1, __ATOMIC_SEQ_CST);
    }
    __atomic_fetch_add(&threads_started, 1, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&release_threads, __ATOMIC_SEQ_CST)) {
        Sys_SleepMilliseconds(1);
    }
}

std::string ListThreads() {
    Print_BeginCapture();
    MT_ListThreads();
    char *text = Print_EndCapture();
    std::string out = text ? text : "";
    Mem_Free(text);
    return out;
}

TEST(Threads, NamesSerialsAndTheList) {
    TestEnv_Home();
    // A job worker shut down by an earlier test leaves the list only when
    // its thread has ended, which may be a moment after the shut-down.
    for (int i = 0; i < 5000 && ListThreads().find("\n0 threads") == std::string::npos; i++) {
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(ListThreads(), "---tid-- ---age--  -name---------\n0 threads, besides main-thread\n");

    static const char long_name[] = "DOWNLOAD-BUILD-WITH-A-NAME-LONGER-THAN-SIXTY-THREE-CHARACTERS-IN-ALL";
    int32_t s0 = MT_CreateThread("DATABASE", NamedBody, (void *)"DATABASE");
    int32_t s1 = MT_CreateThread("http", NamedBody, (void *)"http");
    int32_t s2 = MT_CreateThread(long_name, NamedBody, (void *)"DOWNLOAD-BUILD-");
    EXPECT_EQ(s1, s0 + 1);
    EXPECT_EQ(s2, s0 + 2);
    WaitFor(&threads_started);
    for (int i = 0; i < 5000 && threads_started < 3; i++) {
        Sys_SleepMilliseconds(1);
    }
    ASSERT_EQ(threads_started, 3);
    // The system keeps 15 characters of a name.
    EXPECT_EQ(names_ok, 3);

    std::string list = ListThreads();
    EXPECT_NE(list.find("  DATABASE\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  http\n"), std::string::npos) << list;
    EXPECT_NE(list.find(std::string("  ") + std::string(long_name, 63) + "\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\n3 threads, besides main-thread\n"), std::string::npos) << list;
    // Creation order within the same second.
    EXPECT_LT(list.find("DATABASE"), list.find("http"));

    release_threads = 1;
    for (int i = 0; i < 5000; i++) {
        if (ListThreads().find("\n0 threads") != std::string::npos) {
            break;
        }
        Sys_SleepMilliseconds(1);
    }
    EXPECT_NE(ListThreads().find("\n0 threads, besides main-thread\n"), std::string::npos);
    EXPECT_GT(MT_GetWorkingSetSize(), 0);
}

// A thread's stack is mapped as it starts: under an address-space limit
// that leaves no room for it the start fails. That is no fault of the
// program and no reason to end it: the caller hears it (a task is not
// begun), the person is told once in words, not a report. A process of its
// own, so that the limit reaches no other test.
TEST(Threads, AThreadWithoutRoomForItsStackLeavesItsWorkAndSaysSoOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportCatcher catcher;
            Print_SetFlags(print_flags | PRINT_ERRORS);
            struct rlimit limit;
            if (getrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(2);
            }
            // Less than the stack of a thread.
            limit.rlim_cur = TestEnv_AddressSpace() + (1u << 20);
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(2);
            }
            int32_t serial = MT_CreateThread("TASK", [](void *) {}, nullptr);
            char *first = Print_TakeLastError();
            task_t *task = OS_StartTask([](void *) -> intptr_t { return 0; }, nullptr, nullptr);
            char *second = Print_TakeLastError();
            fprintf(stderr, "serial %i task %s reports %zu\nfirst: %s\nsecond: %s\n", (int)serial,
                    task ? "started" : "not begun", catcher.Take().size(), first ? first : "",
                    second ? second : "(nothing)");
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "serial -1 task not begun reports 0\nfirst: .*Corvella is short of memory: work it does in the "
        "background waits for now\\..*\nsecond: \\(nothing\\)");
#endif
}

TEST(Threads, JobWorkerIsNamedJobs) {
    TestEnv_Home();
    OS_InitJobs();
    std::string list;
    for (int i = 0; i < 5000; i++) {
        list = ListThreads();
        if (list.find("  JOBS\n") != std::string::npos) {
            break;
        }
        Sys_SleepMilliseconds(1);
    }
    EXPECT_NE(list.find("  JOBS\n"), std::string::npos) << list;
    OS_ShutdownJobs();
}

// ---- tasks --------------------------------------------------------------------

pthread_t poll_thread;
volatile int32_t work_on_task_thread;
volatile int32_t completions;
intptr_t completed_result;
bool completion_on_poller;

intptr_t TaskWork(void *argument) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    work_on_task_thread = strcmp(name, "TASK") == 0 && !pthread_equal(pthread_self(), poll_thread);
    Sys_SleepMilliseconds(20);
    return (intptr_t)argument * 3;
}

void TaskDone(intptr_t result) {
    completed_result = result;
    completion_on_poller = pthread_equal(pthread_self(), poll_thread);
    __atomic_fetch_add(&completions, 1, __ATOMIC_SEQ_CST);
}

TEST(Tasks, CompletionRunsOnThePollingThread) {
    TestEnv_Home();
    poll_thread = pthread_self();
    task_t *task = OS_StartTask(TaskWork, TaskDone, (void *)14);
    int polls = 0;
    while (!OS_PollTask(task)) {
        EXPECT_EQ(completions, 0);
        polls++;
        ASSERT_LT(polls, 10000);
        Sys_SleepMilliseconds(1);
    }
    EXPECT_GT(polls, 0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completed_result, 42);
    EXPECT_TRUE(completion_on_poller);
    EXPECT_EQ(work_on_task_thread, 1);
}

// ---- screen jobs ----------------------------------------------------------------

TEST(ScreenJobs, NoDisplayGivesNoColour) {
    TestEnv_Home();
    const char *saved = getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    OS_InitJobs();

    win_screen_point_t *point = (win_screen_point_t *)OS_CreateJob(Win_PickScreenColor, sizeof(win_screen_point_t),
                                                                   sizeof(win_screen_color_t));
    point->x = 10;
    point->y = 20;
    job_t *pick = OS_StartJob(point);
    win_screen_color_t color;
    memset(&color, 0x33, sizeof(color));
    for (int i = 0; i < 5000 && !OS_FinishJob(pick, &color); i++) {
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(color.red, 0);
    EXPECT_EQ(color.green, 0);
    EXPECT_EQ(color.blue, 0);
    EXPECT_EQ(color.alpha, 0);

    int32_t result_size = 4 * 4 * 4 + 8;
    win_screen_rect_t *rect = (win_screen_rect_t *)OS_CreateJob(ScreenRect, sizeof(win_screen_rect_t), result_size);
    *rect = {0, 0, 4, 4};
    job_t *capture = OS_StartJob(rect);
    std::vector<uint8_t> out(result_size, 0x33);
    Print_BeginCapture();  // the worker prints, not this thread: just keep stdout quiet
    for (int i = 0; i < 5000 && !OS_FinishJob(capture, out.data()); i++) {
        Sys_SleepMilliseconds(1);
    }
    Mem_Free(Print_EndCapture());
    win_screen_capture_t *got = (win_screen_capture_t *)out.data();
    EXPECT_EQ(got->width, 0);
    EXPECT_EQ(got->height, 0);

    OS_ShutdownJobs();
    if (saved) {
        setenv("DISPLAY", keep.c_str(), 1);
    }
}

}  // namespace
