// A listing server that trickles its reply just fast enough to pass any
// low-speed limit: the fetch is given up within its total time-out and
// tried again later, never left open for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include "corvella/app/com_update.h"
#include "tests/update/update_fixture.h"
#include "win/win_mt_http.h"

namespace {

class SlowUpdateService : public UpdateBench {
  protected:
    void SetUp() override {
        UpdateBench::SetUp();
        http_reply_timeout_ms = 1000;
    }
    void TearDown() override {
        UpdateBench::TearDown();
        http_reply_timeout_ms = HTTP_REPLY_TIMEOUT_MS;
    }
};

TEST_F(SlowUpdateService, ATricklingListingIsGivenUpAndFetchedAgainLater) {
    static uint32_t now;
    uint32_t (*saved)(void) = dt_clock;
    dt_clock = [] { return now; };
    now = 30000;
    HttpsRoute slow;
    slow.body = "<Contents><Key>";
    slow.announced = DT_MAX_LIST_SIZE - 1;
    slow.trickle_ms = 20;  // 50 bytes a second, far above one
    service.Set(DT_ENDPOINT_PATH, slow);
    DT_FreeBuildList();
    DT_Init(nullptr);
    DT_Frame();
    ASSERT_TRUE(DT_IsFetchPending());
    // A generous bound for a loaded machine; the time-out is far shorter.
    for (int i = 0; i < 10000 && DT_IsFetchPending(); i++) {
        usleep(2000);
        DT_Frame();
    }
    if (DT_IsFetchPending()) {
        ADD_FAILURE() << "the trickling fetch is still open";
        service.Stop();  // the only way it ends: the server goes
        dt_clock = saved;
        return;
    }
    EXPECT_EQ(dt_build_list.count, 0);
    EXPECT_EQ(service.Hits(DT_ENDPOINT_PATH), 1);

    // The failed fetch counts as one: the next try comes after the retry
    // interval and takes a listing that arrives in time.
    HttpsRoute listing;
    listing.body = "<Contents><Key>" + NewerKey(1) + "</Key><Size>10</Size></Contents>";
    service.Set(DT_ENDPOINT_PATH, listing);
    now += 100000;
    DT_Frame();
    for (int i = 0; i < 10000 && DT_IsFetchPending(); i++) {
        usleep(2000);
        DT_Frame();
    }
    EXPECT_EQ(service.Hits(DT_ENDPOINT_PATH), 2);
    EXPECT_EQ(dt_build_list.count, 1);
    dt_clock = saved;
}

}  // namespace
