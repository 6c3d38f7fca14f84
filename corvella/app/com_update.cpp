// The software update's build list: fetching the listing, reading build keys
// and choosing the newest build of a channel.
//
// A key is network text. It never reaches a path (the build's file name is
// made from the parsed numbers) and reaches a web address only when it holds
// nothing but letters, digits and dots. Version numbers are 64-bit, so no
// key can overflow them, and a rollout of N = 0 holds no machine instead of
// dividing by zero. The listing is read within its own bytes: a "<Key>"
// without its closing tag ends the walk.
#include "corvella/app/com_update.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <strings.h>

#include "sys/sys.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "win/os_task.h"
#include "win/win_mt_http.h"
#include "utilities/mt_variable.h"
#include "win_version.h"

#define FIELD_COUNT 8
#define FIELD_SIZE 64
#define VERSION_DIGITS 9
#define RETRY_FIRST_MS 100
#define RETRY_MAX_MS 10000
#define DEFAULT_UPDATE_HOST "updates.corvella.org"

build_list_t dt_build_list;
uint32_t (*dt_clock)(void) = Std_Milliseconds;

static task_t *dt_task;
// Set once no thread could start for the check: it waits for the next start.
static int32_t dt_postponed;
static uint32_t dt_last_fetch;
static uint32_t dt_retry = RETRY_FIRST_MS;
static int32_t dt_device_number;
static int32_t dt_started;  // DT_Init ran: only the program itself fetches
static int32_t dt_fetch_failure;

int64_t DT_OwnVersion(void) {
    return (int64_t)CORVELLA_VERSION_MAJOR * 100000000 + (int64_t)CORVELLA_VERSION_MINOR * 10000 +
           CORVELLA_VERSION_MAINTENANCE;
}

const char *DT_PlatformName(void) {
#if defined(__aarch64__)
    return "linux64arm";
#else
    return "linux64";
#endif
}

// ---- key grammar -----------------------------------------------------------------------------

// Field `index` of the key (0-based, split at '.'), cut to FIELD_SIZE - 1
// characters; empty when the key has fewer fields. `whole` tells whether
// the field fit.
static const char *Field(const char *key, int index, char out[FIELD_SIZE], int *whole = nullptr) {
    const char *s = key;
    for (int i = 0; i < index && s; i++) {
        s = strchr(s, '.');
        if (s) {
            s++;
        }
    }
    out[0] = 0;
    if (whole) {
        *whole = 1;
    }
    if (!s) {
        return out;
    }
    size_t n = strcspn(s, ".");
    if (n >= FIELD_SIZE) {
        n = FIELD_SIZE - 1;
        if (whole) {
            *whole = 0;
        }
    }
    memcpy(out, s, n);
    out[n] = 0;
    return out;
}

// The field's number when it is 1..9 decimal digits and nothing else; -1
// otherwise.
static int64_t DigitsOnly(const char *field) {
    size_t n = strlen(field);
    if (n == 0 || n > VERSION_DIGITS || strspn(field, "0123456789") != n) {
        return -1;
    }
    int64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v * 10 + (field[i] - '0');
    }
    return v;
}

// Leading digits, saturated at INT32_MAX.
static int32_t LeadingNumber(const char *s) {
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) {
            v = INT32_MAX;
        }
    }
    return (int32_t)v;
}

int DT_IsExeBuild(const char *key) {
    char f[FIELD_SIZE];
    return strcasecmp(Field(key, 5, f), "exe") == 0 || strcasecmp(Field(key, 6, f), "exe") == 0;
}

int DT_GetBuildChannel(const char *key, int32_t *n, int32_t *m) {
    char f[FIELD_SIZE];
    Field(key, 5, f);
    if (n) {
        *n = 0;
    }
    if (m) {
        *m = 0;
    }
    if (strcasecmp(f, "exe") == 0) {
        return DT_CHANNEL_STABLE;
    }
    if (f[0] == 'p' && f[1] >= '0' && f[1] <= '9') {
        if (n) {
            *n = LeadingNumber(f + 1);
        }
        const char *q = strchr(f, 'q');
        if (q && m) {
            *m = LeadingNumber(q + 1);
        }
        return DT_CHANNEL_ROLLOUT;
    }
    if (strcasecmp(f, "preview") == 0) {
        return DT_CHANNEL_PREVIEW;
    }
    if (strcasecmp(f, "developer") == 0) {
        return DT_CHANNEL_DEVELOPER;
    }
    return DT_CHANNEL_NONE;
}

static int64_t VersionField(const char *key, int index) {
    char f[FIELD_SIZE];
    int64_t v = DigitsOnly(Field(key, index, f));
    return v < 0 ? 0 : v;
}

int64_t DT_GetBuildVersion(const char *key) {
    return VersionField(key, 3) + VersionField(key, 1) * 100000000 + VersionField(key, 2) * 10000;
}

int DT_GetBuildPlatform(const char *key) {
    char f[FIELD_SIZE];
    Field(key, 4, f);
    if (strcasecmp(f, "linux64") == 0) {
        return DT_PLATFORM_LINUX64;
    }
    if (strcasecmp(f, "linux64arm") == 0) {
        return DT_PLATFORM_LINUX64ARM;
    }
    return DT_PLATFORM_OTHER;
}

int DT_GetBuildExtension(const char *key) {
    size_t n = strlen(key);
    if (n >= 4 && strcasecmp(key + n - 4, ".exe") == 0) {
        return DT_EXT_EXE;
    }
    if (n >= 3 && strcasecmp(key + n - 3, ".gz") == 0) {
        return DT_EXT_GZ;
    }
    return DT_EXT_NONE;
}

static int OwnPlatform(void) {
#if defined(__aarch64__)
    return DT_PLATFORM_LINUX64ARM;
#else
    return DT_PLATFORM_LINUX64;
#endif
}

int DT_IsAllowedBuild(const char *key) {
    size_t n = strlen(key);
    if (n == 0 || n >= DT_KEY_SIZE ||
        strspn(key, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.") != n) {
        return 0;
    }
    char f[FIELD_SIZE];
    for (int i = 1; i <= 3; i++) {
        if (DigitsOnly(Field(key, i, f)) < 0) {
            return 0;
        }
    }
    int whole = 0;
    Field(key, 0, f, &whole);
    return whole && DT_IsExeBuild(key) && strcasecmp(f, "corvella") == 0 && DT_GetBuildPlatform(key) == OwnPlatform() &&
           DT_GetBuildExtension(key) == DT_EXT_GZ && VersionField(key, 1) < 2;
}

// ---- rollout ---------------------------------------------------------------------------------

void DT_SetDeviceNumber(int32_t device_number) { dt_device_number = device_number; }

int32_t DT_GetRolloutBucket(void) {
    if (dt_device_number == INT32_MIN) {
        return 0;
    }
    int32_t d = dt_device_number < 0 ? -dt_device_number : dt_device_number;
    return d % 4096;
}

int DT_IsInRollout(const char *key) {
    int32_t n = 0, m = 0;
    if (DT_GetBuildChannel(key, &n, &m) != DT_CHANNEL_ROLLOUT || n <= 0) {
        return 0;
    }
    return ((int64_t)DT_GetRolloutBucket() + m) % n == 0;
}

// ---- the held listing ------------------------------------------------------------------------

void DT_FreeBuildList(void) {
    Mem_Free(dt_build_list.body);
    Mem_Free(dt_build_list.keys);
    Mem_Free(dt_build_list.sizes);
    dt_build_list = {};
}

// The "<Size>" of the entry whose key ends at `from`, looked for before the
// next "<Key>" (or `end`); -1 when the entry lists none or not in digits.
static int64_t EntrySize(const char *from, const char *end) {
    const char *next = strstr(from, "<Key>");
    const char *limit = next ? next : end;
    const char *size = strstr(from, "<Size>");
    if (!size || size >= limit) {
        return -1;
    }
    size += 6;
    size_t digits = strspn(size, "0123456789");
    if (digits == 0 || digits > 12 || strncmp(size + digits, "</Size>", 7) != 0) {
        return -1;
    }
    int64_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        v = v * 10 + (size[i] - '0');
    }
    return v;
}

// Walks the keys: calls `visit` with each key's start and end; returns the
// count. A "<Key>" without its "</Key>" ends the walk.
template <typename F>
static int32_t WalkKeys(char *body, F visit) {
    int32_t count = 0;
    for (char *s = strstr(body, "<Key>"); s; s = strstr(s, "<Key>")) {
        char *start = s + 5;
        char *close = strstr(start, "</Key>");
        if (!close) {
            break;
        }
        visit(count, start, close);
        count++;
        s = close + 1;
    }
    return count;
}

int32_t DT_SetBuildList(const char *text) {
    DT_FreeBuildList();
    size_t length = strlen(text);
    char *body = (char *)Mem_Alloc((int64_t)length + 1);
    memcpy(body, text, length + 1);
    const char *end = body + length;
    int32_t count = WalkKeys(body, [](int32_t, char *, char *) {});
    char **keys = (char **)Mem_Alloc((int64_t)(count + 1) * (int64_t)sizeof(char *));
    int64_t *sizes = (int64_t *)Mem_Alloc((int64_t)(count + 1) * (int64_t)sizeof(int64_t));
    // The sizes are read before any "</Key>" is cut, as the cut ends the text.
    WalkKeys(body, [&](int32_t i, char *start, char *close) {
        keys[i] = start;
        sizes[i] = EntrySize(close + 6, end);
    });
    for (int32_t i = 0; i < count; i++) {
        *strstr(keys[i], "</Key>") = 0;
    }
    dt_build_list.body = body;
    dt_build_list.keys = keys;
    dt_build_list.sizes = sizes;
    dt_build_list.count = count;
    return count;
}

const char *DT_FindNewestBuild(int channel) {
    const char *best = nullptr;
    int64_t best_version = 0;
    for (int32_t i = 0; i < dt_build_list.count; i++) {
        const char *key = dt_build_list.keys[i];
        if (!DT_IsAllowedBuild(key) || DT_GetBuildChannel(key, nullptr, nullptr) != channel) {
            continue;
        }
        int64_t version = DT_GetBuildVersion(key);
        if (version > best_version) {
            best = key;
            best_version = version;
        }
    }
    return best;
}

int64_t DT_FindBuildSize(const char *key) {
    for (int32_t i = 0; i < dt_build_list.count; i++) {
        if (strcmp(dt_build_list.keys[i], key) == 0) {
            return dt_build_list.sizes[i];
        }
    }
    return -1;
}

int DT_IsUpdateAvailable(void) {
    if (dt_build_list.count == 0) {
        return 0;
    }
    const char *stable = DT_FindNewestBuild(DT_CHANNEL_STABLE);
    if (stable && DT_GetBuildVersion(stable) > DT_OwnVersion()) {
        return 1;
    }
    const char *rollout = DT_FindNewestBuild(DT_CHANNEL_ROLLOUT);
    return rollout && DT_GetBuildVersion(rollout) > DT_OwnVersion() && DT_IsInRollout(rollout);
}

// ---- fetching --------------------------------------------------------------------------------

int DT_GetEndpoint(char *out, size_t size) {
    const char *host = getenv("CORVELLA_UPDATE_HOST");
    if (!host) {
        host = MT_GetVariableString("update_host", DEFAULT_UPDATE_HOST);
    }
    // A host name with an optional port: nothing that could add a path,
    // credentials or another scheme to the address.
    size_t n = strlen(host);
    if (n == 0 || n > 253 || strspn(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") != n) {
        return 0;
    }
    int written = snprintf(out, size, "https://%s%s", host, DT_ENDPOINT_PATH);
    return written > 0 && (size_t)written < size && written < DT_URL_SIZE;
}

intptr_t DT_FetchBuildListWork(void *argument) {
    char *url = (char *)argument;
    char *text = MT_HttpFetch(url);
    Mem_Free(url);
    return (intptr_t)text;
}

void DT_OnBuildList(intptr_t result) {
    char *text = (char *)result;
    if (!text) {
        dt_fetch_failure = DT_FAILURE_UNREACHABLE;
        dt_retry *= 2;
        if (dt_retry >= 9999) {
            dt_retry = RETRY_MAX_MS;
        }
        return;
    }
    dt_retry = RETRY_FIRST_MS;
    dt_fetch_failure = DT_FAILURE_NONE;
    DT_SetBuildList(text);
    Mem_Free(text);
}

static void StartFetch(void) {
    if (dt_task) {
        return;
    }
    DT_FreeBuildList();
    char url[DT_URL_SIZE];
    if (!DT_GetEndpoint(url, sizeof(url))) {
        // Said at once: a page waiting for the listing would wait for ever.
        dt_fetch_failure = DT_FAILURE_NO_SERVER;
        return;
    }
    char *copy = (char *)Mem_Alloc((int64_t)strlen(url) + 1);
    memcpy(copy, url, strlen(url) + 1);
    dt_task = OS_StartTask(DT_FetchBuildListWork, DT_OnBuildList, copy);
    if (!dt_task) {
        // No thread could start for it (the person was told): the check
        // waits for the next start instead of trying again and again in a
        // session that is short of memory.
        Mem_Free(copy);
        dt_fetch_failure = DT_FAILURE_UNREACHABLE;
        dt_postponed = 1;
    }
}

// Asked for by the user: the answer to this request is what counts, not
// an earlier failure.
void DT_StartBuildListFetch(void) {
    dt_fetch_failure = DT_FAILURE_NONE;
    StartFetch();
}

int DT_IsFetchPending(void) { return dt_task != nullptr; }

int32_t DT_GetFetchFailure(void) { return dt_build_list.count > 0 ? DT_FAILURE_NONE : dt_fetch_failure; }

void DT_Frame(void) {
    if (!dt_started) {
        return;
    }
    if (dt_task && OS_PollTask(dt_task)) {
        dt_task = nullptr;
    }
    if (dt_build_list.count > 0 || dt_task || dt_postponed) {
        return;
    }
    uint32_t now = dt_clock();
    if (dt_last_fetch == 0 || (int32_t)(now - dt_last_fetch) > (int32_t)dt_retry) {
        dt_last_fetch = now;
        StartFetch();
    }
}

// ---- console commands ------------------------------------------------------------------------

static void PrintManual(const char *name, const char *description, const char *synopsis) {
    Print_Printf("NAME\n");
    Print_Printf(description, name);
    Print_Printf("SYNOPSIS\n");
    Print_Printf(synopsis, name);
}

static int SameKey(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

static void SoftwareUpdateList_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- List all software updates\n", "    %s\n");
        return;
    }
    if (dt_build_list.count == 0) {
        Print_Printfln("No build list available yet");
        return;
    }
    const char *newest[4] = {DT_FindNewestBuild(DT_CHANNEL_STABLE), DT_FindNewestBuild(DT_CHANNEL_ROLLOUT),
                             DT_FindNewestBuild(DT_CHANNEL_PREVIEW), DT_FindNewestBuild(DT_CHANNEL_DEVELOPER)};
    static const char *labels[4] = {"STABLE    ", "ROLLOUT   ", "PREVIEW   ", "DEVELOPER "};
    for (int32_t i = 0; i < dt_build_list.count; i++) {
        const char *key = dt_build_list.keys[i];
        int allowed = DT_IsAllowedBuild(key);
        Print_Printf("...%-45s", key);
        Print_Printf("%s", allowed ? "ALLOWED " : "        ");
        for (int c = 0; c < 4; c++) {
            if (SameKey(newest[c], key)) {
                Print_Printf("%s", labels[c]);
            }
        }
        int64_t version = DT_GetBuildVersion(key);
        Print_Printf("%s", allowed && version == DT_OwnVersion() ? "CURRENT "
                           : allowed && version > DT_OwnVersion() ? "LATER   "
                                                                   : "        ");
        int32_t n = 0, m = 0;
        if (allowed && DT_GetBuildChannel(key, &n, &m) == DT_CHANNEL_ROLLOUT) {
            int32_t bucket = DT_GetRolloutBucket();
            if (n > 0) {
                Print_Printf("(%i+%i)%%%i=%i ", bucket, m, n, (int)(((int64_t)bucket + m) % n));
            } else {
                Print_Printf("(%i+%i)%%%i=- ", bucket, m, n);
            }
            if (DT_IsInRollout(key)) {
                Print_Printf("MATCH ");
            }
        }
        Print_Printf("\n");
    }
    Print_Printfln("%i builds online", dt_build_list.count);
}

static void SoftwareUpdateDeveloper_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Download latest build from developer branch\n", "    %s <Y>\n");
        return;
    }
    if (argc < 2 || strcasecmp(argv[1], "Y") != 0) {
        Print_Printf("Error: You must write Y after to confirm.\n");
        return;
    }
    if (dt_build_list.count == 0) {
        Print_Printfln("No build list available yet");
        return;
    }
    const char *key = DT_FindNewestBuild(DT_CHANNEL_DEVELOPER);
    if (!key || DT_GetBuildVersion(key) <= DT_OwnVersion()) {
        Print_Printfln("You are running the latest version of Corvella");
        return;
    }
    DT_StartDownloadBuild(key);
}

static const cmd_def_t dt_commands[] = {
    {"softwareUpdateList", SoftwareUpdateList_f},
    {"softwareUpdateDeveloper", SoftwareUpdateDeveloper_f},
    {nullptr, nullptr},
};

void DT_Init(const uint8_t device_id[32]) {
    if (device_id) {
        dt_device_number = (int32_t)((uint32_t)device_id[0] | (uint32_t)device_id[1] << 8 |
                                     (uint32_t)device_id[2] << 16 | (uint32_t)device_id[3] << 24);
    }
    Cmd_AddCommands(dt_commands);
    dt_started = 1;
}

void DT_Shutdown(void) {
    Cmd_RemoveCommands(dt_commands);
    dt_started = 0;
    // The fetch ends on its own time-outs; its result is dropped here.
    while (dt_task) {
        if (OS_PollTask(dt_task)) {
            dt_task = nullptr;
        } else {
            Sys_SleepMilliseconds(10);
        }
    }
    DT_FreeBuildList();
    dt_last_fetch = 0;
    dt_retry = RETRY_FIRST_MS;
    dt_fetch_failure = DT_FAILURE_NONE;
}
