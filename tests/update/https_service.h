// A small HTTPS service on loopback for the update tests: a certificate
// made for 127.0.0.1 at start, routes set by the test, a count of requests
// per path. Nothing here reaches another host.
#pragma once

#include <stdint.h>

#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct HttpsRoute {
    int status = 200;
    std::string body;
    std::string location;    // sent as "Location" (a redirect)
    int64_t announced = -1;  // a Content-Length other than the body's own
    bool no_length = false;  // no Content-Length: the reply ends with the connection
    // Above 0: after the head, one byte of the body every `trickle_ms`, over
    // and over, until the client goes or the service stops (a server that
    // stays just above any low-speed limit).
    int trickle_ms = 0;
};

class HttpsService {
  public:
    // Makes the certificate in `folder` and starts serving; the CA file to
    // trust is CaFile().
    bool Start(const std::string &folder);
    void Stop();
    ~HttpsService() { Stop(); }

    void Set(const std::string &path, const HttpsRoute &route);
    int Hits(const std::string &path);
    // The method, headers and body of the last request to `path`.
    std::string LastMethod(const std::string &path);
    std::string LastHead(const std::string &path);
    std::string LastBody(const std::string &path);
    // Replies to `path` wait until Release(): a transfer caught in the middle.
    void Hold(const std::string &path);
    void Release();
    int Port() const { return port_; }
    // "127.0.0.1:<port>", the update host.
    std::string Host() const;
    std::string Url(const std::string &path) const;
    const std::string &CaFile() const { return ca_file_; }

  private:
    void Serve();
    void Answer(void *ssl);
    void Trickle(void *ssl, const std::string &head, const HttpsRoute &route);

    int listener_ = -1;
    int port_ = 0;
    void *context_ = nullptr;
    std::string ca_file_;
    std::thread thread_;
    volatile bool stop_ = false;
    std::mutex mutex_;
    std::map<std::string, HttpsRoute> routes_;
    std::map<std::string, int> hits_;
    struct Seen {
        std::string method, head, body;
    };
    std::map<std::string, Seen> seen_;
    std::string held_;
    std::condition_variable released_;
};
