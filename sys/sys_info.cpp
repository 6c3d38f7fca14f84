// Facts about the machine: memory, processor, operating system release and
// processor times, from /proc.
#include "sys/sys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

void Sys_GetMemory(uint64_t *avail_phys, uint64_t *total_phys, uint64_t *avail_swap, uint64_t *total_swap) {
    *avail_phys = *total_phys = *avail_swap = *total_swap = 0;
    FILE *f = fopen("/proc/meminfo", "r");
    if (!f) {
        return;
    }
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        unsigned long long kb;
        char name[64];
        if (sscanf(line, "%63[^:]: %llu", name, &kb) != 2) {
            continue;
        }
        uint64_t bytes = (uint64_t)kb * 1024u;
        if (strcmp(name, "MemTotal") == 0) {
            *total_phys = bytes;
        } else if (strcmp(name, "MemAvailable") == 0) {
            *avail_phys = bytes;
        } else if (strcmp(name, "SwapTotal") == 0) {
            *total_swap = bytes;
        } else if (strcmp(name, "SwapFree") == 0) {
            *avail_swap = bytes;
        }
    }
    fclose(f);
}

void Sys_GetProcessor(int *count, char *vendor, size_t vendor_size, int *mhz, int *sse2) {
    *count = (int)sysconf(_SC_NPROCESSORS_ONLN);
    *mhz = 0;
    *sse2 = 0;
    if (vendor_size) {
        vendor[0] = 0;
    }
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f) {
        return;
    }
    char line[4096];
    int seen_vendor = 0, seen_mhz = 0, seen_flags = 0;
    while (fgets(line, sizeof(line), f) && !(seen_vendor && seen_mhz && seen_flags)) {
        char *colon = strchr(line, ':');
        if (!colon) {
            continue;
        }
        char *value = colon + 1;
        while (*value == ' ' || *value == '\t') {
            value++;
        }
        value[strcspn(value, "\n")] = 0;
        if (!seen_vendor && strncmp(line, "vendor_id", 9) == 0) {
            snprintf(vendor, vendor_size, "%s", value);
            seen_vendor = 1;
        } else if (!seen_mhz && strncmp(line, "cpu MHz", 7) == 0) {
            *mhz = atoi(value);
            seen_mhz = 1;
        } else if (!seen_flags && strncmp(line, "flags", 5) == 0) {
            *sse2 = strstr(value, " sse2") != nullptr || strncmp(value, "sse2", 4) == 0;
            seen_flags = 1;
        }
    }
    fclose(f);
}

void Sys_GetOsRelease(char *buffer, size_t size) {
    struct utsname u;
    if (uname(&u) == 0) {
        snprintf(buffer, size, "%s %s", u.sysname, u.release);
    } else if (size) {
        buffer[0] = 0;
    }
}

// From the clocks, not /proc/stat: the kernel builds that whole file (every
// processor's line, every interrupt's count) for each read, and the frame
// loop asks every 800 ms, idle or not. All processors together spend the
// elapsed time times their count, busy or idle, which is what the file's
// first line sums.
int Sys_GetProcessorTimes(uint64_t *machine, uint64_t *process) {
    static long processors;
    *machine = *process = 0;
    if (processors <= 0) {
        processors = sysconf(_SC_NPROCESSORS_ONLN);
        if (processors <= 0) {
            return 0;
        }
    }
    struct timespec now, used;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) {
        return 0;
    }
    *machine = ((uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec) * (uint64_t)processors;
    *process = (uint64_t)used.tv_sec * 1000000000u + (uint64_t)used.tv_nsec;
    return 1;
}
