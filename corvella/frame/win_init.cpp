// Platform initialisation, the device identifier, the executable's version
// section and the settings that take effect at the next start.
//
// What must hold: the interface metrics are scaled once per process, before
// anything is laid out (a second scaling would grow every size), the language
// and scale in force never change during the run, and a program file whose
// version section and code come from different builds does not run quietly.
#include "corvella/frame/win_init.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_osk.h"
#include "utilities/hash.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_extern.h"
#include "win/win_priority.h"
#include "win/win_keys.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "win/win_stats.h"
#include "win_version.h"

uint8_t win_device_id[32];
int32_t win_initialised;

static char version_value[256];

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

// The build's version values, compared at start with what the executable's
// version section says.
static const struct {
    const char *key;
    const char *value;
} version_keys[] = {
    {"BrovModule", "corvella"},
    {"BrovVersionMajor", STRINGIFY(CORVELLA_VERSION_MAJOR)},
    {"BrovVersionMinor", STRINGIFY(CORVELLA_VERSION_MINOR)},
    {"BrovVersionMaintenance", STRINGIFY(CORVELLA_VERSION_MAINTENANCE)},
    {"BrovPlatform", CORVELLA_PLATFORM},
    {"BrovConfig", "desktop"},
    {"BrovDebug", "release"},
};

// The version section of the executable: "key=value" texts, each ended by a
// zero, in a section of its own that GetFileVersionInfoVariable reads back
// from the program file.
#define WIN_VERSION_SECTION ".corvella_version"
__attribute__((used, section(WIN_VERSION_SECTION))) static const char version_section[] =
    "BrovModule=corvella\0"
    "BrovVersionMajor=" STRINGIFY(CORVELLA_VERSION_MAJOR) "\0"
    "BrovVersionMinor=" STRINGIFY(CORVELLA_VERSION_MINOR) "\0"
    "BrovVersionMaintenance=" STRINGIFY(CORVELLA_VERSION_MAINTENANCE) "\0"
    "BrovPlatform=" CORVELLA_PLATFORM "\0"
    "BrovConfig=desktop\0"
    "BrovDebug=release\0";

static const char *const scale_names[5] = {"1.0", "1.25", "1.5", "2.0", "2.5"};

// ---- checks and choices ---------------------------------------------------------

int Win_HasEnoughMemory(uint64_t total_bytes) { return total_bytes / 1024000 >= 1000; }

int Win_LanguageOfLocale(const char *locale) {
    if (!locale) {
        return LANGUAGE_ENGLISH;
    }
    static const struct {
        const char *code;
        int language;
    } codes[] = {{"zh", LANGUAGE_CHINESE}, {"de", LANGUAGE_GERMAN}, {"fr", LANGUAGE_FRENCH}, {"ja", LANGUAGE_JAPANESE}};
    for (const auto &c : codes) {
        // "de", "de_AT", "de.UTF-8", "de@euro"; not "den" or "dev".
        if (strncmp(locale, c.code, 2) == 0 && (locale[2] == 0 || locale[2] == '_' || locale[2] == '.' ||
                                                locale[2] == '@' || locale[2] == ':')) {
            return c.language;
        }
    }
    return LANGUAGE_ENGLISH;
}

int Win_UserLanguage(void) {
    static const char *const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value && value[0]) {
            return Win_LanguageOfLocale(value);
        }
    }
    return LANGUAGE_ENGLISH;
}

int Win_ChosenLanguage(void) {
    return MT_VariableExists("language_after_restart") ? MT_GetVariableInt("language_after_restart")
                                                        : Win_UserLanguage();
}

int Win_ScaleLevelOfName(const char *name) {
    for (int level = 0; name && level < 5; level++) {
        if (strcasecmp(name, scale_names[level]) == 0) {
            return level;
        }
    }
    return -1;
}

const char *Win_ScaleLevelName(int level) { return level >= 0 && level < 5 ? scale_names[level] : nullptr; }

// ---- device identifier ---------------------------------------------------------------

static int KindRank(int32_t type) { return type == 6 ? 3 : type == 71 ? 2 : 1; }

int Win_ChooseAdapter(const win_adapter_t *adapters, int count) {
    int chosen = 0;
    for (int i = 1; i < count; i++) {
        int rank = KindRank(adapters[i].type), best = KindRank(adapters[chosen].type);
        int replace = rank > best;
        if (rank == best) {
            // Any byte greater than the chosen one's at the same place wins,
            // whatever the bytes before it.
            for (int b = 0; b < 6 && !replace; b++) {
                replace = adapters[i].address[b] > adapters[chosen].address[b];
            }
        }
        if (replace) {
            chosen = i;
        }
    }
    return chosen;
}

void Win_MakeDeviceId(const uint8_t address[6], uint32_t serial, uint8_t out[32]) {
    uint8_t bytes[10];
    memcpy(bytes, address, 6);
    for (int i = 0; i < 4; i++) {
        bytes[6 + i] = (uint8_t)(serial >> (8 * i));
    }
    SHA256_Hash(out, bytes, sizeof(bytes));
}

static int ReadSmallFile(const char *path, char *buffer, int size) {
    FILE *f = fopen(path, "r");
    if (!f) {
        return 0;
    }
    size_t n = fread(buffer, 1, (size_t)size - 1, f);
    fclose(f);
    buffer[n] = 0;
    return n > 0;
}

// The network adapters of the system, in interface-index order: their
// hardware address and kind (the loopback device has none).
static int ListAdapters(win_adapter_t *out, int max) {
    struct entry_t {
        int index;
        win_adapter_t adapter;
    } entries[32];
    int count = 0;
    DIR *dir = opendir("/sys/class/net");
    struct dirent *d;
    while (dir && (d = readdir(dir)) && count < 32) {
        if (d->d_name[0] == '.' || strcmp(d->d_name, "lo") == 0) {
            continue;
        }
        char path[512], text[64];
        unsigned a[6];
        snprintf(path, sizeof(path), "/sys/class/net/%s/address", d->d_name);
        if (!ReadSmallFile(path, text, sizeof(text)) ||
            sscanf(text, "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6) {
            continue;
        }
        entry_t *e = &entries[count];
        for (int i = 0; i < 6; i++) {
            e->adapter.address[i] = (uint8_t)a[i];
        }
        snprintf(path, sizeof(path), "/sys/class/net/%s/type", d->d_name);
        int arp = ReadSmallFile(path, text, sizeof(text)) ? atoi(text) : 0;
        snprintf(path, sizeof(path), "/sys/class/net/%s/wireless", d->d_name);
        struct stat st;
        e->adapter.type = stat(path, &st) == 0 ? 71 : arp == 1 ? 6 : arp;
        snprintf(path, sizeof(path), "/sys/class/net/%s/ifindex", d->d_name);
        e->index = ReadSmallFile(path, text, sizeof(text)) ? atoi(text) : 0;
        count++;
    }
    if (dir) {
        closedir(dir);
    }
    // The system's listing order is its interface order.
    for (int i = 1; i < count; i++) {
        for (int j = i; j > 0 && entries[j].index < entries[j - 1].index; j--) {
            entry_t swap = entries[j];
            entries[j] = entries[j - 1];
            entries[j - 1] = swap;
        }
    }
    int n = count < max ? count : max;
    for (int i = 0; i < n; i++) {
        out[i] = entries[i].adapter;
    }
    return n;
}

// The first eight hex digits of a text, as a number; 0 when there are fewer.
static uint32_t HexSerial(const char *text) {
    uint32_t value = 0;
    int digits = 0;
    for (const char *p = text; *p && digits < 8; p++) {
        char c = *p;
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v >= 0) {
            value = value << 4 | (uint32_t)v;
            digits++;
        } else if (c != '-') {
            break;
        }
    }
    return digits == 8 ? value : 0;
}

// The serial of the system volume: the root file system's UUID, else the
// machine id; 0 when neither can be read.
static uint32_t VolumeSerial(void) {
    struct stat root;
    if (stat("/", &root) == 0) {
        DIR *dir = opendir("/dev/disk/by-uuid");
        struct dirent *d;
        while (dir && (d = readdir(dir))) {
            char path[512];
            struct stat st;
            snprintf(path, sizeof(path), "/dev/disk/by-uuid/%s", d->d_name);
            if (d->d_name[0] != '.' && stat(path, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == root.st_dev) {
                uint32_t serial = HexSerial(d->d_name);
                closedir(dir);
                return serial;
            }
        }
        if (dir) {
            closedir(dir);
        }
    }
    char id[64];
    return ReadSmallFile("/etc/machine-id", id, sizeof(id)) ? HexSerial(id) : 0;
}

void Win_ComputeDeviceId(void) {
    Print_Printf("Looking for MAC addresses...\n");
    memset(win_device_id, 0, sizeof(win_device_id));
    win_adapter_t adapters[32];
    int count = ListAdapters(adapters, 32);
    if (count == 0) {
        return;
    }
    for (int i = 0; i < count; i++) {
        char address[32];
        const uint8_t *a = adapters[i].address;
        snprintf(address, sizeof(address), "%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", a[0], a[1], a[2], a[3], a[4], a[5]);
        if (adapters[i].type == 6) {
            Print_Printf("...%s (ethernet)\n", address);
        } else if (adapters[i].type == 71) {
            Print_Printf("...%s (ieee802.11)\n", address);
        } else {
            Print_Printf("...%s (unknown %i)\n", address, adapters[i].type);
        }
    }
    const uint8_t *a = adapters[Win_ChooseAdapter(adapters, count)].address;
    Print_Printf("Found %i MACs, using: %.2x-%.2x-%.2x-%.2x-%.2x-%.2x\n", count, a[0], a[1], a[2], a[3], a[4], a[5]);
    uint32_t serial = VolumeSerial();
    Print_Printf("Found volume serial number: %u\n", serial);
    Win_MakeDeviceId(a, serial, win_device_id);
    char hex[65];
    for (int i = 0; i < 32; i++) {
        snprintf(hex + 2 * i, 3, "%.2x", win_device_id[i]);
    }
    Print_Printf("Device ID: %s\n", hex);
}

// ---- version section ----------------------------------------------------------------

// The version section inside an executable's bytes: 1 with its place, 0
// when the file is not a program of this platform or has no such section.
static int FindVersionSection(const uint8_t *file, size_t size, const char **out, size_t *out_size) {
    if (size < sizeof(Elf64_Ehdr) || memcmp(file, ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64) {
        return 0;
    }
    Elf64_Ehdr header;
    memcpy(&header, file, sizeof(header));
    uint64_t table = header.e_shoff, count = header.e_shnum, names = header.e_shstrndx;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || names >= count || table > size ||
        count > (size - table) / sizeof(Elf64_Shdr)) {
        return 0;
    }
    Elf64_Shdr strings;
    memcpy(&strings, file + table + names * sizeof(Elf64_Shdr), sizeof(strings));
    if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) {
        return 0;
    }
    const char *name_bytes = (const char *)file + strings.sh_offset;
    for (uint64_t i = 0; i < count; i++) {
        Elf64_Shdr s;
        memcpy(&s, file + table + i * sizeof(Elf64_Shdr), sizeof(s));
        size_t wanted = sizeof(WIN_VERSION_SECTION);
        if (s.sh_name >= strings.sh_size || strings.sh_size - s.sh_name < wanted ||
            memcmp(name_bytes + s.sh_name, WIN_VERSION_SECTION, wanted) != 0) {
            continue;
        }
        if (s.sh_type == SHT_NOBITS || s.sh_offset > size || s.sh_size > size - s.sh_offset) {
            return 0;
        }
        *out = (const char *)file + s.sh_offset;
        *out_size = (size_t)s.sh_size;
        return 1;
    }
    return 0;
}

// A key's value among the section's "key=value" entries: 0, 2 no such key,
// 3 an empty value.
static int FindVersionKey(const char *section, size_t size, const char *key, char *out, int out_size) {
    const char *p = section, *end = section + size;
    size_t key_length = strlen(key);
    while (p < end) {
        const char *zero = (const char *)memchr(p, 0, (size_t)(end - p));
        const char *entry_end = zero ? zero : end;
        if ((size_t)(entry_end - p) > key_length && memcmp(p, key, key_length) == 0 && p[key_length] == '=') {
            const char *value = p + key_length + 1;
            size_t n = (size_t)(entry_end - value);
            if (n == 0) {
                return 3;
            }
            if (n >= (size_t)out_size) {
                n = (size_t)out_size - 1;
            }
            memcpy(out, value, n);
            out[n] = 0;
            return 0;
        }
        p = entry_end + 1;
    }
    return 2;
}

int Win_ReadVersionValue(const uint8_t *file, size_t size, const char *key, char *out, int out_size) {
    out[0] = 0;
    const char *section = nullptr;
    size_t section_size = 0;
    if (!FindVersionSection(file, size, &section, &section_size)) {
        return 1;
    }
    return FindVersionKey(section, section_size, key, out, out_size);
}

// The program file cannot change under a running process (/proc/self/exe
// stays the image it was started from), so its version section is copied
// out once and every key is looked up in the copy: the start's checks do
// not map the whole program seven times.
static const size_t VERSION_COPY_SIZE = 4096;
static struct {
    int32_t state;  // 0 not read yet, 1 copied, -1 no program file, -2 no section, -3 not mapped
    int32_t no_memory;  // the mapping failed for want of address space
    char bytes[VERSION_COPY_SIZE];
    size_t size;
} version_copy;
int32_t win_version_file_reads;

static void CopyVersionSection(void) {
    win_version_file_reads++;
    version_copy.state = -1;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    void *view = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        view = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            version_copy.state = -3;
            version_copy.no_memory = errno == ENOMEM;
        }
    }
    close(fd);
    if (view == MAP_FAILED) {
        return;
    }
    const char *section = nullptr;
    size_t size = 0;
    version_copy.state = -2;
    if (FindVersionSection((const uint8_t *)view, (size_t)st.st_size, &section, &size)) {
        version_copy.size = size < VERSION_COPY_SIZE ? size : VERSION_COPY_SIZE;
        memcpy(version_copy.bytes, section, version_copy.size);
        version_copy.state = 1;
    }
    munmap(view, (size_t)st.st_size);
}

const char *GetFileVersionInfoVariable(const char *key) {
    version_value[0] = 0;
    if (version_copy.state == 0) {
        CopyVersionSection();
    }
    if (version_copy.state == -1) {
        Win_ReportAssert("GetFileVersionInfoVariable: Could not find executable folder");
        return version_value;
    }
    // Under a tight memory limit the program file may not fit beside the
    // rest: that is said as a shortage of memory, not as a missing file.
    if (version_copy.state == -3) {
        if (version_copy.no_memory) {
            Win_ReportShortage("GetFileVersionInfoVariable: GetFileVersionInfo returned false (Out of memory)");
        } else {
            Win_ReportAssert("GetFileVersionInfoVariable: GetFileVersionInfo returned false");
        }
        return version_value;
    }
    char value[256];
    int result = 1;
    if (version_copy.state == 1) {
        result = FindVersionKey(version_copy.bytes, version_copy.size, key, value, sizeof(value));
    }
    if (result == 1) {
        Win_ReportAssert("GetFileVersionInfoVariable: the executable has no version section");
    } else if (result == 2) {
        Win_ReportAssert("GetFileVersionInfoVariable: the version section has no value for %s", key);
    } else if (result == 3) {
        Win_ReportAssert("GetFileVersionInfoVariable: the value of %s is empty", key);
    } else {
        memcpy(version_value, value, sizeof(version_value));
    }
    return version_value;
}

// ---- start and end -----------------------------------------------------------------

int Win_Init(void) {
    if (Win_GetOSVersion() == 0) {
        Sys_MessageBox("Corvella Error", "Corvella require Windows 7 or above");
        return 0;
    }
    if (!Win_HasEnoughMemory(Win_GetTotalPhysicalMemory())) {
        Sys_MessageBox("Corvella Error", "Corvella require a computer with at least 1024 MB of RAM");
        return 0;
    }
    Win_ComputeDeviceId();
    win_timer_period = 1;
    Win_RaiseThreadPriority();

    int displays = Sys_GetDisplayCount();
    if (displays == 0) {
        char text[400];
        Str_Printf(text, sizeof(text), "Corvella cannot open the display");
        if (Sys_VideoError()[0])
            Str_Printf(text, sizeof(text), "Corvella cannot open the display: %s", Sys_VideoError());
        Sys_MessageBox("Corvella Error", text);
        return 0;
    }
    for (int i = 0; i < displays; i++) {
        sys_rect_t r;
        if (Sys_GetDisplayBounds(i, &r)) {
            if (r.width > win_largest_monitor_width) {
                win_largest_monitor_width = r.width;
            }
            if (r.height > win_largest_monitor_height) {
                win_largest_monitor_height = r.height;
            }
        }
    }

    win_language = Win_ChosenLanguage();
    if (win_language != LANGUAGE_ENGLISH) {
        Win_ApplyDictionary(win_language);
    }
    win_language_to_save = win_language;

    int level = Win_ScaleLevelOfName(MT_GetVariableString("dppx_after_restart", ""));
    int screen = Win_GetScreenDpiLevel();
    if (level < 0) {
        level = screen + 1 > 4 ? 4 : screen + 1;
    }
    win_scale_level = level;
    win_scale_level_to_save = level;
    Print_Printfln("Using %s dppx for UI (screen: %s)", scale_names[level],
                   scale_names[screen >= 0 && screen < 5 ? screen : 0]);

    metric_ribbon_label = (win_language == LANGUAGE_GERMAN || win_language == LANGUAGE_JAPANESE) ? 68 : 64;
    Metric_ScaleTable(win_scale_level);

    // The touch keyboard's objects: the session bus, joined once, on which
    // the desktop's on-screen keyboard answers. Without them the keyboard
    // functions do nothing, which the console says once.
    int keyboard = Sys_OskConnect();
    if (keyboard == SYS_OSK_NO_BUS) {
        Print_Printfln("No on-screen keyboard answers: there is no session bus");
    } else if (keyboard == SYS_OSK_ABSENT) {
        Print_Printfln("No on-screen keyboard answers: onboard is not running on the session bus");
    }

    Win_InitKeyTable();

    for (const auto &v : version_keys) {
        const char *value = GetFileVersionInfoVariable(v.key);
        if (strcmp(value, v.value) != 0) {
            Win_ReportAssert("CheckFileVersionInfoVariable: %s does not match internal value %s", v.key, v.value);
        }
    }
    win_initialised = 1;
    return 1;
}

void Win_SaveRestartSettings(void) {
    if (!win_initialised) {
        return;
    }
    const char *name = Win_ScaleLevelName(win_scale_level_to_save);
    if (!name) {
        BUG();
    } else {
        MT_SetVariableString("dppx_after_restart", name);
    }
    char language[16];
    snprintf(language, sizeof(language), "%d", win_language_to_save);
    MT_SetVariableString("language_after_restart", language);
    win_initialised = 0;
}
