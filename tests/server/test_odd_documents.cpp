// Documents from outside that are not what they claim: a FIFO or a folder
// under a document's name, a header slot at the end of its generations.
// Each is refused with an error the person sees; nothing waits for ever and
// no commit is acknowledged that a reopen would not find.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "server/storage/se_zone.h"
#include "server/storage/x9_daemon.h"
#include "tests/common/test_env.h"
#include "tests/server/zone_fixture.h"
#include "utilities/hash.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

namespace {

std::u16string W(const std::string &s) {
    char16_t buffer[1024];
    EXPECT_GE(Str_Utf8ToWide(buffer, s.c_str(), 1024), 0);
    return buffer;
}

// The engine choice for `path`, given a bounded time to answer: a FIFO that
// held it in open() is released by opening its other end, so a failing run
// reports instead of hanging.
int OpenEngineWithin(const std::string &path, const se_engine_t **engine) {
    std::u16string wide = W(path);
    std::future<int> answer = std::async(std::launch::async, [&] { return X9_OpenEngine(wide.c_str(), engine); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "opening " << path << " waited for a writer";
        int result = answer.get();
        if (fd >= 0) {
            close(fd);
        }
        return result;
    }
    return answer.get();
}

// The storage reads a document file's mark once and names what it holds by
// its code, which the start tells the person by: nothing, a mark cut short,
// another kind of file, a newer format.
TEST(OddDocuments, AFileRefusedForWhatItHoldsIsNamedByItsCode) {
    std::string home = TestEnv_Home();
    struct Case {
        const char *name;
        std::string bytes;
        int error;
    } cases[] = {
        {"empty.cvl", "", ERR_FILE_IS_EMPTY},
        {"twelve.cvl", "Cvl zone for", ERR_FILE_IS_CORRUPT},
        {"seventeen.cvl", "Cvl zone format 1", ERR_FILE_IS_CORRUPT},
        {"photo.cvl", "\x89PNG\r\n\x1a\n" + std::string(200, 'x'), ERR_UNKNOWN_FILE_FORMAT},
        {"short.cvl", "Cvl", ERR_FILE_IS_CORRUPT},
        {"newer.cvl", std::string("Cvl zone format 2\0", 18) + std::string(200, '\0'), ERR_DOWNLOAD_LATEST_VERSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home + "/" + c.name;
        TestEnv_WriteFile(path, c.bytes);
        const se_engine_t *engine = nullptr;
        EXPECT_EQ(OpenEngineWithin(path, &engine), c.error);
        EXPECT_EQ(engine, nullptr);
        EXPECT_TRUE(X9_RefusedForContent(c.error));
        unlink(path.c_str());
    }
    EXPECT_FALSE(X9_RefusedForContent(ERR_COULD_NOT_READ_FROM_FILE));
}

TEST(OddDocuments, OnlyARegularFileUnderADocumentNameIsOpened) {
    std::string home = TestEnv_Home();
    std::string fifo = home + "/pipe.cvl", folder = home + "/folder.cvl", good = home + "/good.cvl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(good, SE_OPEN_CREATE, &zone), 0);
    Zone.close(zone, 0);
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {fifo, ERR_COULD_NOT_READ_FROM_FILE},
        {folder, ERR_COULD_NOT_READ_FROM_FILE},
        {good, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const se_engine_t *engine = nullptr;
        EXPECT_EQ(OpenEngineWithin(c.path, &engine), c.error);
        EXPECT_EQ(engine != nullptr, c.error == 0);
    }
}

// ---- generations ---------------------------------------------------------

void PutI64(std::string &bytes, size_t at, int64_t v) {
    for (int i = 0; i < 8; i++) {
        bytes[at + i] = (char)((uint64_t)v >> (8 * i));
    }
}

int64_t GetI64(const std::string &bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = (v << 8) | (unsigned char)bytes[at + i];
    }
    return (int64_t)v;
}

// Gives the newer header slot `generation` and the other one less, with
// valid digests, keeping the tables they name.
void SetGenerations(std::string &file, int64_t generation) {
    size_t slot0 = SE_ZONE_SLOT_OFFSET, slot1 = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE;
    int newer = GetI64(file, slot1) > GetI64(file, slot0) ? 1 : 0;
    for (int slot = 0; slot < 2; slot++) {
        size_t at = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)slot;
        PutI64(file, at, slot == newer ? generation : generation - 1);
        uint8_t digest[20];
        SHA1_Hash(digest, file.data() + at, 20);
        file.replace(at + 20, 20, std::string((const char *)digest, 20));
    }
}

TEST(OddDocuments, NoCommitIsAcknowledgedThatAReopenDoesNotFind) {
    std::string folder = ZoneTest_Folder("generations");
    std::string path = folder + "/g.cvl";
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    ZoneTest_Apply(zone, {{0, ZoneTest_Blob(1, 400)}});
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    const std::string committed = ZoneTest_ReadFile(path);
    // A generation past the bound is damage: such a file opens kept as it
    // is (its whole table, the work going elsewhere), and no commit the
    // next open could miss ever goes into it.
    struct Case {
        const char *name;
        int64_t generation;
        int damaged;
    } cases[] = {
        {"an ordinary generation", 41, 0},
        {"the last generation", INT64_MAX, 1},
        {"one before the last", INT64_MAX - 1, 1},
        {"far beyond any real count", (int64_t)1 << 62, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = committed;
        SetGenerations(file, c.generation);
        ZoneTest_WriteFile(path, file);
        zone = nullptr;
        se_open_result_t result = {};
        ASSERT_EQ(ZoneTest_Open(path, 0, &zone, &result), 0);
        if (c.damaged) {
            EXPECT_EQ(result.damaged, 1);
            ZoneTest_Apply(zone, {{0, ZoneTest_Blob(9, 300)}});
            EXPECT_NE(Zone.commit(zone, 0, 0), 0) << "a commit went into a damaged file";
            Zone.close(zone, 0);
            EXPECT_EQ(ZoneTest_ReadFile(path), file) << "a damaged file is left as it was";
            continue;
        }
        // Every acknowledged commit is what the next open finds.
        for (int round = 2; round < 5; round++) {
            zone_state_t state = {{0, ZoneTest_Blob((uint64_t)round, 400 + round)}};
            ZoneTest_Apply(zone, state);
            ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
            Zone.close(zone, 0);
            zone_state_t found;
            ASSERT_EQ(ZoneTest_OpenState(path, &found), 0);
            EXPECT_EQ(found, state);
            ASSERT_EQ(ZoneTest_Open(path, 0, &zone), 0);
        }
        Zone.close(zone, 0);
    }
}

// ---- contents changed on the disk ------------------------------------------

TEST(OddDocuments, BytesChangedOnTheDiskAreRefusedWhereTheyAreRead) {
    std::string folder = ZoneTest_Folder("flipped");
    std::string path = folder + "/f.cvl";
    const std::string damaged = ZoneTest_Blob(1, 400), sound = ZoneTest_Blob(2, 400);
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    ZoneTest_Apply(zone, {{0, damaged}, {1, sound}});
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    const std::string committed = ZoneTest_ReadFile(path);
    size_t at = committed.find(damaged);
    ASSERT_NE(at, std::string::npos);
    for (size_t byte : {(size_t)0, damaged.size() / 2, damaged.size() - 1}) {
        for (int bit : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
            std::string file = committed;
            file[at + byte] ^= (char)(1 << bit);
            ZoneTest_WriteFile(path, file);
            ASSERT_EQ(ZoneTest_Open(path, 0, &zone), 0);
            int32_t size = -1;
            void *bytes = nullptr;
            EXPECT_EQ(Zone.read(zone, 0, &size, &bytes), ERR_FILE_IS_CORRUPT);
            EXPECT_EQ(bytes, nullptr);
            ASSERT_EQ(Zone.read(zone, 1, &size, &bytes), 0);
            EXPECT_EQ(std::string((const char *)bytes, (size_t)size), sound);
            Zone.free(zone, bytes);
            Zone.close(zone, 0);
        }
    }
}

}  // namespace
