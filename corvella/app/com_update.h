// The software update: the list of published builds, the choice of the
// newest build for this machine, the rollout group, and the download of a
// build next to the program (checked against the maker's signature before it
// gets a build's name).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "win/win_mt_http.h"

enum { DT_PLATFORM_OTHER = 0, DT_PLATFORM_LINUX64 = 2, DT_PLATFORM_LINUX64ARM = 3 };
enum {
    DT_CHANNEL_NONE = 0,
    DT_CHANNEL_STABLE = 1,
    DT_CHANNEL_ROLLOUT = 2,
    DT_CHANNEL_PREVIEW = 3,
    DT_CHANNEL_DEVELOPER = 4,
};
enum { DT_EXT_NONE = 0, DT_EXT_EXE = 1, DT_EXT_GZ = 2 };
enum { DT_DOWNLOAD_IDLE = 0, DT_DOWNLOAD_RUNNING = 1, DT_DOWNLOAD_DONE = 2, DT_DOWNLOAD_ERROR = 3 };
// Why a download ended in DT_DOWNLOAD_ERROR, for the page that says so.
enum {
    DT_FAILURE_NONE = 0,
    DT_FAILURE_NOT_INSTALLABLE = 1,  // a key, size, public key, host or folder the download cannot use
    DT_FAILURE_NO_CHECK = 2,         // signatures cannot be checked here
    DT_FAILURE_UNREACHABLE = 3,      // the update service did not answer
    DT_FAILURE_NO_SIGNATURE = 4,     // the build's signature could not be fetched
    DT_FAILURE_DOWNLOAD = 5,         // the build did not arrive whole
    DT_FAILURE_DAMAGED = 6,          // it arrived but does not unpack
    DT_FAILURE_SIGNATURE = 7,        // it is not the build the maker signed
    DT_FAILURE_WRITE = 8,            // it cannot be written beside the program
    DT_FAILURE_NO_SERVER = 9,        // no update host is set (or it is no host name): nothing to ask
};

#define DT_KEY_SIZE 1024
#define DT_URL_SIZE 2048
#define DT_ENDPOINT_PATH "/v2/update/software/"
// Bounds on what the service may send: the listing, a signature, a build
// (packed as listed, and unpacked). The listing arrives through the
// synchronous fetch, whose bound on a reply it is.
#define DT_MAX_LIST_SIZE HTTP_DEFAULT_REPLY_LIMIT
#define DT_MAX_SIGNATURE_SIZE 1024
#define DT_MAX_BUILD_SIZE 1000000000
#define DT_SIGNATURE_BYTES 64
#define DT_PUBLIC_KEY_BYTES 32

// The held listing: keys and their listed sizes (-1 when none was listed)
// point into / belong to the body.
struct build_list_t {
    char *body;
    int32_t count;
    char **keys;
    int64_t *sizes;
};
extern build_list_t dt_build_list;

// Shared with the "DOWNLOAD-BUILD" thread: state and progress are written
// with atomic operations; the rest is written before the thread starts.
struct dt_download_t {
    volatile int32_t state;     // DT_DOWNLOAD_*
    volatile int32_t progress;  // 0..1023
    int32_t failure;            // DT_FAILURE_*, written before the state turns to DT_DOWNLOAD_ERROR
    char key[DT_KEY_SIZE];
    int64_t packed_size;  // the listed size of the key
    char endpoint[DT_URL_SIZE];
    uint8_t public_key[DT_PUBLIC_KEY_BYTES];
    char folder[4096];      // where the build is written, with a trailing '/'
    char written[4096 + 256];  // the path of the build once it is written
};
extern dt_download_t dt_download;

// The clock the retry schedule reads; tests put their own in place.
extern uint32_t (*dt_clock)(void);
// The folder builds are written to, with a trailing '/'; empty means the
// running program's own folder. Tests point it elsewhere.
extern char dt_build_folder[4096];

// The running build's version number (major x 100,000,000 + minor x
// 10,000 + maintenance).
int64_t DT_OwnVersion(void);
// The platform tag of this machine's builds: "linux64" or "linux64arm".
const char *DT_PlatformName(void);

// Start-up: registers the console commands and takes the device identifier
// (its first four bytes place the machine in a rollout group).
void DT_Init(const uint8_t device_id[32]);
// Shut-down: drops the listing and waits for a pending fetch.
void DT_Shutdown(void);
void DT_Frame(void);
void DT_StartBuildListFetch(void);
// The fetch task's work, on its own thread: GETs the URL in `argument` (a
// heap copy it frees) and returns a heap copy of the listing, 0 when the
// request failed. It touches nothing of the update state.
intptr_t DT_FetchBuildListWork(void *argument);
// The fetch task's completion, on the main thread: a listing (which it
// frees) becomes the held one and the retry interval starts again at
// 100 ms; 0 doubles the interval, up to 10 seconds.
void DT_OnBuildList(intptr_t result);
// 1 while a fetch of the listing is under way.
int DT_IsFetchPending(void);
// DT_FAILURE_UNREACHABLE when the last fetch of the listing failed and no
// listing is held, DT_FAILURE_NO_SERVER when there was no host to ask,
// DT_FAILURE_NONE otherwise. Asking for a new fetch with
// DT_StartBuildListFetch clears it until that fetch ends.
int32_t DT_GetFetchFailure(void);
// "https://<update_host>/v2/update/software/" into `out`; 0 when the update
// is switched off (empty host) or the host is not a plain host name.
int DT_GetEndpoint(char *out, size_t size);

// The build key grammar: product.major.minor.build.platform[.channel].exe[.gz]
int DT_IsExeBuild(const char *key);
int DT_GetBuildChannel(const char *key, int32_t *n, int32_t *m);
int64_t DT_GetBuildVersion(const char *key);
int DT_GetBuildPlatform(const char *key);
int DT_GetBuildExtension(const char *key);
// An allowed key: a ".gz" exe build of "corvella" for this platform, major
// below 2, version fields of digits only, and nothing but letters, digits
// and dots in it (it becomes part of a web address).
int DT_IsAllowedBuild(const char *key);
// This machine's rollout group: 0..4095.
int32_t DT_GetRolloutBucket(void);
void DT_SetDeviceNumber(int32_t device_number);
// 1 for a rollout key whose group holds this machine; a key whose N is 0
// holds no machine.
int DT_IsInRollout(const char *key);
const char *DT_FindNewestBuild(int channel);
// The listed size of a held key, -1 when the listing gives none.
int64_t DT_FindBuildSize(const char *key);
// The quick label's question: a stable build newer than this one, or a
// rollout build newer than this one whose group holds this machine.
int DT_IsUpdateAvailable(void);
// Takes a listing text (copied) as the held listing; the keys found.
int32_t DT_SetBuildList(const char *text);
void DT_FreeBuildList(void);

// The name a key's build is written under: "corvella.A.B.C.<platform>.exe",
// made from the parsed numbers; 0 for a key that is not allowed.
int DT_BuildFileName(const char *key, char *out, size_t size);
// Starts the download of a held, allowed key. One atomic compare-and-swap
// of the state decides: while a download runs or after one finished it
// refuses (returns 0) and starts nothing.
int DT_StartDownloadBuild(const char *key);
void DT_DownloadBuildThread(void *download);
// Parses a public key of 64 hex digits; 0 when it is not one.
int DT_ParsePublicKey(const char *text, uint8_t out[DT_PUBLIC_KEY_BYTES]);
