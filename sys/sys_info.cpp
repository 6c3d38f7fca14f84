// Facts about the machine: memory, processor, operating system release and
// processor times, from /proc.
#include "sys/sys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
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

int Sys_GetProcessorTimes(uint64_t *machine, uint64_t *process) {
    *machine = *process = 0;
    FILE *f = fopen("/proc/stat", "r");
    if (!f) {
        return 0;
    }
    unsigned long long v[10] = {};
    int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5], &v[6], &v[7], &v[8], &v[9]);
    fclose(f);
    if (n < 4) {
        return 0;
    }
    // Guest time is counted in user time already.
    for (int i = 0; i < 8 && i < n; i++) {
        *machine += v[i];
    }
    f = fopen("/proc/self/stat", "r");
    if (!f) {
        return 0;
    }
    char line[1024];
    size_t got = fread(line, 1, sizeof(line) - 1, f);
    fclose(f);
    line[got] = 0;
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const char *p = strrchr(line, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p || sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return 0;
    }
    *process = utime + stime;
    return 1;
}
