#include "tests/server/zone_fixture.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "utilities/stringz.h"

std::u16string ZoneTest_Wide(const std::string &path) {
    std::vector<char16_t> buffer(path.size() * 2 + 2);
    int n = Str_Utf8ToWide(buffer.data(), path.c_str(), (int)buffer.size());
    return n < 0 ? std::u16string() : std::u16string(buffer.data(), n);
}

std::string ZoneTest_Folder(const char *name) {
    static std::string home;
    if (home.empty()) {
        home = TestEnv_Home();
    }
    std::string folder = home + "/" + name;
    mkdir(folder.c_str(), 0777);
    return folder;
}

std::string ZoneTest_ReadFile(const std::string &path) {
    return TestEnv_ReadFile(path);
}

void ZoneTest_WriteFile(const std::string &path, const std::string &bytes) {
    TestEnv_WriteFile(path, bytes);
}

int ZoneTest_Open(const std::string &path, int flags, se_zone_t **out, se_open_result_t *result) {
    se_open_result_t local;
    void *handle = nullptr;
    int error = Zone.open(&handle, ZoneTest_Wide(path).c_str(), flags, result ? result : &local);
    *out = (se_zone_t *)handle;
    return error;
}

zone_state_t ZoneTest_State(se_zone_t *zone) {
    zone_state_t state;
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        if (!Zone.in_use(zone, id)) {
            continue;
        }
        int32_t size = 0;
        void *bytes = nullptr;
        int error = Zone.read(zone, id, &size, &bytes);
        state[id] = error ? std::string("<read error>") : std::string((const char *)bytes, size);
        Zone.free(zone, bytes);
    }
    return state;
}

void ZoneTest_Apply(se_zone_t *zone, const zone_state_t &state) {
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        if (!state.count(id)) {
            Zone.remove(zone, id);
        }
    }
    for (auto &kv : state) {
        Zone.write(zone, kv.first, (int32_t)kv.second.size(), kv.second.data());
    }
}

int ZoneTest_OpenState(const std::string &path, zone_state_t *out) {
    se_zone_t *zone;
    int error = ZoneTest_Open(path, 0, &zone);
    if (error) {
        return error;
    }
    *out = ZoneTest_State(zone);
    Zone.close(zone, 0);
    return 0;
}

int ZoneTest_AddBlob(const std::string &path, int32_t id, const std::string &bytes) {
    se_zone_t *zone;
    int error = ZoneTest_Open(path, 0, &zone);
    if (error) {
        return error;
    }
    zone_state_t state = ZoneTest_State(zone);
    state[id] = bytes;
    ZoneTest_Apply(zone, state);
    error = SE_ZoneCommit(zone, 0, 0);
    SE_ZoneClose(zone, 0);
    return error;
}

std::map<int32_t, std::pair<int64_t, int32_t>> ZoneTest_Extents(const std::string &path) {
    std::map<int32_t, std::pair<int64_t, int32_t>> extents;
    se_zone_t *zone;
    if (ZoneTest_Open(path, 0, &zone) != 0) {
        return extents;
    }
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        const se_extent_t *extent = zone->blob_table[id];
        if (extent != nullptr && Zone.in_use(zone, id)) {
            extents[id] = {extent->offset, extent->size};
        }
    }
    Zone.close(zone, 0);
    return extents;
}

std::string ZoneTest_Blob(uint64_t seed, int size) {
    std::string bytes((size_t)size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = (char)(x >> 24);
    }
    return bytes;
}

// ---------------------------------------------------------------------------

zone_fault_t zone_fault;

// Returns 1 when this mutating operation must fail.
static int OnFullDisk(int fd) {
    if (zone_fault.full_folder.empty()) {
        return 1;
    }
    auto it = zone_fault.opened.find(fd);
    return it != zone_fault.opened.end() && it->second.rfind(zone_fault.full_folder, 0) == 0;
}

static int Fails(int fd) {
    if (__atomic_load_n(&zone_fault.disk_full, __ATOMIC_ACQUIRE) && OnFullDisk(fd)) {
        errno = zone_fault.full_errno ? zone_fault.full_errno : ENOSPC;
        return 1;
    }
    if (zone_fault.stopped) {
        errno = EIO;
        return 1;
    }
    zone_fault.count_from_now++;
    if (zone_fault.fail_at && zone_fault.count_from_now == zone_fault.fail_at) {
        errno = zone_fault.fail_errno;
        if (zone_fault.stop_after_fail) {
            zone_fault.stopped = 1;
        }
        return 1;
    }
    return 0;
}

static int FaultOpen(const char *path, int create) {
    if (zone_fault.stopped) {
        errno = EIO;
        return -1;
    }
    int fd = se_zone_system_io.open(path, create);
    if (fd >= 0) {
        zone_fault.opened[fd] = path;
    }
    return fd;
}

static int64_t FaultPread(int fd, void *buffer, int64_t size, int64_t offset) {
    zone_fault.read_count++;
    if (zone_fault.stopped || (zone_fault.fail_read_at && zone_fault.read_count == zone_fault.fail_read_at)) {
        errno = EIO;
        return 0;
    }
    return se_zone_system_io.pread(fd, buffer, size, offset);
}

static int64_t FaultPwrite(int fd, const void *buffer, int64_t size, int64_t offset) {
    if (Fails(fd)) {
        return 0;
    }
    if (fd == zone_fault.record_fd) {
        zone_fault.log.push_back({ZOP_WRITE, offset, std::string((const char *)buffer, (size_t)size)});
    }
    return se_zone_system_io.pwrite(fd, buffer, size, offset);
}

static int FaultSync(int fd) {
    if (Fails(fd)) {
        return -1;
    }
    if (fd == zone_fault.record_fd) {
        zone_fault.log.push_back({ZOP_SYNC, 0, std::string()});
    }
    return se_zone_system_io.sync(fd);
}

static int FaultTruncate(int fd, int64_t size) {
    if (Fails(fd)) {
        return -1;
    }
    if (fd == zone_fault.record_fd) {
        zone_fault.log.push_back({ZOP_TRUNCATE, size, std::string()});
    }
    return se_zone_system_io.truncate(fd, size);
}

static int SameFolder(const std::string &a, const std::string &b) {
    return a.substr(0, a.rfind('/') + 1) == b.substr(0, b.rfind('/') + 1);
}

static int FaultRename(const char *from, const char *to) {
    if (zone_fault.stopped) {
        errno = EIO;
        return -1;
    }
    if (zone_fault.folders_apart && !SameFolder(from, to)) {
        errno = EXDEV;
        return -1;
    }
    if (zone_fault.rename_errno) {
        errno = zone_fault.rename_errno;
        return -1;
    }
    return se_zone_system_io.rename(from, to);
}

static int FaultWatch(int fd) {
    if (zone_fault.no_watch) {
        errno = EMFILE;
        return -1;
    }
    return se_zone_system_io.watch(fd);
}

static const se_zone_io_t fault_io = {
    FaultOpen, se_zone_system_io.lock, FaultPread, FaultPwrite, FaultSync, FaultTruncate,
    se_zone_system_io.size, se_zone_system_io.close, FaultRename, se_zone_system_io.unlink,
    se_zone_system_io.sync_folder, se_zone_system_io.same_file, se_zone_system_io.start_writeback, FaultWatch,
};

void ZoneTest_SetDiskFull(int full) { __atomic_store_n(&zone_fault.disk_full, full, __ATOMIC_RELEASE); }

void ZoneTest_InstallFaults(void) {
    zone_fault = zone_fault_t();
    zone_fault.record_fd = -1;
    SE_ZoneSetIo(&fault_io);
}

void ZoneTest_RemoveFaults(void) {
    SE_ZoneSetIo(nullptr);
    zone_fault = zone_fault_t();
    zone_fault.record_fd = -1;
}
