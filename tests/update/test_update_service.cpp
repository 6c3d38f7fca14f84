// Requests, the listing fetch and build downloads against the loopback
// HTTPS service: what arrives, what is refused, and that a refused build
// leaves nothing beside the program.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvella/app/com_update.h"
#include "tests/common/test_env.h"
#include "tests/update/update_fixture.h"
#include "win/win_mt_http.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_variable.h"

namespace {

std::string Data(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

http_request_t *Get(const std::string &url, int64_t limit = HTTP_DEFAULT_REPLY_LIMIT) {
    http_request_t *r = MT_HttpRequestEx(url.c_str(), limit, nullptr, nullptr);
    if (r) {
        MT_HttpWait(r);
    }
    return r;
}

class UpdateService : public UpdateBench {
  protected:
    // "/empty" answers with nothing; "/big" with 60000 bytes of the seed and
    // no length given ahead. Both are returned for the test's checks.
    std::string ServeEmptyAndBig(unsigned seed) {
        service.Set("/empty", HttpsRoute());
        HttpsRoute big;
        big.body = Data(60000, seed);
        big.no_length = true;
        service.Set("/big", big);
        return big.body;
    }
};

TEST_F(UpdateService, RepliesAndRefusals) {
    std::string big = ServeEmptyAndBig(1);
    HttpsRoute away;
    away.status = 302;
    away.location = "http://127.0.0.1:" + std::to_string(service.Port()) + "/empty";
    service.Set("/to-plain", away);
    HttpsRoute along;
    along.status = 302;
    along.location = service.Url("/big");
    service.Set("/to-big", along);
    MT_SetVariableString("proxy", "");

    http_request_t *r = Get(service.Url("/empty"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error_text, "");
    ASSERT_NE(r->reply, nullptr);
    EXPECT_EQ(r->reply[0], 0);
    EXPECT_EQ(r->expected_length, 0);
    MT_FreeHttpRequest(r);

    // A reply without a length grows its buffer and arrives whole; a
    // redirect within https is followed and names where it ended.
    for (const char *path : {"/big", "/to-big"}) {
        r = Get(service.Url(path));
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->error_text, "");
        EXPECT_EQ(std::string((char *)r->reply, r->received), big);
        EXPECT_EQ(r->expected_length, 60000);
        EXPECT_EQ(std::string(r->final_url), service.Url("/big"));
        MT_FreeHttpRequest(r);
    }

    r = Get(service.Url("/missing"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status_code, 404);
    EXPECT_STREQ(r->error_text, "Server returned HTTP status code 404");
    MT_FreeHttpRequest(r);

    struct Refused {
        std::string url;
        int64_t limit;
    } refused[] = {
        {service.Url("/to-plain"), HTTP_DEFAULT_REPLY_LIMIT},  // redirect to http
        {service.Url("/big"), 1000},                           // larger than the cap
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.url);
        r = Get(c.url, c.limit);
        ASSERT_NE(r, nullptr);
        EXPECT_STRNE(r->error_text, "");
        MT_FreeHttpRequest(r);
    }
    EXPECT_EQ(service.Hits("/empty"), 1);  // the plain-http hop was never taken

    // Other schemes never start a request.
    EXPECT_EQ(MT_HttpRequestEx(("http://" + service.Host() + "/empty").c_str(), 1024, nullptr, nullptr), nullptr);
    EXPECT_EQ(MT_HttpRequestEx("ftp://127.0.0.1/x", 1024, nullptr, nullptr), nullptr);

    // A certificate the system does not trust is refused.
    unsetenv("CORVELLA_HTTP_CA_FILE");
    r = Get(service.Url("/empty"));
    ASSERT_NE(r, nullptr);
    EXPECT_STRNE(r->error_text, "");
    MT_FreeHttpRequest(r);
}

// The request call with a verb and a body, and the synchronous fetch that
// serves a caller on a thread of its own.
TEST_F(UpdateService, RequestsCarryTheirVerbAndBodyAndFetchesReturnTheText) {
    HttpsRoute echo;
    echo.body = "taken";
    service.Set("/echo", echo);
    std::string big = ServeEmptyAndBig(2);
    MT_SetVariableString("proxy", "");

    struct Sent {
        const char *verb;
        int32_t size;
        const char *body;
        std::string method, arrived;
    } sent[] = {
        {"POST", 5, "a=b&c", "POST", "a=b&c"},
        {"PUT", 4, nullptr, "PUT", std::string(4, '\0')},  // no body given: zeros of the size
        {nullptr, 0, nullptr, "GET", ""},
    };
    for (const Sent &c : sent) {
        SCOPED_TRACE(c.method);
        http_request_t *r = MT_HttpRequest(service.Url("/echo").c_str(), c.verb, c.size, c.body);
        ASSERT_NE(r, nullptr);
        MT_HttpWait(r);
        EXPECT_STREQ(r->error_text, "");
        EXPECT_EQ(r->status_code, 200);
        EXPECT_STREQ((const char *)r->reply, "taken");
        EXPECT_EQ(service.LastMethod("/echo"), c.method);
        EXPECT_EQ(service.LastBody("/echo"), c.arrived);
        if (c.size > 0) {
            EXPECT_NE(service.LastHead("/echo").find("Content-Type: application/x-www-form-urlencoded"),
                      std::string::npos);
        }
        MT_FreeHttpRequest(r);
    }
    int hits = service.Hits("/echo");
    EXPECT_EQ(MT_HttpRequest(service.Url("/echo").c_str(), "POST", -1, "x"), nullptr);
    EXPECT_EQ(MT_HttpRequest(("http://" + service.Host() + "/echo").c_str(), "GET", 0, nullptr), nullptr);
    EXPECT_EQ(MT_HttpRequest("ftp://127.0.0.1/echo", "GET", 0, nullptr), nullptr);
    EXPECT_EQ(service.Hits("/echo"), hits) << "a refused request never reaches the service";

    // The fetch: the whole text, zero-terminated, in a block of its own.
    char *text = MT_HttpFetch(service.Url("/big").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(memcmp(text, big.data(), 60000), 0);
    EXPECT_EQ(text[60000], 0);
    Mem_Free(text);
    text = MT_HttpFetch(service.Url("/empty").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    Mem_Free(text);
    // Any failure is null: a status outside 2xx, another scheme, an
    // address too long for the request.
    EXPECT_EQ(MT_HttpFetch(service.Url("/missing").c_str()), nullptr);
    EXPECT_EQ(MT_HttpFetch("ftp://127.0.0.1/big"), nullptr);
    EXPECT_EQ(MT_HttpFetch((service.Url("/") + std::string(HTTP_TEXT_SIZE, 'x')).c_str()), nullptr);
    EXPECT_EQ(MT_HttpFetch(nullptr), nullptr);
}

TEST_F(UpdateService, TheListingIsFetchedAndAFailingOneRetriedLater) {
    static uint32_t now;
    uint32_t (*saved)(void) = dt_clock;
    dt_clock = [] { return now; };
    HttpsRoute failing;
    failing.status = 500;
    service.Set(DT_ENDPOINT_PATH, failing);
    DT_FreeBuildList();
    DT_Init(nullptr);  // only a started program fetches

    auto FrameUntilAnswered = [&] {
        DT_Frame();
        for (int i = 0; i < 4000 && DT_IsFetchPending(); i++) {
            usleep(2000);
            DT_Frame();
        }
    };
    now = 30000;
    uint32_t start = now;
    int hits = 0;
    for (uint32_t interval : {200u, 400u, 800u, 1600u, 3200u, 6400u, 10000u, 10000u}) {
        SCOPED_TRACE(interval);
        FrameUntilAnswered();
        EXPECT_EQ(service.Hits(DT_ENDPOINT_PATH), ++hits);
        now = start + interval;
        DT_Frame();
        EXPECT_FALSE(DT_IsFetchPending());
        now = start + interval + 1;
        start = now;
    }

    HttpsRoute listing;
    listing.body = "<Contents><Key>" + NewerKey(1) + "</Key><Size>10</Size></Contents>";
    service.Set(DT_ENDPOINT_PATH, listing);
    FrameUntilAnswered();
    EXPECT_EQ(dt_build_list.count, 1);
    // A listing with keys is kept: no further fetch however long it waits.
    now += 100000;
    DT_Frame();
    EXPECT_FALSE(DT_IsFetchPending());
    dt_clock = saved;
}

// Under an address-space limit that leaves no room for the fetch's thread,
// the check is not begun and waits for the next start: no later frame
// tries again, even once there would be room, and the program goes on. A
// process of its own, so that the limit and the waiting check reach no
// other test.
TEST_F(UpdateService, ACheckWhoseThreadCannotStartWaitsForTheNextStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static uint32_t now = 30000;
            dt_clock = [] { return now; };
            DT_FreeBuildList();
            DT_Init(nullptr);
            struct rlimit saved;
            if (getrlimit(RLIMIT_AS, &saved) != 0) {
                _exit(2);
            }
            struct rlimit limit = saved;
            limit.rlim_cur = TestEnv_AddressSpace() + (1u << 20);
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(2);
            }
            DT_Frame();
            int pending = DT_IsFetchPending();
            int failure = DT_GetFetchFailure();
            setrlimit(RLIMIT_AS, &saved);
            now += 1000000;
            DT_Frame();
            fprintf(stderr, "pending %i failure %i later %i\n", pending, failure, DT_IsFetchPending());
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "pending 0 failure " + std::to_string(DT_FAILURE_UNREACHABLE) + " later 0");
#endif
}

TEST_F(UpdateService, ASignedBuildIsWrittenOnceUnderItsBuildName) {
    std::string data = Data(300000, 7);
    PublishedBuild b = Build(NewerKey(1, "developer"), data);
    Publish({b});
    char name[256];
    ASSERT_TRUE(DT_BuildFileName(b.key.c_str(), name, sizeof(name)));
    std::string target = folder + "/" + name;
    TestEnv_WriteFile(target, "an older file of that name");

    // Pressed twice: the second start finds the download running and
    // starts nothing.
    EXPECT_EQ(DT_StartDownloadBuild(b.key.c_str()), 1);
    EXPECT_EQ(DT_StartDownloadBuild(b.key.c_str()), 0);
    ASSERT_EQ(WaitForDownload(), DT_DOWNLOAD_DONE);
    EXPECT_EQ(dt_download.progress, 1023);
    EXPECT_EQ(DT_StartDownloadBuild(b.key.c_str()), 0);
    EXPECT_EQ(service.Hits(DT_ENDPOINT_PATH + b.key), 1);

    EXPECT_EQ(TestEnv_ReadFile(target), data);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{name});
}

TEST_F(UpdateService, BuildsThatFailAreRefusedAndLeaveNoFile) {
    const std::string data = Data(100000, 3);
    struct Case {
        const char *what;
        void (*spoil)(PublishedBuild &b);
    } cases[] = {
        {"signed by another key", [](PublishedBuild &b) {
             unsigned char other_public[32], other_secret[64], signature[64];
             crypto_sign_keypair(other_public, other_secret);
             crypto_sign_detached(signature, nullptr, (const unsigned char *)"x", 1, other_secret);
             b.signature.assign((const char *)signature, 64);
         }},
        {"one byte changed", [](PublishedBuild &b) {
             b.packed = Gzip(Data(100000, 4));
             b.listed_size = (int64_t)b.packed.size();
         }},
        {"no signature", [](PublishedBuild &b) { b.signature = std::string(63, 'x'); }},
        {"listing says less", [](PublishedBuild &b) { b.listed_size -= 10; }},
        {"listing says more", [](PublishedBuild &b) { b.listed_size += 10; }},
        {"no size listed", [](PublishedBuild &b) { b.listed_size = -1; }},
        {"huge size listed", [](PublishedBuild &b) { b.listed_size = 5000000000LL; }},
        {"truncated stream", [](PublishedBuild &b) {
             b.packed.resize(b.packed.size() - 20);
             b.listed_size = (int64_t)b.packed.size();
         }},
        {"not gzip", [](PublishedBuild &b) {
             b.packed = b.packed.substr(10);
             b.listed_size = (int64_t)b.packed.size();
         }},
        {"data after the stream", [](PublishedBuild &b) {
             b.packed += "trailing";
             b.listed_size = (int64_t)b.packed.size();
         }},
        {"tiny reply", [](PublishedBuild &b) {
             b.packed = "1234567";
             b.listed_size = 7;
         }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PublishedBuild b = Build(NewerKey(++index), data);
        c.spoil(b);
        Publish({b});
        if (b.listed_size < 0) {
            DT_SetBuildList(("<Key>" + b.key + "</Key>").c_str());
        }
        dt_download.state = DT_DOWNLOAD_ERROR;  // a new start after an error is allowed
        EXPECT_EQ(DT_StartDownloadBuild(b.key.c_str()), 1);
        EXPECT_EQ(WaitForDownload(), DT_DOWNLOAD_ERROR);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{});
    }
}

TEST_F(UpdateService, ARedirectToPlainHttpIsNeverFollowed) {
    PublishedBuild b = Build(NewerKey(1), Data(5000, 9));
    Publish({b});
    for (const std::string &path : {std::string(DT_ENDPOINT_PATH), DT_ENDPOINT_PATH + b.key}) {
        SCOPED_TRACE(path);
        HttpsRoute away;
        away.status = 301;
        away.location = "http://" + service.Host() + path;
        service.Set(path, away);
        dt_download.state = DT_DOWNLOAD_IDLE;
        EXPECT_EQ(DT_StartDownloadBuild(b.key.c_str()), 1);
        EXPECT_EQ(WaitForDownload(), DT_DOWNLOAD_ERROR);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{});
        Publish({b});
    }
}

TEST_F(UpdateService, KeysThatAreNotAllowedOrNotHeldNeverStartAThread) {
    Publish({});
    for (std::string key : {NewerKey(1), std::string("corvella.0.1.2.linux64.exe.gz/../x"), std::string("")}) {
        dt_download.state = DT_DOWNLOAD_IDLE;
        EXPECT_EQ(DT_StartDownloadBuild(key.c_str()), 1);
        EXPECT_EQ(dt_download.state, DT_DOWNLOAD_ERROR);
    }
    EXPECT_EQ(FolderNames(), std::vector<std::string>{});
}

// The fetch task's work on its own: the listing's bytes come back as a heap
// copy; a refused request gives nothing. It takes the address as a heap
// copy it frees itself.
TEST_F(UpdateService, TheFetchWorkHandsBackTheListingOrNothing) {
    auto Url = [] {
        char url[DT_URL_SIZE];
        EXPECT_TRUE(DT_GetEndpoint(url, sizeof(url)));
        char *copy = (char *)Mem_Alloc((int64_t)strlen(url) + 1);
        memcpy(copy, url, strlen(url) + 1);
        return copy;
    };
    HttpsRoute listing;
    listing.body = "<Contents><Key>" + NewerKey(1) + "</Key><Size>10</Size></Contents>";
    service.Set(DT_ENDPOINT_PATH, listing);
    char *text = (char *)DT_FetchBuildListWork(Url());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), listing.body);
    Mem_Free(text);

    HttpsRoute failing;
    failing.status = 500;
    service.Set(DT_ENDPOINT_PATH, failing);
    EXPECT_EQ(DT_FetchBuildListWork(Url()), 0);
}

}  // namespace
