// HTTPS requests on their own "http" threads: fire, then poll the record's
// done flag. Only https is spoken, redirects included, with the system's
// certificate checks, so a reply always comes from the host it names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define HTTP_TEXT_SIZE 2048
#define HTTP_ERROR_SIZE 1024
// A reply held in memory never grows past this unless the requester says so.
#define HTTP_DEFAULT_REPLY_LIMIT (16 * 1024 * 1024)
// The longest a request whose reply is held in memory may take, from the
// connection to the last byte; tests shorten it.
#define HTTP_REPLY_TIMEOUT_MS 120000
extern int32_t http_reply_timeout_ms;
// The longest the name look-up, the connection and the TLS handshake may
// take together: without a network a check must fail within seconds, not
// leave its page waiting. Tests shorten it.
#define HTTP_CONNECT_TIMEOUT_MS 10000
extern int32_t http_connect_timeout_ms;

// Receives the reply's bytes on the "http" thread instead of the reply
// buffer; returns 0 to stop the transfer (the request then fails).
typedef int (*http_sink_t)(void *argument, const uint8_t *data, size_t size);

struct http_request_t {
    char host[HTTP_TEXT_SIZE];
    char path[HTTP_TEXT_SIZE];
    uint16_t port;
    char verb[1024];
    uint8_t *body;
    int32_t body_size;
    void *session;  // the transfer handle of the library
    int32_t status_code;
    int32_t expected_length;  // announced length while reading; bytes received once complete
    int32_t received;
    uint8_t *reply;  // followed by a zero byte; null with a sink
    char final_url[HTTP_TEXT_SIZE];
    char error_text[HTTP_ERROR_SIZE];
    int32_t error_code;
    volatile int32_t done;  // set last, by an atomic exchange
    // Set before the thread starts: the largest reply accepted, and the sink.
    int64_t reply_limit;
    http_sink_t sink;
    void *sink_argument;
    volatile int32_t cancel;  // any thread may set it; the transfer stops soon after
    char url[HTTP_TEXT_SIZE];
    // Owned by the "http" thread until the done flag.
    int64_t capacity;
    int32_t too_large;
    void *headers;
    void *finished;  // the event the requester waits on
};

// Starts a request of an "https://" URL with the verb ("GET" for null) and
// a body of body_size bytes (zeros when body is null), its reply held in
// memory up to HTTP_DEFAULT_REPLY_LIMIT; null for any other URL, a negative
// size, or when the request cannot be set up (nothing is left allocated
// then).
http_request_t *MT_HttpRequest(const char *url, const char *verb, int32_t body_size, const void *body);
// As MT_HttpRequest with "GET", a cap on the reply, and an optional sink that
// takes the bytes as they arrive.
http_request_t *MT_HttpRequestEx(const char *url, int64_t reply_limit, http_sink_t sink, void *sink_argument);
void MT_HttpThread(void *request);
// Only after the done flag is set.
void MT_FreeHttpRequest(http_request_t *request);
// Shut-down: every running and later transfer fails at once.
void MT_HttpStopAll(void);
// Waits for the done flag; returns 1.
int MT_HttpWait(http_request_t *request);
// A synchronous GET for a caller on a thread of its own: the reply text in a
// block of the default heap (zero-terminated), or null on any failure.
char *MT_HttpFetch(const char *url);
