// The memory this process may really have. What must never happen: the
// program sizes its tile budget and caches by the machine's memory while a
// container, a systemd slice or `prlimit --as` gives it far less, and then
// runs out in the middle of a session.
//
// Two things bound a process besides the machine: the address-space limit
// (RLIMIT_AS), against which every mapping counts, reserved or not; and the
// memory limit of its control group (cgroup v2 memory.max, v1
// memory.limit_in_bytes, and those of the groups above it). Under an
// address-space limit, malloc's arenas are the largest waste: each one
// reserves 64 MiB of address space for one thread's allocations, and a
// program with twenty threads had given most of a 2 GiB limit away before it
// read its document.
#include "sys/sys.h"

#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Values at or above this stand for "no limit" (cgroup v1 writes a page
// counter's maximum, 2^63 rounded down to a page).
static const uint64_t UNBOUNDED = 1ull << 60;
// What one malloc arena reserves of the address space on a 64-bit system.
static const uint64_t ARENA_RESERVE = 64ull << 20;

static int ReadNumber(const char *path, uint64_t *out) {
    FILE *f = fopen(path, "r");
    if (!f) {
        return 0;
    }
    char text[64] = {0};
    int ok = fgets(text, sizeof(text), f) != nullptr;
    fclose(f);
    if (!ok) {
        return 0;
    }
    if (strncmp(text, "max", 3) == 0) {
        *out = UINT64_MAX;
        return 1;
    }
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text) {
        return 0;
    }
    *out = (uint64_t)value;
    return 1;
}

// One "name value" line of a memory.stat file; 0 when missing.
static uint64_t StatField(const char *path, const char *name) {
    FILE *f = fopen(path, "r");
    if (!f) {
        return 0;
    }
    char line[256];
    size_t n = strlen(name);
    uint64_t value = 0;
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, name, n) == 0 && line[n] == ' ') {
            value = strtoull(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

struct cgroup_mount_t {
    char point[1024];  // where it is mounted
    char root[1024];   // the group the mount shows as its top
};

// The mount of the cgroup2 file system, or of the v1 hierarchy that has the
// memory controller.
static int FindMount(const char *mountinfo_file, int v2, cgroup_mount_t *out) {
    FILE *f = fopen(mountinfo_file, "r");
    if (!f) {
        return 0;
    }
    char line[4096];
    int found = 0;
    while (!found && fgets(line, sizeof(line), f)) {
        char root[1024], point[1024];
        if (sscanf(line, "%*s %*s %*s %1023s %1023s", root, point) != 2) {
            continue;
        }
        const char *dash = strstr(line, " - ");
        char type[64], source[256], options[1024] = {0};
        if (!dash || sscanf(dash + 3, "%63s %255s %1023s", type, source, options) < 2) {
            continue;
        }
        if (v2) {
            found = strcmp(type, "cgroup2") == 0;
        } else if (strcmp(type, "cgroup") == 0) {
            for (char *save = nullptr, *option = strtok_r(options, ",", &save); option && !found;
                 option = strtok_r(nullptr, ",", &save)) {
                found = strcmp(option, "memory") == 0;
            }
        }
        if (found) {
            snprintf(out->point, sizeof(out->point), "%s", point);
            snprintf(out->root, sizeof(out->root), "%s", root);
        }
    }
    fclose(f);
    return found;
}

// The group's path in the hierarchy: v2 from the "0::" line, v1 from the
// line that lists the memory controller.
static int GroupPath(const char *cgroup_file, int v2, char *out, size_t size) {
    FILE *f = fopen(cgroup_file, "r");
    if (!f) {
        return 0;
    }
    char line[4096];
    int found = 0;
    while (!found && fgets(line, sizeof(line), f)) {
        line[strcspn(line, "\n")] = 0;
        char *first = strchr(line, ':');
        char *second = first ? strchr(first + 1, ':') : nullptr;
        if (!second) {
            continue;
        }
        *second = 0;
        const char *controllers = first + 1;
        if (v2) {
            found = strncmp(line, "0:", 2) == 0 && controllers[0] == 0;
        } else {
            char list[256];
            snprintf(list, sizeof(list), ",%s,", controllers);
            found = strstr(list, ",memory,") != nullptr;
        }
        if (found) {
            snprintf(out, size, "%s", second + 1);
        }
    }
    fclose(f);
    return found;
}

// The tightest limit of the group and the groups above it within the mount,
// and the room under it; cache the kernel can drop counts as room.
static int HierarchyLimit(const char *cgroup_file, const char *mountinfo_file, int v2, uint64_t *limit,
                          uint64_t *room) {
    cgroup_mount_t mount;
    char group[2048];
    if (!FindMount(mountinfo_file, v2, &mount) || !GroupPath(cgroup_file, v2, group, sizeof(group))) {
        return 0;
    }
    size_t root_length = strcmp(mount.root, "/") == 0 ? 0 : strlen(mount.root);
    const char *inside = strncmp(group, mount.root, root_length) == 0 ? group + root_length : group;
    char path[4096];
    snprintf(path, sizeof(path), "%s%s", mount.point, inside);
    size_t top = strlen(mount.point);
    int bounded = 0;
    for (;;) {
        char file[4200];
        uint64_t max = UINT64_MAX, used = 0;
        snprintf(file, sizeof(file), "%s/%s", path, v2 ? "memory.max" : "memory.limit_in_bytes");
        if (ReadNumber(file, &max) && max < UNBOUNDED) {
            snprintf(file, sizeof(file), "%s/%s", path, v2 ? "memory.current" : "memory.usage_in_bytes");
            ReadNumber(file, &used);
            snprintf(file, sizeof(file), "%s/memory.stat", path);
            uint64_t cache = StatField(file, v2 ? "inactive_file" : "total_inactive_file");
            used = cache < used ? used - cache : 0;
            uint64_t left = used < max ? max - used : 0;
            if (!bounded || max < *limit) {
                *limit = max;
            }
            if (!bounded || left < *room) {
                *room = left;
            }
            bounded = 1;
        }
        char *slash = strrchr(path, '/');
        if (!slash || (size_t)(slash - path) < top) {
            break;
        }
        *slash = 0;
    }
    return bounded;
}

int Sys_CgroupMemoryLimit(const char *cgroup_file, const char *mountinfo_file, uint64_t *limit, uint64_t *room) {
    *limit = *room = UINT64_MAX;
    uint64_t l1 = UINT64_MAX, r1 = UINT64_MAX, l2 = UINT64_MAX, r2 = UINT64_MAX;
    int v2 = HierarchyLimit(cgroup_file, mountinfo_file, 1, &l2, &r2);
    int v1 = HierarchyLimit(cgroup_file, mountinfo_file, 0, &l1, &r1);
    *limit = l1 < l2 ? l1 : l2;
    *room = r1 < r2 ? r1 : r2;
    return v1 || v2;
}

static uint64_t MappedBytes(void) {
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) {
        return 0;
    }
    unsigned long long pages = 0;
    int ok = fscanf(f, "%llu", &pages) == 1;
    fclose(f);
    return ok ? (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE) : 0;
}

// The address-space limit and what is left under it.
static int AddressSpaceLimit(uint64_t *cap, uint64_t *left) {
    struct rlimit address_space;
    if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    uint64_t mapped = MappedBytes();
    *cap = (uint64_t)address_space.rlim_cur;
    *left = mapped < *cap ? *cap - mapped : 0;
    return 1;
}

int Sys_GetMemoryLimit(uint64_t *limit, uint64_t *room) {
    int bounded = Sys_CgroupMemoryLimit("/proc/self/cgroup", "/proc/self/mountinfo", limit, room);
    uint64_t cap = 0, left = 0;
    if (AddressSpaceLimit(&cap, &left)) {
        *limit = cap < *limit ? cap : *limit;
        *room = left < *room ? left : *room;
        bounded = 1;
    }
    return bounded;
}

int Sys_AddressSpaceRoom(uint64_t *room) {
    uint64_t cap = 0;
    *room = UINT64_MAX;
    return AddressSpaceLimit(&cap, room);
}

static void *memory_reserve;
static size_t memory_reserve_size;

int Sys_ReleaseMemoryReserve(void) {
    void *reserve = __atomic_exchange_n(&memory_reserve, nullptr, __ATOMIC_ACQ_REL);
    if (!reserve) {
        return 0;
    }
    munmap(reserve, memory_reserve_size);
    return 1;
}

void Sys_FitMallocToAddressLimit(void) {
    struct rlimit address_space;
    if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) {
        return;
    }
    // Arenas may take a sixteenth of the limit: two under 2 GiB.
    uint64_t arenas = (uint64_t)address_space.rlim_cur / 16 / ARENA_RESERVE;
    mallopt(M_ARENA_MAX, (int)(arenas < 1 ? 1 : arenas > 8 ? 8 : arenas));
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, SYS_THREAD_STACK);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    // What the end of a session needs to save the work once the heap ran
    // short: a sixteenth of the limit, between 16 and 64 MiB. It only holds
    // address space, no memory.
    uint64_t reserve = (uint64_t)address_space.rlim_cur / 16;
    memory_reserve_size = (size_t)(reserve < (16u << 20) ? (16u << 20) : reserve > (64u << 20) ? (64u << 20) : reserve);
    void *space = mmap(nullptr, memory_reserve_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    memory_reserve = space == MAP_FAILED ? nullptr : space;
}
