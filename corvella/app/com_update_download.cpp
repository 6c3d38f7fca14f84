// The software update's download of a build next to the program.
//
// What must never happen: a file with a build's name that is not exactly
// the build the maker signed. The build is inflated as a stream into a
// private temporary file in the target folder, its packed size capped by
// the listing and its unpacked size by DT_MAX_BUILD_SIZE; only when the
// stream ended cleanly and its Ed25519 signature checks out against the
// "update_public_key" setting is it made executable and renamed to its
// build name in one step. On every failure the temporary file is removed.
// The download starts only through one compare-and-swap of the state, so
// two presses of "Update" can never start two threads.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "corvella/app/com_update.h"
#include "sys/sys.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "win/win_mt_http.h"
#include "utilities/mt_thread.h"
#include "utilities/mt_variable.h"

// The maker's signing key; the setting "update_public_key" replaces it.
#define DEFAULT_PUBLIC_KEY "a1ac0ea818d4d0b8826e294113107af6d2d97a330c41cb1f3d618cb3f243ce64"
#define INFLATE_CHUNK 16384

dt_download_t dt_download;
char dt_build_folder[4096];

enum { SINK_DAMAGED = 1, SINK_UNWRITTEN = 2 };

struct inflate_sink_t {
    z_stream stream;
    int fd;
    int ended;     // the gzip stream reached its end
    int failed;    // SINK_DAMAGED: bad data, data after the end, too large; SINK_UNWRITTEN: a write error
    int64_t unpacked;
};

static void SetState(int32_t state) { __atomic_exchange_n(&dt_download.state, state, __ATOMIC_SEQ_CST); }
// The reason goes first: whoever sees the error state sees why.
static void Fail(int32_t failure) {
    dt_download.failure = failure;
    SetState(DT_DOWNLOAD_ERROR);
}
static void SetProgress(int32_t progress) { __atomic_exchange_n(&dt_download.progress, progress, __ATOMIC_SEQ_CST); }

static int WriteAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0;
        }
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static int InflateInto(void *argument, const uint8_t *data, size_t size) {
    inflate_sink_t *sink = (inflate_sink_t *)argument;
    if (sink->failed) {
        return 0;
    }
    if (sink->ended) {
        // Bytes after the end of the stream are not part of any signed build.
        sink->failed = size > 0 ? SINK_DAMAGED : 0;
        return !sink->failed;
    }
    uint8_t out[INFLATE_CHUNK];
    sink->stream.next_in = (Bytef *)data;
    sink->stream.avail_in = (uInt)size;
    while (sink->stream.avail_in > 0 && !sink->ended) {
        sink->stream.next_out = out;
        sink->stream.avail_out = sizeof(out);
        int z = inflate(&sink->stream, Z_NO_FLUSH);
        if (z != Z_OK && z != Z_STREAM_END) {
            sink->failed = SINK_DAMAGED;
            return 0;
        }
        size_t produced = sizeof(out) - sink->stream.avail_out;
        sink->unpacked += (int64_t)produced;
        if (sink->unpacked > DT_MAX_BUILD_SIZE) {
            sink->failed = SINK_DAMAGED;
            return 0;
        }
        if (!WriteAll(sink->fd, out, produced)) {
            sink->failed = SINK_UNWRITTEN;
            return 0;
        }
        if (z == Z_STREAM_END) {
            sink->ended = 1;
        } else if (produced == 0 && sink->stream.avail_in > 0) {
            sink->failed = SINK_DAMAGED;
            return 0;
        }
    }
    if (sink->ended && sink->stream.avail_in > 0) {
        sink->failed = SINK_DAMAGED;
        return 0;
    }
    return 1;
}

// The request's reply in memory: the final address of the endpoint, or a
// signature.
static http_request_t *Fetch(const char *url, int64_t limit) {
    http_request_t *r = MT_HttpRequestEx(url, limit, nullptr, nullptr);
    if (r) {
        MT_HttpWait(r);
    }
    return r;
}

static int VerifyFile(int fd, int64_t size, const uint8_t signature[DT_SIGNATURE_BYTES],
                      const uint8_t key[DT_PUBLIC_KEY_BYTES]) {
    if (size <= 0) {
        return 0;
    }
    void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        return 0;
    }
    int ok = crypto_sign_verify_detached(signature, (const unsigned char *)map, (unsigned long long)size, key) == 0;
    munmap(map, (size_t)size);
    return ok;
}

void DT_DownloadBuildThread(void *argument) {
    dt_download_t *d = (dt_download_t *)argument;
    uint32_t start = Std_Milliseconds();
    Print_Printfln("Update: Begin download...");
    if (sodium_init() < 0) {
        Print_Printfln("Update: Error trying to check signatures");
        Fail(DT_FAILURE_NO_CHECK);
        return;
    }

    // Where the builds lie: the endpoint's address after its redirections.
    char url[DT_URL_SIZE];
    http_request_t *r = Fetch(d->endpoint, DT_MAX_LIST_SIZE);
    int resolved = r && r->error_text[0] == 0 && r->final_url[0] && strlen(r->final_url) < DT_URL_SIZE - 1;
    if (resolved) {
        size_t n = strlen(r->final_url);
        resolved = snprintf(url, sizeof(url), "%s%s%s", r->final_url, r->final_url[n - 1] == '/' ? "" : "/",
                            d->key) < (int)sizeof(url) - 4;
    }
    MT_FreeHttpRequest(r);
    if (!resolved) {
        Print_Printfln("Update: Error trying to get effective URL");
        Fail(DT_FAILURE_UNREACHABLE);
        return;
    }

    // The signature first: without it nothing is written at all.
    char signature_url[DT_URL_SIZE + 8];
    snprintf(signature_url, sizeof(signature_url), "%s.sig", url);
    uint8_t signature[DT_SIGNATURE_BYTES];
    r = Fetch(signature_url, DT_MAX_SIGNATURE_SIZE);
    int have_signature = r && r->error_text[0] == 0 && r->received == DT_SIGNATURE_BYTES;
    if (have_signature) {
        memcpy(signature, r->reply, DT_SIGNATURE_BYTES);
    } else if (r && r->error_text[0]) {
        Print_Printfln("Update: %s", r->error_text);
    }
    MT_FreeHttpRequest(r);
    if (!have_signature) {
        Print_Printfln("Update: Error trying to download \"%s\"", signature_url);
        Fail(DT_FAILURE_NO_SIGNATURE);
        return;
    }

    char name[256];
    char target[sizeof(d->folder) + 256];
    char temporary[sizeof(d->folder) + 64];
    DT_BuildFileName(d->key, name, sizeof(name));
    snprintf(target, sizeof(target), "%s%s", d->folder, name);
    snprintf(temporary, sizeof(temporary), "%s.corvella-update-XXXXXX", d->folder);
    inflate_sink_t sink = {};
    sink.fd = mkostemp(temporary, O_CLOEXEC);
    if (sink.fd < 0) {
        Print_Printfln("Update: Error trying to write \"%s\"", target);
        Fail(DT_FAILURE_WRITE);
        return;
    }
    int ok = inflateInit2(&sink.stream, 16 + MAX_WBITS) == Z_OK;
    r = ok ? MT_HttpRequestEx(url, d->packed_size, InflateInto, &sink) : nullptr;
    if (r) {
        while (!__atomic_load_n(&r->done, __ATOMIC_SEQ_CST)) {
            // The listed size is the whole reply: a reply that runs past it
            // is cut off by the request's cap.
            int64_t received = __atomic_load_n(&r->received, __ATOMIC_RELAXED);
            int64_t share = received * 1023 / d->packed_size;
            SetProgress((int32_t)(share > 1022 ? 1022 : share));
            Sys_WaitEvent((sys_event_t *)r->finished, 10);
        }
    }
    int32_t failure = DT_FAILURE_NONE;
    if (sink.failed) {
        // The unpacking stopped the transfer: what came was no build, or it
        // could not be written.
        Print_Printfln(sink.failed == SINK_UNWRITTEN ? "Update: Error trying to write \"%s\""
                                                     : "Update: Error trying decompress \"%s\"",
                       sink.failed == SINK_UNWRITTEN ? target : url);
        failure = sink.failed == SINK_UNWRITTEN ? DT_FAILURE_WRITE : DT_FAILURE_DAMAGED;
    } else if (!r || r->error_text[0] || r->received != d->packed_size) {
        if (r && r->error_text[0]) {
            Print_Printfln("Update: %s", r->error_text);
        }
        Print_Printfln("Update: Error trying to download \"%s\"", url);
        failure = DT_FAILURE_DOWNLOAD;
    } else {
        SetProgress(1023);
        Print_Printfln("Update: Downloaded %i bytes in %.3f seconds", (int)r->received,
                       (double)(Std_Milliseconds() - start) / 1000.0);
        if (!sink.ended) {
            Print_Printfln("Update: Error trying decompress \"%s\"", url);
            failure = DT_FAILURE_DAMAGED;
        } else {
            Print_Printfln("Update: Decompressed %i bytes to %lld bytes", (int)r->received, (long long)sink.unpacked);
        }
    }
    MT_FreeHttpRequest(r);
    inflateEnd(&sink.stream);
    if (!failure && !VerifyFile(sink.fd, sink.unpacked, signature, d->public_key)) {
        Print_Printfln("Update: The signature of \"%s\" does not match", url);
        failure = DT_FAILURE_SIGNATURE;
    }
    if (!failure && (fsync(sink.fd) != 0 || fchmod(sink.fd, 0755) != 0 || rename(temporary, target) != 0)) {
        Print_Printfln("Update: Error trying to write \"%s\"", target);
        failure = DT_FAILURE_WRITE;
    }
    close(sink.fd);
    if (failure) {
        unlink(temporary);
        Fail(failure);
        return;
    }
    snprintf(d->written, sizeof(d->written), "%s", target);
    Print_Printfln("Update: Wrote %lld bytes to \"%s\"", (long long)sink.unpacked, target);
    Print_Printfln("Update: Please restart Corvella");
    SetState(DT_DOWNLOAD_DONE);
}

int DT_ParsePublicKey(const char *text, uint8_t out[DT_PUBLIC_KEY_BYTES]) {
    if (!text || strlen(text) != 2 * DT_PUBLIC_KEY_BYTES) {
        return 0;
    }
    for (int i = 0; i < DT_PUBLIC_KEY_BYTES; i++) {
        int v = 0;
        for (int j = 0; j < 2; j++) {
            char c = text[2 * i + j];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                return 0;
            }
            v = v * 16 + digit;
        }
        out[i] = (uint8_t)v;
    }
    return 1;
}

int DT_BuildFileName(const char *key, char *out, size_t size) {
    if (!DT_IsAllowedBuild(key)) {
        return 0;
    }
    // The numbers are at most nine digits each (an allowed key's rule).
    char copy[DT_KEY_SIZE];
    snprintf(copy, sizeof(copy), "%s", key);
    long long number[3] = {};
    char *field = strchr(copy, '.');
    for (int i = 0; i < 3 && field; i++) {
        number[i] = strtoll(field + 1, nullptr, 10);
        field = strchr(field + 1, '.');
    }
    int n = snprintf(out, size, "corvella.%lld.%lld.%lld.%s.exe", number[0], number[1], number[2], DT_PlatformName());
    return n > 0 && (size_t)n < size;
}

static int ProgramFolder(char *out, size_t size) {
    if (dt_build_folder[0]) {
        size_t n = strlen(dt_build_folder);
        return snprintf(out, size, "%s%s", dt_build_folder, dt_build_folder[n - 1] == '/' ? "" : "/") < (int)size;
    }
    char path[4096];
    if (!Sys_GetExecutablePath(path, sizeof(path))) {
        return 0;
    }
    char *slash = strrchr(path, '/');
    if (!slash) {
        return 0;
    }
    slash[1] = 0;
    return snprintf(out, size, "%s", path) < (int)size;
}

int DT_StartDownloadBuild(const char *key) {
    int32_t state = __atomic_load_n(&dt_download.state, __ATOMIC_SEQ_CST);
    if (state == DT_DOWNLOAD_RUNNING || state == DT_DOWNLOAD_DONE ||
        !__atomic_compare_exchange_n(&dt_download.state, &state, DT_DOWNLOAD_RUNNING, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)) {
        return 0;
    }
    SetProgress(0);
    dt_download_t *d = &dt_download;
    d->failure = DT_FAILURE_NONE;
    snprintf(d->key, sizeof(d->key), "%s", key ? key : "");
    d->packed_size = key ? DT_FindBuildSize(key) : -1;
    const char *failure = nullptr;
    if (!key || !DT_IsAllowedBuild(key)) {
        failure = "Update: Build \"%s\" is not one this program can install";
    } else if (d->packed_size <= 0 || d->packed_size > DT_MAX_BUILD_SIZE) {
        failure = "Update: The build list gives no usable size for \"%s\"";
    } else if (!DT_ParsePublicKey(MT_GetVariableString("update_public_key", DEFAULT_PUBLIC_KEY), d->public_key)) {
        failure = "Update: The setting update_public_key is not a key (for \"%s\")";
    } else if (!DT_GetEndpoint(d->endpoint, sizeof(d->endpoint))) {
        failure = "Update: No update host is set (for \"%s\")";
    } else if (!ProgramFolder(d->folder, sizeof(d->folder))) {
        failure = "Update: The program's folder is unknown (for \"%s\")";
    }
    if (failure) {
        Print_Printfln(failure, d->key);
        Fail(DT_FAILURE_NOT_INSTALLABLE);
        return 1;
    }
    d->written[0] = 0;
    if (MT_CreateThread("DOWNLOAD-BUILD", DT_DownloadBuildThread, d) < 0) {
        Fail(DT_FAILURE_DOWNLOAD);
    }
    return 1;
}
