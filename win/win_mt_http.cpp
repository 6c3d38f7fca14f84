// HTTPS requests through libcurl.
//
// What must never happen: a reply read from anywhere but an https host whose
// certificate checked out, a redirect that leaves https, a reply that grows
// without bound, or a request that hangs for ever. Every transfer is pinned
// to https (redirects too), verifies peer and host, has connect and
// low-speed time-outs and a byte cap, a reply held in memory also a total
// time-out, and every transfer can be cancelled.
#include "win/win_mt_http.h"

#include <curl/curl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_thread.h"
#include "utilities/mt_variable.h"

#define HTTP_CHUNK 25000
// A server that has sent nothing for this long has gone.
#define HTTP_LOW_SPEED_TIME_S 10L
#define HTTP_MAX_REDIRECTS 5L

static void CopyText(char *out, const char *text, size_t size) { snprintf(out, size, "%s", text); }

int32_t http_reply_timeout_ms = HTTP_REPLY_TIMEOUT_MS;
int32_t http_connect_timeout_ms = HTTP_CONNECT_TIMEOUT_MS;

// Set at shut-down: every transfer stops at its next callback.
static volatile int32_t http_stopping;

static pthread_once_t http_once = PTHREAD_ONCE_INIT;

static void InitLibrary(void) { curl_global_init(CURL_GLOBAL_DEFAULT); }

static void Fail(http_request_t *r, int32_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
static void Fail(http_request_t *r, int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(r->error_text, sizeof(r->error_text), format, args);
    va_end(args);
    r->error_code = code;
}

static void Finish(http_request_t *r) {
    sys_event_t *event = (sys_event_t *)r->finished;
    // The event is signalled before the flag: once the flag is up the
    // requester may free the record at any moment.
    Sys_SetEvent(event);
    __atomic_exchange_n(&r->done, 1, __ATOMIC_SEQ_CST);
}

static int GrowReply(http_request_t *r, int64_t need) {
    if (need <= r->capacity) {
        return 1;
    }
    int64_t capacity = r->capacity + r->capacity / 2 + HTTP_CHUNK;
    if (capacity < need) {
        capacity = need;
    }
    if (capacity > r->reply_limit) {
        capacity = r->reply_limit;
    }
    uint8_t *grown = (uint8_t *)Mem_TryAlloc(capacity + 1);
    if (!grown) {
        return 0;
    }
    if (r->reply) {
        memcpy(grown, r->reply, (size_t)r->received);
        Mem_Free(r->reply);
    }
    r->reply = grown;
    r->capacity = capacity;
    return 1;
}

static size_t OnData(char *data, size_t size, size_t count, void *argument) {
    http_request_t *r = (http_request_t *)argument;
    size_t n = size * count;
    if (r->cancel || http_stopping) {
        return 0;
    }
    if (r->expected_length == 0) {
        curl_off_t length = -1;
        curl_easy_getinfo((CURL *)r->session, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && length <= r->reply_limit) {
            __atomic_store_n(&r->expected_length, (int32_t)length, __ATOMIC_RELAXED);
        }
    }
    if ((int64_t)r->received + (int64_t)n > r->reply_limit) {
        r->too_large = 1;
        return 0;
    }
    if (r->sink) {
        if (!r->sink(r->sink_argument, (const uint8_t *)data, n)) {
            return 0;
        }
    } else {
        if (!GrowReply(r, (int64_t)r->received + (int64_t)n)) {
            r->too_large = 1;
            return 0;
        }
        memcpy(r->reply + r->received, data, n);
    }
    __atomic_store_n(&r->received, r->received + (int32_t)n, __ATOMIC_RELAXED);
    return n;
}

static int OnProgress(void *argument, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    http_request_t *r = (http_request_t *)argument;
    return r->cancel || http_stopping ? 1 : 0;
}

static void Configure(http_request_t *r, CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_URL, r->url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, HTTP_MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trust store can be named for a private update service.
    const char *ca = getenv("CORVELLA_HTTP_CA_FILE");
    if (ca && ca[0]) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)http_connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, HTTP_LOW_SPEED_TIME_S);
    // A reply held in memory is small (a listing, a signature): a server
    // that trickles it just above the low-speed limit would keep the
    // request open for good. A download into a sink may be slow and large
    // and has the low-speed limit and its byte cap.
    if (!r->sink) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)http_reply_timeout_ms);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvella");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r->verb);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)r->reply_limit);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, r);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r);
    if (r->body_size > 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r->body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)r->body_size);
        r->headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    }
    r->headers = curl_slist_append((curl_slist *)r->headers, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, (curl_slist *)r->headers);

    // An empty proxy text tells the library to go direct, whatever the
    // environment says: only the user's own setting routes requests.
    char16_t wide[256] = {};
    char proxy[256] = {};
    if (MT_GetVariable("proxy", wide, 256)) {
        for (int i = 0; i < 255 && wide[i]; i++) {
            proxy[i] = wide[i] > 255 ? '?' : (char)wide[i];
        }
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
}

static http_request_t *Create(const char *url, int64_t reply_limit, http_sink_t sink, void *sink_argument) {
    if (!url || strncmp(url, "https://", 8) != 0 || strlen(url) >= HTTP_TEXT_SIZE || reply_limit <= 0 ||
        reply_limit > INT32_MAX) {
        return nullptr;
    }
    pthread_once(&http_once, InitLibrary);
    http_request_t *r = (http_request_t *)Mem_Alloc(sizeof(http_request_t));
    memset(r, 0, sizeof(*r));
    CopyText(r->url, url, sizeof(r->url));
    const char *rest = url + 8;
    CopyText(r->host, rest, sizeof(r->host));
    const char *slash = strchr(rest, '/');
    if (slash) {
        CopyText(r->path, slash + 1, sizeof(r->path));
        r->host[slash - rest] = 0;
    }
    r->port = 443;
    CopyText(r->verb, "GET", sizeof(r->verb));
    r->reply_limit = reply_limit;
    r->sink = sink;
    r->sink_argument = sink_argument;
    CURL *curl = curl_easy_init();
    sys_event_t *event = Sys_CreateEvent();
    if (!curl || !event) {
        if (curl) {
            curl_easy_cleanup(curl);
        }
        if (event) {
            Sys_DestroyEvent(event);
        }
        Mem_Free(r);
        return nullptr;
    }
    r->session = curl;
    r->finished = event;
    return r;
}

static void Start(http_request_t *r) {
    Configure(r, (CURL *)r->session);
    if (MT_CreateThread("http", MT_HttpThread, r) < 0) {
        Fail(r, 0, "No thread could start for the request");
        Finish(r);
    }
}

http_request_t *MT_HttpRequest(const char *url, const char *verb, int32_t body_size, const void *body) {
    if (body_size < 0) {
        return nullptr;
    }
    http_request_t *r = Create(url, HTTP_DEFAULT_REPLY_LIMIT, nullptr, nullptr);
    if (!r) {
        return nullptr;
    }
    if (verb) {
        CopyText(r->verb, verb, sizeof(r->verb));
    }
    // Without a body of the caller's, a zero-filled one of the size is sent.
    r->body_size = body_size;
    r->body = (uint8_t *)Mem_Alloc((int64_t)body_size + 1);
    memset(r->body, 0, (size_t)body_size + 1);
    if (body && body_size > 0) {
        memcpy(r->body, body, (size_t)body_size);
    }
    Start(r);
    return r;
}

http_request_t *MT_HttpRequestEx(const char *url, int64_t reply_limit, http_sink_t sink, void *sink_argument) {
    http_request_t *r = Create(url, reply_limit, sink, sink_argument);
    if (r) {
        Start(r);
    }
    return r;
}

void MT_HttpThread(void *argument) {
    http_request_t *r = (http_request_t *)argument;
    CURL *curl = (CURL *)r->session;
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    r->status_code = (int32_t)status;
    char *effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        CopyText(r->final_url, effective, sizeof(r->final_url));
    }
    if (result == CURLE_HTTP_RETURNED_ERROR || (result == CURLE_OK && (status < 200 || status >= 300))) {
        Fail(r, (int32_t)status, "Server returned HTTP status code %i", (int)status);
    } else if (r->too_large || result == CURLE_FILESIZE_EXCEEDED) {
        Fail(r, (int32_t)result, "Reply is larger than %lld bytes", (long long)r->reply_limit);
    } else if (result != CURLE_OK) {
        Fail(r, (int32_t)result, "curl_easy_perform() failed with error code %i (%s)", (int)result,
             curl_easy_strerror(result));
    } else if (strlen(r->final_url) >= HTTP_TEXT_SIZE - 1) {
        Fail(r, 0, "The final address is too long");
    }
    if (!r->sink && !r->reply && r->error_text[0] == 0) {
        GrowReply(r, 0);
        if (!r->reply) {
            r->reply = (uint8_t *)Mem_Alloc(1);
        }
    }
    if (r->reply) {
        r->reply[r->received] = 0;
    }
    if (r->error_text[0] == 0) {
        r->expected_length = r->received;
    }
    Finish(r);
}

void MT_HttpStopAll(void) { __atomic_store_n(&http_stopping, 1, __ATOMIC_SEQ_CST); }

int MT_HttpWait(http_request_t *r) {
    while (!__atomic_load_n(&r->done, __ATOMIC_SEQ_CST)) {
        Sys_WaitEvent((sys_event_t *)r->finished, 10);
    }
    return 1;
}

void MT_FreeHttpRequest(http_request_t *r) {
    if (!r) {
        return;
    }
    if (r->session) {
        curl_easy_cleanup((CURL *)r->session);
    }
    if (r->headers) {
        curl_slist_free_all((curl_slist *)r->headers);
    }
    if (r->finished) {
        Sys_DestroyEvent((sys_event_t *)r->finished);
    }
    if (r->reply) {
        Mem_Free(r->reply);
    }
    if (r->body) {
        Mem_Free(r->body);
    }
    Mem_Free(r);
}

char *MT_HttpFetch(const char *url) {
    if (!url || strlen(url) >= HTTP_TEXT_SIZE) {
        return nullptr;
    }
    http_request_t *r = MT_HttpRequest(url, "GET", 0, nullptr);
    if (!r) {
        return nullptr;
    }
    MT_HttpWait(r);
    char *copy = nullptr;
    if (r->error_text[0] == 0) {
        copy = (char *)Mem_Alloc((int64_t)r->expected_length + 1);
        if (r->reply) {
            memcpy(copy, r->reply, (size_t)r->expected_length + 1);
        } else {
            memset(copy, 0, (size_t)r->expected_length + 1);
        }
    }
    MT_FreeHttpRequest(r);
    return copy;
}
