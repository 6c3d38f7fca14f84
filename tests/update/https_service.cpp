/*
 * Runs a small HTTPS server on the loopback address for tests, with a certificate made afresh at
 * each start. One background thread takes connections in turn, reads a request, records it under
 * its path and sends the route set for that path, or a 404. The test's thread sets routes and
 * reads the records through the same mutex, and can hold a path to keep its answer back until
 * released. Routes can also misstate or omit the length, redirect, or drip the body out slowly.
 * Start must succeed before Host and Url give a usable port, and Stop joins the thread before
 * freeing what it uses.
 */
#include "tests/update/https_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

bool HttpsService::Start(const std::string &folder) {
    // A client that stops reading (a refused download) must not end the test.
    signal(SIGPIPE, SIG_IGN);
    // The certificate is self-signed, so this one file is both what the server presents and what a
    // client can load as its authority.
    ca_file_ = folder + "/service.pem";
    std::string key = folder + "/service.key";
    // The address is put in as a subjectAltName of type IP because clients match a numeric host
    // against that entry. The key has no passphrase, so that loading it below asks for nothing.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                          key + "' -out '" + ca_file_ + "' 2>/dev/null";
    if (system(command.c_str()) != 0) {
        return false;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, ca_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return false;
    }
    // Stored before the socket is opened, so that Stop can free it if a later step fails.
    context_ = context;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the address is still 0, so bind lets the system pick a free one and getsockname
    // reads it back; test runs side by side do not collide. Up to about 16 connections can queue
    // while one is being answered.
    if (listener_ < 0 || bind(listener_, (sockaddr *)&address, sizeof(address)) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, (sockaddr *)&address, &length) != 0) {
        return false;
    }
    port_ = ntohs(address.sin_port);
    // Cleared before the thread exists, as Serve tests it first and would return at once after an
    // earlier Stop.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// One path is held at a time, and a second call replaces the first. The request is still read and
// recorded; just its answer waits.
void HttpsService::Hold(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = path;
}

void HttpsService::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    released_.notify_all();
}

// Releasing comes first, or a held answer would keep the join waiting forever. The listener and
// the context go after the join, since Serve uses both. Each step checks its own state, so a
// second call, or one after a failed Start, does nothing harmful.
void HttpsService::Stop() {
    Release();
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
    if (context_) {
        SSL_CTX_free((SSL_CTX *)context_);
        context_ = nullptr;
    }
}

// Answer looks the route up after the hold ends, so a route set while a request is held is the one
// it gets.
void HttpsService::Set(const std::string &path, const HttpsRoute &route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = route;
}

// A request is counted before it waits on a hold, so a test can see that it has arrived before
// releasing it. A path never requested gives 0.
int HttpsService::Hits(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
}

std::string HttpsService::Host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string HttpsService::Url(const std::string &path) const { return "https://" + Host() + path; }

void HttpsService::Serve() {
    while (!stop_) {
        pollfd p = {listener_, POLLIN, 0};
        // The wait ends after 50 ms at the latest, so that an idle server notices stop_ without a
        // connection to wake it.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // Each receive gives up after five seconds, so a client that connects and stays silent
        // cannot block the one thread for good.
        timeval timeout = {5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        SSL *ssl = SSL_new((SSL_CTX *)context_);
        SSL_set_fd(ssl, client);
        // A client that rejects the certificate fails here; it gets no answer and no hit is
        // counted, and the loop goes on to the next.
        if (SSL_accept(ssl) == 1) {
            Answer(ssl);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(client);
    }
}

std::string HttpsService::LastMethod(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[path].method;
}

std::string HttpsService::LastHead(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[path].head;
}

std::string HttpsService::LastBody(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[path].body;
}

void HttpsService::Answer(void *handle) {
    SSL *ssl = (SSL *)handle;
    std::string request;
    char buffer[4096];
    // One read may bring less than the head or run on into the body, so the blank line is searched
    // for after each one.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        request.append(buffer, (size_t)n);
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET" and the path
    // "/a". A query string stays part of the path, so routes must be set with it.
    size_t first = request.find(' ');
    size_t second = request.find(' ', first + 1);
    std::string path = request.substr(first + 1, second - first - 1);
    size_t end = request.find("\r\n\r\n");
    Seen seen;
    seen.method = request.substr(0, first);
    seen.head = request.substr(0, end);
    // A body as long as the head announces, up to a bound.
    size_t length = 0;
    // The match depends on this exact spelling, and 18 is the length of the searched text
    // including its line break. Without the header the length stays 0 and no more is read.
    size_t at = seen.head.find("\r\nContent-Length: ");
    if (at != std::string::npos) {
        length = std::min<size_t>(strtoul(seen.head.c_str() + at + 18, nullptr, 10), 65536);
    }
    // Bytes that arrived together with the head already belong to the body, so the loop below
    // reads just the rest. If the client stops early, what came is recorded.
    seen.body = request.substr(end + 4);
    while (seen.body.size() < length) {
        int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        seen.body.append(buffer, (size_t)n);
    }
    HttpsRoute route;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        hits_[path]++;
        seen_[path] = seen;
        // Waiting gives up the mutex, so Release, Set and Hits still work meanwhile. The route is
        // then copied out, and the sending below runs without the lock.
        released_.wait(lock, [&] { return held_ != path; });
        auto found = routes_.find(path);
        if (found == routes_.end()) {
            route.status = 404;
            route.body = "not here";
        } else {
            route = found->second;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (!route.location.empty()) {
        head += "Location: " + route.location + "\r\n";
    }
    if (!route.no_length) {
        // An announced length replaces the real one: 1000 over a body of 10 bytes looks to the
        // client like a download cut short. With no_length the closing connection marks the end.
        int64_t length = route.announced >= 0 ? route.announced : (int64_t)route.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "\r\n";
    if (route.trickle_ms > 0) {
        Trickle(ssl, head, route);
        return;
    }
    std::string reply = head + route.body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // A write may take less than offered, so sent moves on by what was taken. A client that
        // hangs up midway ends the answer quietly.
        int n = SSL_write(ssl, reply.data() + sent, (int)std::min<size_t>(reply.size() - sent, 16384));
        if (n <= 0) {
            return;
        }
        sent += (size_t)n;
    }
}

void HttpsService::Trickle(void *handle, const std::string &head, const HttpsRoute &route) {
    SSL *ssl = (SSL *)handle;
    // An empty body must return here, as the loop below takes a remainder by its size.
    if (SSL_write(ssl, head.data(), (int)head.size()) <= 0 || route.body.empty()) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The body starts over at its end ("abc" goes out as a, b, c, a and so on), so the answer
    // lasts until the client leaves or the service stops, and no other connection is served
    // meanwhile.
    for (size_t at = 0; !stop_; at = (at + 1) % route.body.size()) {
        // The mutex is let go for the write, which can block on a slow client; the test's own
        // calls would otherwise stall with it. The route is the caller's copy and needs no lock.
        lock.unlock();
        int n = SSL_write(ssl, route.body.data() + at, 1);
        lock.lock();
        if (n <= 0) {
            return;
        }
        // The pace of the slow server, cut short when the service stops.
        released_.wait_for(lock, std::chrono::milliseconds(route.trickle_ms), [&] { return (bool)stop_; });
    }
}
