// The memory a process really has: a control group's limit read from the
// files the kernel shows (here written by the test, laid out as the kernel
// lays them out), and malloc kept from giving an address-space limit away
// to its arenas.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "utilities/mt_system.h"

namespace {

struct file_t {
    const char *path;  // below the test's folder
    const char *text;
};

// A /proc/self/cgroup, a /proc/self/mountinfo whose mounts lie in the test's
// folder, and the groups' files there.
struct cgroup_case_t {
    const char *what;
    const char *cgroup;
    std::vector<file_t> files;
    int bounded;
    uint64_t limit, room;
};

const char *const V2_MOUNT = "30 23 0:26 / @/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char *const V1_MOUNT = "33 25 0:29 / @/memory rw,nosuid - cgroup cgroup rw,memory\n";
const char *const V1_CPU_MOUNT = "32 25 0:28 / @/cpu rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";

std::string Mounts(const std::string &folder, const std::vector<const char *> &lines) {
    std::string text;
    for (const char *line : lines) {
        std::string l = line;
        size_t at = l.find('@');
        text += l.substr(0, at) + folder + l.substr(at + 1);
    }
    return text;
}

TEST(MemoryLimit, AControlGroupsLimitIsTheTightestOfItsGroupAndThoseAbove) {
    const uint64_t MB = 1024 * 1024;
    std::vector<cgroup_case_t> cases = {
        {"v2, the limit on the slice above the session",
         "0::/user.slice/session.scope\n",
         {{"unified/user.slice/memory.max", "2147483648\n"},
          {"unified/user.slice/memory.current", "1073741824\n"},
          {"unified/user.slice/memory.stat", "anon 1\ninactive_file 268435456\nactive_file 5\n"},
          {"unified/user.slice/session.scope/memory.max", "max\n"},
          {"unified/user.slice/session.scope/memory.current", "900000000\n"}},
         1,
         2048 * MB,
         (2048 - 1024 + 256) * MB},
        {"v2, the tighter group below counts",
         "0::/a/b\n",
         {{"unified/a/memory.max", "4294967296\n"},
          {"unified/a/memory.current", "0\n"},
          {"unified/a/b/memory.max", "536870912\n"},
          {"unified/a/b/memory.current", "536870912\n"}},
         1,
         512 * MB,
         0},
        {"v2 without a limit", "0::/free\n", {{"unified/free/memory.max", "max\n"}}, 0, UINT64_MAX, UINT64_MAX},
        {"v1, the memory controller's own hierarchy",
         "4:memory:/process_api/x\n3:cpu,cpuacct:/y\n0::/\n",
         {{"memory/process_api/x/memory.limit_in_bytes", "1073741824\n"},
          {"memory/process_api/x/memory.usage_in_bytes", "104857600\n"},
          {"memory/process_api/x/memory.stat", "cache 9\ntotal_inactive_file 52428800\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         1,
         1024 * MB,
         (1024 - 100 + 50) * MB},
        {"v1 without a limit",
         "4:memory:/x\n0::/\n",
         {{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"}},
         0,
         UINT64_MAX,
         UINT64_MAX},
    };
    std::string home = TestEnv_Home();
    int n = 0;
    for (const cgroup_case_t &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = home + "/cgroup-" + std::to_string(n++);
        for (const file_t &f : c.files) {
            std::string path = folder + "/" + f.path;
            ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
            TestEnv_WriteFile(path, f.text);
        }
        TestEnv_WriteFile(folder + "/self-cgroup", c.cgroup);
        TestEnv_WriteFile(folder + "/mountinfo", Mounts(folder, {V1_CPU_MOUNT, V1_MOUNT, V2_MOUNT}));
        uint64_t limit = 0, room = 0;
        EXPECT_EQ(Sys_CgroupMemoryLimit((folder + "/self-cgroup").c_str(), (folder + "/mountinfo").c_str(), &limit, &room),
                  c.bounded);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(room, c.room);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
pthread_barrier_t all_allocated;

void *AllocateAndWait(void *) {
    // Used, so the compiler keeps the allocation.
    volatile char *block = (volatile char *)malloc(4096);
    block[0] = 1;
    pthread_barrier_wait(&all_allocated);
    free((void *)block);
    return nullptr;
}
#endif

// Under an address-space limit, threads that allocate at the same time
// share a few arenas instead of reserving 64 MiB of the limit each.
TEST(MemoryLimit, UnderAnAddressSpaceLimitThreadsShareFewArenas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer allocates for itself";
#else
    const int threads = 8;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint64_t before = TestEnv_AddressSpace();
        struct rlimit limit = {before + (2048ull << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        Sys_FitMallocToAddressLimit();
        pthread_barrier_init(&all_allocated, nullptr, threads + 1);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        std::vector<pthread_t> started(threads);
        for (pthread_t &t : started) {
            if (pthread_create(&t, &attributes, AllocateAndWait, nullptr) != 0) {
                _exit(2);
            }
        }
        pthread_barrier_wait(&all_allocated);
        uint64_t grown = TestEnv_AddressSpace() - before;
        for (pthread_t &t : started) {
            pthread_join(t, nullptr);
        }
        fprintf(stderr, "address space taken by %d threads: %llu MiB\n", threads, (unsigned long long)(grown >> 20));
        // Two arenas at most under 2 GiB, each reserving 64 MiB.
        _exit(grown <= (3ull * 64 << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the arenas took the address space";
#endif
}

// What a process under an address-space limit learns of its memory, read in
// a child that set the limit on itself.
struct limited_view_t {
    int bounded;
    uint64_t limit, room;       // Sys_GetMemoryLimit
    uint64_t usable;            // Win_GetUsableMemory
    int64_t usable_room;        // its room
    int64_t available;          // Win_GetAvailableMemory: the export and paste check
    uint64_t group_limit;       // the control group's own, for comparison
};

limited_view_t ViewUnderAddressLimit(uint64_t cap) {
    limited_view_t view = {};
    int channel[2];
    if (pipe(channel) != 0) {
        return view;
    }
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        struct rlimit limit = {cap, RLIM_INFINITY};
        limited_view_t seen = {};
        if (setrlimit(RLIMIT_AS, &limit) == 0) {
            uint64_t group_room = 0;
            seen.group_limit = UINT64_MAX;
            Sys_CgroupMemoryLimit("/proc/self/cgroup", "/proc/self/mountinfo", &seen.group_limit, &group_room);
            seen.bounded = Sys_GetMemoryLimit(&seen.limit, &seen.room);
            seen.usable = Win_GetUsableMemory(&seen.usable_room);
            seen.available = Win_GetAvailableMemory();
        }
        _exit(write(channel[1], &seen, sizeof(seen)) == (ssize_t)sizeof(seen) ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0 && read(channel[0], &view, sizeof(view)) != (ssize_t)sizeof(view)) {
        view = {};
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return view;
}

// The tile budget, the export's and the paste's checks all size themselves by
// these answers: under a limit they are the limit's, never the machine's.
TEST(MemoryLimit, UnderAnAddressSpaceLimitTheMemoryAnswersAreTheLimits) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is larger than any limit";
#endif
    uint64_t avail = 0, total = 0, swap_avail = 0, swap_total = 0;
    Sys_GetMemory(&avail, &total, &swap_avail, &swap_total);
    for (uint64_t cap : {2048ull << 20, 1024ull << 20}) {
        SCOPED_TRACE(std::to_string(cap >> 20) + " MiB");
        uint64_t mapped = TestEnv_AddressSpace();
        ASSERT_LT(mapped + (128ull << 20), cap) << "the test process is too large for the limit";
        limited_view_t view = ViewUnderAddressLimit(cap);
        uint64_t expected = view.group_limit < cap ? view.group_limit : cap;
        EXPECT_EQ(view.bounded, 1);
        EXPECT_EQ(view.limit, expected);
        EXPECT_LE(view.room, cap - mapped + (64ull << 20)) << "the room is what the limit leaves, not the machine's";
        EXPECT_GT(view.room, 0u);
        EXPECT_EQ(view.usable, expected < total ? expected : total);
        EXPECT_EQ((uint64_t)view.usable_room, view.room);
        // The machine has many times the limit free; the check must not see it.
        ASSERT_GT(avail, 2 * cap) << "the machine has too little free memory to tell the two apart";
        EXPECT_GT(view.available, 0);
        EXPECT_LE((uint64_t)view.available, cap) << "the export and paste check read the machine's free memory";
    }
}

}  // namespace
