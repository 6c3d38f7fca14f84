#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "server/storage/se_mem.h"
#include "server/storage/x9_assert.h"
#include "server/storage/x9_compress.h"
#include "server/storage/x9_conn_loop.h"
#include "server/storage/x9_daemon.h"
#include "server/storage/x9_daemon_local.h"
#include "tests/common/test_env.h"
#include "tests/server/zone_fixture.h"
#include "tests/server/persist_fixture.h"
#include "utilities/hash.h"
#include "utilities/print.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

// Packets are built here byte by byte, independently of the program's writers.
struct packet_t {
    bytes_t b;
    packet_t &Byte(int v) {
        b.push_back((uint8_t)v);
        return *this;
    }
    packet_t &Long(int32_t v) {
        for (int i = 0; i < 4; i++) {
            b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
        }
        return *this;
    }
    packet_t &Wide(const std::u16string &s) {
        for (char16_t c : s) {
            b.push_back((uint8_t)(c & 0xFF));
            b.push_back((uint8_t)(c >> 8));
        }
        b.push_back(0);
        b.push_back(0);
        return *this;
    }
    packet_t &Text(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    packet_t &Data(const bytes_t &d) {
        b.insert(b.end(), d.begin(), d.end());
        return *this;
    }
    packet_t &End() { return Byte(0xFF); }
};

packet_t Start(const std::u16string &path) {
    packet_t p;
    p.Byte(X9_MSG_PROTOCOL).Long(1).Byte(X9_MSG_OPEN).Wide(path).Byte(1).Byte(0).Byte(0).End();
    return p;
}

bytes_t Stored1(const std::string &text) {
    bytes_t s;
    s.push_back(1);
    int32_t n = (int32_t)text.size();
    for (int i = 0; i < 4; i++) {
        s.push_back((uint8_t)(n >> (8 * i)));
    }
    s.insert(s.end(), text.begin(), text.end());
    return s;
}

struct DaemonTest : ::testing::Test {
    void SetUp() override {
        home = TestEnv_Home();
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    }
    void TearDown() override {
        if (conn) {
            X9_Close(conn, X9_CLOSE_KEEP);
        }
        ZoneTest_RemoveFaults();
    }
    void Send(const packet_t &p) { X9_Send(conn, (int32_t)p.b.size(), p.b.data()); }
    // The next reply packet; empty when none came within a generous wait.
    bytes_t Next() {
        for (int i = 0; i < 10000; i++) {
            int32_t length = 0;
            void *data = X9_Receive(conn, &length);
            if (data) {
                bytes_t out((uint8_t *)data, (uint8_t *)data + length);
                X9_FreeMessage(conn, data);
                return out;
            }
            usleep(500);
        }
        return bytes_t();
    }
    void Begin() {
        Send(Start(u":memory:"));
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(1).Long(0).End().b);
    }
    bytes_t Stopped(const std::string &text) {
        packet_t p;
        if (!text.empty()) {
            p.Byte(X9_REPLY_ERROR).Text(text);
        }
        return p.Byte(X9_REPLY_DISCONNECT).End().b;
    }
    std::string home;
    x9_conn_t *conn = nullptr;
};

TEST_F(DaemonTest, ProtocolThenOpenComeFirst) {
    Send(packet_t().Byte(X9_MSG_OPEN).Wide(u":memory:").Byte(1).Byte(0).Byte(0).End());
    EXPECT_EQ(Next(), Stopped("X9: Expected token 2 but got 3\n"));
    // The daemon's thread ends just after its last reply: from then on
    // nothing more is queued.
    int32_t queued = 1;
    for (int i = 0; i < 20000 && queued; i++) {
        queued = X9_Send(conn, 1, "\xFF");
        usleep(queued ? 500 : 0);
    }
    EXPECT_EQ(queued, 0);
}

TEST_F(DaemonTest, ReadBeforeOpenIsRefusedAfterTheProtocolReply) {
    Send(packet_t().Byte(X9_MSG_PROTOCOL).Long(1).Byte(X9_MSG_READ).Long(0).Long(0).End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_PROTOCOL)
                          .Long(1)
                          .Byte(X9_REPLY_ERROR)
                          .Text("X9: Expected token 3 but got 10\n")
                          .Byte(X9_REPLY_DISCONNECT)
                          .End()
                          .b);
}

TEST_F(DaemonTest, ReadsTravelOnePerPacketWithTheRepliesBeforeThem) {
    Begin();
    Send(packet_t().End());  // no reply at all
    bytes_t blob = Stored1("hello");
    Send(packet_t()
             .Byte(X9_MSG_WRITE)
             .Long(4)
             .Long(1)
             .Long(5)
             .Data(bytes_t{'h', 'e', 'l', 'l', 'o'})
             .Byte(X9_MSG_ECHO)
             .Long(77)
             .Byte(X9_MSG_READ)
             .Long(4)
             .Long(9)
             .Byte(X9_MSG_READ_RAW)
             .Long(4)
             .Long(10)
             .Byte(X9_MSG_ECHO)
             .Long(78)
             .End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_WRITE)
                          .Long(4)
                          .Long(5)
                          .Byte(X9_REPLY_ECHO)
                          .Long(77)
                          .Byte(X9_REPLY_READ)
                          .Long(4)
                          .Long(9)
                          .Long(5)
                          .Data(bytes_t{'h', 'e', 'l', 'l', 'o'})
                          .End()
                          .b);
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ_RAW).Long(4).Long(10).Long((int32_t)blob.size()).Data(blob).End().b);
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_ECHO).Long(78).End().b);
}

TEST_F(DaemonTest, FailureMidPacketRunsWhatCameBeforeOnly) {
    Begin();
    Send(packet_t().Byte(X9_MSG_ECHO).Long(1).Byte(X9_MSG_FAIL).Byte(X9_MSG_ECHO).Long(2).End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_ECHO)
                          .Long(1)
                          .Byte(X9_REPLY_ERROR)
                          .Text("X9: User generated SE failure\n")
                          .Byte(X9_REPLY_DISCONNECT)
                          .End()
                          .b);
}

TEST_F(DaemonTest, MalformedPackets) {
    struct Case {
        packet_t request;
        bytes_t reply_tail;
    } cases[] = {
        {packet_t().Byte(X9_MSG_ECHO).Long(5), packet_t()
                                                   .Byte(X9_REPLY_ECHO)
                                                   .Long(5)
                                                   .Byte(X9_REPLY_ERROR)
                                                   .Text("X9: missing dac_EOF message (last: 0xD)\n")
                                                   .Byte(X9_REPLY_DISCONNECT)
                                                   .End()
                                                   .b},
        {packet_t().Byte(0x33).End(), Stopped("X9: Unknown message type 0x33\n")},
        {packet_t().Byte(X9_MSG_CLOSE).End(), Stopped("")},
        {packet_t().Byte(X9_MSG_WRITE).Long(1).Long(1).Long(-4).End(), Stopped("")},
        {packet_t().Byte(X9_MSG_WRITE).Long(1).Long(1).Long(50).Data(bytes_t(10, 1)).End(), Stopped("")},
        {packet_t().Byte(X9_MSG_WRITE).Long(1).Long(7).Long(1).Byte(0).End(), Stopped("")},
        {packet_t().Byte(X9_MSG_WRITE_RAW).Long(1).Long(-1).End(), Stopped("")},
        // A blob the engine asks for and the file lacks is damage to it.
        {packet_t().Byte(X9_MSG_READ).Long(3).Long(0).End(), packet_t().Byte(X9_REPLY_READ_DAMAGED).Long(3).Long(0).End().b},
    };
    for (Case &c : cases) {
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Begin();
        Send(c.request);
        EXPECT_EQ(Next(), c.reply_tail);
    }
}

// A stored blob that does not decode never reaches the engine as data: the
// engine hears that it is damaged, as of bytes the disk changed, and the
// storage goes on with the others.
TEST_F(DaemonTest, AStoredBlobThatDoesNotDecodeIsNamedDamaged) {
    bytes_t lz4_garbage = {2, 100, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    bytes_t bad_type = {9, 1, 0, 0, 0, 'x'};
    bytes_t negative = {1, 0xFF, 0xFF, 0xFF, 0xFF};
    bytes_t short_payload = {1, 10, 0, 0, 0, 'a', 'b'};
    for (const bytes_t &stored : {lz4_garbage, bad_type, negative, short_payload}) {
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Begin();
        Send(packet_t()
                 .Byte(X9_MSG_WRITE_RAW)
                 .Long(2)
                 .Long((int32_t)stored.size())
                 .Data(stored)
                 .Byte(X9_MSG_READ)
                 .Long(2)
                 .Long(7)
                 .Byte(X9_MSG_ECHO)
                 .Long(9)
                 .End());
        EXPECT_EQ(Next(), packet_t()
                              .Byte(X9_REPLY_WRITE_RAW)
                              .Long(2)
                              .Long((int32_t)stored.size())
                              .Byte(X9_REPLY_READ_DAMAGED)
                              .Long(2)
                              .Long(7)
                              .End()
                              .b);
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_ECHO).Long(9).End().b);
    }
}

TEST_F(DaemonTest, CommitChecksTheHeadNamesEveryBlob) {
    Begin();
    std::string head = std::string("head version 12 {\n  T 0 1 H\n  T 1 1 P\n}\n") + '\0';
    Send(packet_t()
             .Byte(X9_MSG_WRITE)
             .Long(0)
             .Long(5)
             .Long((int32_t)head.size())
             .Data(bytes_t(head.begin(), head.end()))
             .Byte(X9_MSG_WRITE)
             .Long(1)
             .Long(6)
             .Long(3)
             .Data(bytes_t{0, 0, 7})
             .Byte(X9_MSG_COMMIT)
             .Long(0)
             .Long(4)
             .End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_WRITE)
                          .Long(0)
                          .Long((int32_t)head.size())
                          .Byte(X9_REPLY_WRITE)
                          .Long(1)
                          .Long(3)
                          .Byte(X9_REPLY_COMMIT)
                          .End()
                          .b);
    // Blob 7 is stored but the head does not name it.
    Send(packet_t().Byte(X9_MSG_WRITE).Long(7).Long(1).Long(1).Byte('z').Byte(X9_MSG_COMMIT).Long(0).Long(0).End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_WRITE)
                          .Long(7)
                          .Long(1)
                          .Byte(X9_REPLY_ERROR)
                          .Text("X9: Assert Corvella File failed\n")
                          .Byte(X9_REPLY_DISCONNECT)
                          .End()
                          .b);
}

// The commit checks the head the engine last sent; once blob 0 changed any
// other way, it checks the head as stored.
TEST_F(DaemonTest, CommitChecksTheStoredHeadAfterARawWriteOrADelete) {
    for (int raw = 0; raw < 2; raw++) {
        if (raw) {
            X9_Close(conn, X9_CLOSE_KEEP);
            ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        }
        Begin();
        std::string head = std::string("head version 12 {\n\tT 0 1 H\n\tT 1 1 L 1 0 0 1 1\n}\n") + '\0';
        Send(packet_t()
                 .Byte(X9_MSG_WRITE)
                 .Long(0)
                 .Long(5)
                 .Long((int32_t)head.size())
                 .Data(bytes_t(head.begin(), head.end()))
                 .Byte(X9_MSG_WRITE)
                 .Long(1)
                 .Long(1)
                 .Long(1)
                 .Byte('z')
                 .Byte(X9_MSG_COMMIT)
                 .Long(0)
                 .Long(0)
                 .End());
        EXPECT_EQ(Next(), packet_t()
                              .Byte(X9_REPLY_WRITE)
                              .Long(0)
                              .Long((int32_t)head.size())
                              .Byte(X9_REPLY_WRITE)
                              .Long(1)
                              .Long(1)
                              .Byte(X9_REPLY_COMMIT)
                              .End()
                              .b);
        packet_t change, answer;
        if (raw) {
            // The stored head no longer names blob 1.
            std::string only = std::string("head version 12 {\n\tT 0 1 H\n}\n") + '\0';
            bytes_t stored = Stored1(only);
            change.Byte(X9_MSG_WRITE_RAW).Long(0).Long((int32_t)stored.size()).Data(stored);
            answer.Byte(X9_REPLY_WRITE_RAW).Long(0).Long((int32_t)stored.size());
        } else {
            change.Byte(X9_MSG_DELETE).Long(0);
            answer.Byte(X9_REPLY_DELETE).Long(0);
        }
        Send(change.Byte(X9_MSG_COMMIT).Long(0).Long(0).End());
        EXPECT_EQ(Next(), answer.Byte(X9_REPLY_ERROR)
                              .Text("X9: Assert Corvella File failed\n")
                              .Byte(X9_REPLY_DISCONNECT)
                              .End()
                              .b)
            << "raw " << raw;
    }
}

TEST_F(DaemonTest, FsckComparesDigestsOfDecodedBlobs) {
    Begin();
    bytes_t two = {'t', 'w', 'o', 0, 0, 0, 0, 0};
    uint64_t low, high;
    MD5_Hash(&low, &high, two.data(), (int64_t)two.size());
    bytes_t md5(16), wrong(16, 0x11);
    memcpy(md5.data(), &low, 8);
    memcpy(md5.data() + 8, &high, 8);
    packet_t setup;
    setup.Byte(X9_MSG_WRITE).Long(0).Long(1).Long(1).Byte('h');
    setup.Byte(X9_MSG_WRITE).Long(2).Long(6).Long((int32_t)two.size()).Data(two).End();
    Send(setup);
    Next();
    Send(packet_t().Byte(X9_MSG_FSCK).Long(3).Data(bytes_t(16, 0xFF)).Data(bytes_t(16, 0)).Data(md5).End());
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_FSCK).End().b);
    Send(packet_t().Byte(X9_MSG_FSCK).Long(3).Data(bytes_t(16, 0xFF)).Data(bytes_t(16, 0xFF)).End());
    EXPECT_EQ(Next(), Stopped("FSCK: Blob 1 should be in use but it's not\n"));
    X9_Close(conn, X9_CLOSE_KEEP);
    ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    Begin();
    Send(setup);
    Next();
    Send(packet_t().Byte(X9_MSG_FSCK).Long(3).Data(bytes_t(16, 0)).End());
    EXPECT_EQ(Next(), Stopped("FSCK: Blob 0 should be empty but it's not\n"));
    X9_Close(conn, X9_CLOSE_KEEP);
    ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    Begin();
    Send(setup);
    Next();
    Send(packet_t().Byte(X9_MSG_FSCK).Long(3).Data(bytes_t(16, 0xFF)).Data(bytes_t(16, 0)).Data(wrong).End());
    EXPECT_EQ(Next(), Stopped("FSCK: Blob 2 SHA1 don't match\n"));
}

// A blob whose digest the client does not know (sixteen 0xFF bytes) is read
// and decoded too: a check that passed over it would call a file sound that
// cannot be opened again.
TEST_F(DaemonTest, FsckReadsEveryStoredBlob) {
    struct Case {
        const char *name;
        bytes_t stored;
        bytes_t reply;
    } cases[] = {
        {"plain bytes", {1, 3, 0, 0, 0, 'a', 'b', 'c'}, packet_t().Byte(X9_REPLY_FSCK).End().b},
        {"a damaged compressed stream", {2, 100, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF},
         Stopped("FSCK: Blob 1 SHA1 don't match\n")},
        {"bytes cut short", {1, 10, 0, 0, 0, 'a', 'b'}, Stopped("FSCK: Blob 1 SHA1 don't match\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Begin();
        Send(packet_t().Byte(X9_MSG_WRITE_RAW).Long(1).Long((int32_t)c.stored.size()).Data(c.stored).End());
        Next();
        Send(packet_t().Byte(X9_MSG_FSCK).Long(2).Data(bytes_t(16, 0)).Data(bytes_t(16, 0xFF)).End());
        EXPECT_EQ(Next(), c.reply);
    }
}

TEST_F(DaemonTest, OpenChoosesTheEngineByPathAndMagic) {
    std::string zone2 = home + "/old.cvl";
    TestEnv_WriteFile(zone2, std::string("Cvl zone format 2\0\0\0", 20) + std::string(120, '\0'));
    std::string other = home + "/text.cvl";
    TestEnv_WriteFile(other, "just some text, not a document");
    char16_t zone2w[512], otherw[512];
    Str_Utf8ToWide(zone2w, zone2.c_str(), 512);
    Str_Utf8ToWide(otherw, other.c_str(), 512);
    // A file there refused for what it holds is named by its code first.
    struct Case {
        std::u16string path;
        int32_t refused;  // 0: no file, nothing it holds is refused
        bytes_t reply;
    } cases[] = {
        {u"/nowhere/picture.png", 0, Stopped("Couldn't open file \"picture.png\" (Unknown file format)\n")},
        {zone2w, ERR_DOWNLOAD_LATEST_VERSION,
         Stopped("Couldn't open file \"old.cvl\" (Download latest version of Corvella to open this file)\n")},
        {otherw, ERR_UNKNOWN_FILE_FORMAT, Stopped("Couldn't open file \"text.cvl\" (Unknown file format)\n")},
        {u"", 0, Stopped("Couldn't open file \"\" (Unknown file format)\n")},
    };
    for (Case &c : cases) {
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Send(Start(c.path));
        packet_t want = packet_t().Byte(X9_REPLY_PROTOCOL).Long(1);
        if (c.refused != 0) {
            want.Byte(X9_REPLY_OPEN_REFUSED).Long(c.refused);
        }
        want.Data(c.reply);
        EXPECT_EQ(Next(), want.b);
    }
    X9_Close(conn, X9_CLOSE_KEEP);
    ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    Send(Start(u":MEMORY:"));
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(1).Long(0).End().b);
}

TEST_F(DaemonTest, CopyAndRenameFailuresLeaveTheConnectionRunning) {
    Begin();
    Send(packet_t().Byte(X9_MSG_CLONE).Wide(u"/tmp/x.cvl").Byte(X9_MSG_RENAME).Wide(u"/tmp/y.cvl").Byte(X9_MSG_STAT).End());
    // The person reads where, why and what to do; the log keeps the rest.
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_WORDS)
                          .Text("Corvella could not save a copy as \"x.cvl\" in \"/tmp\": something went wrong that "
                                "Corvella did not expect. Your work is kept as it was. Choose another folder.")
                          .Byte(X9_REPLY_CLONE)
                          .Byte(0)
                          .Wide(u"")
                          .Byte(X9_REPLY_WORDS)
                          .Text("Corvella could not save the document as \"y.cvl\" in \"/tmp\": something went "
                                "wrong that Corvella did not expect. Your work is kept as it was. Choose another "
                                "folder with File > Save as.")
                          .Byte(X9_REPLY_RENAME)
                          .Byte(0)
                          .Wide(u"")
                          .Byte(X9_REPLY_STAT)
                          .Long(0)
                          .Long(0)
                          .End()
                          .b);
}

TEST_F(DaemonTest, ReceiveCopyKeepsTheCapacityAndCloseWakesTheDaemon) {
    Begin();
    Send(packet_t().Byte(X9_MSG_ECHO).Long(0x01020304).End());
    uint8_t small[3] = {0, 0, 0};
    int32_t n = 0;
    for (int i = 0; i < 10000 && n == 0; i++) {
        n = X9_ReceiveCopy(conn, 3, small);
        if (!n) {
            usleep(500);
        }
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(small[0], X9_REPLY_ECHO);
    EXPECT_EQ(small[1], 4);
    int32_t untouched = 1234;
    EXPECT_EQ(X9_Receive(conn, &untouched), nullptr);
    EXPECT_EQ(untouched, 1234);
    X9_Close(conn, X9_CLOSE_DELETE);  // returns only after the thread finished
    conn = nullptr;
}

TEST(MemoryStore, SlotsGrowToPowersOfTwoAndStatRoundsDown) {
    void *h;
    se_open_result_t r;
    ASSERT_EQ(Memory.open(&h, u":memory:", 0, &r), 0);
    EXPECT_EQ(r.is_new, 1);
    ASSERT_EQ(Memory.write(h, 5, 1500, std::string(1500, 'a').data()), 0);
    EXPECT_EQ(((se_mem_t *)h)->count, 8);
    int32_t size;
    void *bytes;
    ASSERT_EQ(Memory.read(h, 5, &size, &bytes), 0);
    EXPECT_EQ(size, 1500);
    EXPECT_EQ(((char *)bytes)[1499], 'a');
    EXPECT_EQ(Memory.read(h, 3, &size, &bytes), ERR_COULD_NOT_FIND_BLOB);
    ASSERT_EQ(Memory.write(h, 1, 600, nullptr), 0);
    int32_t total, free_size;
    Memory.stat(h, &total, &free_size);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(free_size, 0);
    EXPECT_EQ(Memory.remove(h, 100), 0);
    EXPECT_EQ(Memory.in_use(h, 5), 1);
    EXPECT_EQ(Memory.remove(h, 5), 0);
    EXPECT_EQ(Memory.in_use(h, 5), 0);
    EXPECT_EQ(Memory.copy(h, u"x"), SE_ERR_UNSUPPORTED);
    Memory.close(h, 0);
}

}  // namespace

namespace {

long FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The daemon on a real document file: created new, written, committed,
// closed, opened again; deleted when the engine closes with type 2.
TEST_F(DaemonTest, DocumentFileLivesThroughCommitAndReopen) {
    std::string path = home + "/doc.cvl";
    Send(Start(Wide(path)));
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(1).Long(0).End().b);
    EXPECT_EQ(FileSize(path), 140);
    std::string head = std::string("head version 12 {\n T 0 1 H\n T 3 1 P\n}\n") + '\0';
    Send(packet_t()
             .Byte(X9_MSG_WRITE)
             .Long(0)
             .Long(5)
             .Long((int32_t)head.size())
             .Data(bytes_t(head.begin(), head.end()))
             .Byte(X9_MSG_WRITE)
             .Long(3)
             .Long(6)
             .Long(4)
             .Data(bytes_t{1, 2, 3, 4})
             .Byte(X9_MSG_COMMIT)
             .Long(0)
             .Long(8)
             .End());
    bytes_t committed = Next();
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(committed[committed.size() - 2], X9_REPLY_COMMIT);
    X9_Close(conn, X9_CLOSE_KEEP);
    ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    Send(Start(Wide(path)));
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(0).Long(0).End().b);
    Send(packet_t().Byte(X9_MSG_READ).Long(3).Long(1).End());
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ).Long(3).Long(1).Long(4).Data(bytes_t{1, 2, 3, 4}).End().b);
    X9_Close(conn, X9_CLOSE_DELETE);
    conn = nullptr;
    EXPECT_EQ(FileSize(path), -1);
}

// Another program writes into the open document in place (a copy over
// it, a program that saves where it read, a sync in the middle): the storage
// notices at the next message that would change the file or at the next
// echo, tells the engine and writes, cuts and copies nothing more into or
// out of it; a write or commit waits for the engine's move of the document
// to a file of its own, which takes what is still the document's and then
// the work that waited.
TEST_F(DaemonTest, AFileAnotherProgramWroteIntoIsNeverWrittenAgain) {
    enum { COPIED_OVER, SAME_SIZE, HEAD_KEPT, MIDDLE };
    const struct {
        const char *name;
        int how;
    } strangers[] = {{"a copy over it", COPIED_OVER},
                     {"the same size, another header", SAME_SIZE},
                     {"the header kept, the file longer", HEAD_KEPT},
                     {"4 KB in the middle, the size and the header kept", MIDDLE}};
    enum { WRITE, COMMIT, CLONE, RENAME, ECHO };
    const struct {
        const char *name;
        int what;
    } messages[] = {{"a write alone", WRITE}, {"a commit alone", COMMIT}, {"a copy alone", CLONE},
                    {"a move alone", RENAME}, {"an echo alone", ECHO}};
    std::string head = std::string("head version 12 {\n T 0 1 H\n T 3 1 P\n T 4 1 P\n}\n") + '\0';
    const bytes_t big(6000, 7);  // blob 4: room for a change in the middle
    auto write_and_commit = [&](uint8_t tile) {
        return packet_t()
            .Byte(X9_MSG_WRITE)
            .Long(0)
            .Long(5)
            .Long((int32_t)head.size())
            .Data(bytes_t(head.begin(), head.end()))
            .Byte(X9_MSG_WRITE)
            .Long(3)
            .Long(6)
            .Long(4)
            .Data(bytes_t{tile, 2, 3, 4})
            .Byte(X9_MSG_WRITE)
            .Long(4)
            .Long(1)
            .Long((int32_t)big.size())
            .Data(big)
            .Byte(X9_MSG_COMMIT)
            .Long(0)
            .Long(8)
            .End();
    };
    std::string path = home + "/in-place.cvl", elsewhere = home + "/kept.cvl";
    for (const auto &stranger : strangers) {
        for (const auto &message : messages) {
            SCOPED_TRACE(std::string(stranger.name) + ", then " + message.name);
            unlink(path.c_str());
            unlink(elsewhere.c_str());
            if (!conn) {
                ASSERT_EQ(X9_Connect(u"test", &conn), 0);
            }
            Send(Start(Wide(path)));
            Next();
            Send(write_and_commit(1));
            bytes_t committed = Next();
            ASSERT_FALSE(committed.empty());
            ASSERT_EQ(committed[committed.size() - 2], X9_REPLY_COMMIT);

            std::string theirs = ZoneTest_ReadFile(path);
            if (stranger.how == COPIED_OVER) {
                theirs = "another program's picture";
            } else if (stranger.how == SAME_SIZE) {
                theirs[SE_ZONE_SLOT_OFFSET + 8] ^= 0x55;
            } else if (stranger.how == HEAD_KEPT) {
                theirs += std::string(4096, 'x');
            } else {
                ASSERT_GT(theirs.size(), 6000u);
                theirs.replace(theirs.size() / 2 - 2048, 4096, std::string(4096, 'x'));
            }
            FILE *f = fopen(path.c_str(), "r+b");  // the same file, not a new one under its name
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
            ASSERT_EQ(ftruncate(fileno(f), (off_t)theirs.size()), 0);
            fclose(f);

            packet_t move;
            move.Byte(message.what == RENAME ? X9_MSG_RENAME : X9_MSG_CLONE).Wide(Wide(elsewhere)).End();
            // The ids left behind, named before the answer: what the other
            // program's bytes destroyed.
            packet_t moved;
            for (int32_t id : {0, 3, 4}) {
                if (stranger.how == COPIED_OVER || (stranger.how == MIDDLE && id == 4)) {
                    moved.Byte(X9_REPLY_LOST).Long(id);
                }
            }
            moved.Byte(message.what == RENAME ? X9_REPLY_RENAME : X9_REPLY_CLONE).Byte(1).Wide(Wide(elsewhere));
            switch (message.what) {
            case WRITE:
            case COMMIT:
                // Told, and held until the document has moved.
                Send(message.what == WRITE
                         ? packet_t().Byte(X9_MSG_WRITE).Long(3).Long(6).Long(4).Data(bytes_t{9, 2, 3, 4}).End()
                         : packet_t().Byte(X9_MSG_COMMIT).Long(0).Long(8).End());
                EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_CHANGED).End().b);
                EXPECT_TRUE(ZoneTest_ReadFile(path) == theirs) << "written into";
                Send(move);
                EXPECT_EQ(Next(), moved.End().b);
                EXPECT_EQ(Next(), message.what == WRITE ? packet_t().Byte(X9_REPLY_WRITE).Long(3).Long(4).End().b
                                                        : packet_t().Byte(X9_REPLY_COMMIT).End().b);
                if (message.what == WRITE) {
                    Send(packet_t().Byte(X9_MSG_COMMIT).Long(0).Long(8).End());
                    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_COMMIT).End().b);
                }
                break;
            case CLONE:
            case RENAME:
                Send(move);
                EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_CHANGED).Data(moved.b).End().b);
                break;
            case ECHO:
                Send(packet_t().Byte(X9_MSG_ECHO).Long(5).End());
                EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_CHANGED).Byte(X9_REPLY_ECHO).Long(5).End().b);
                break;
            }
            X9_Close(conn, X9_CLOSE_KEEP);
            conn = nullptr;
            EXPECT_TRUE(ZoneTest_ReadFile(path) == theirs) << "written into";
            if (message.what == ECHO) {
                continue;
            }
            // What was still the document's own, and what waited.
            zone_state_t kept;
            ASSERT_EQ(0, ZoneTest_OpenState(elsewhere, &kept));
            EXPECT_EQ(kept.count(0), stranger.how == COPIED_OVER ? 0u : 1u);
            EXPECT_EQ(kept.count(3), stranger.how == COPIED_OVER && message.what != WRITE ? 0u : 1u);
            if (kept.count(3)) {
                bytes_t tile(4);
                ASSERT_EQ(X9_Decompress(tile.data(), (const uint8_t *)kept[3].data(), (int32_t)kept[3].size()), 4);
                EXPECT_EQ(tile[0], message.what == WRITE ? 9 : 1);
            }
            EXPECT_EQ(kept.count(4), stranger.how == COPIED_OVER || stranger.how == MIDDLE ? 0u : 1u);
        }
    }
}

// A document another connection holds is refused, never shared.
TEST_F(DaemonTest, DocumentHeldElsewhereIsRefused) {
    std::string path = home + "/held.cvl";
    Send(Start(Wide(path)));
    Next();
    x9_conn_t *other = nullptr;
    ASSERT_EQ(X9_Connect(u"other", &other), 0);
    packet_t start = Start(Wide(path));
    X9_Send(other, (int32_t)start.b.size(), start.b.data());
    bytes_t reply;
    for (int i = 0; i < 10000 && reply.empty(); i++) {
        int32_t length = 0;
        void *data = X9_Receive(other, &length);
        if (data) {
            reply.assign((uint8_t *)data, (uint8_t *)data + length);
            X9_FreeMessage(other, data);
        } else {
            usleep(500);
        }
    }
    EXPECT_EQ(reply, packet_t()
                         .Byte(X9_REPLY_PROTOCOL)
                         .Long(1)
                         .Byte(X9_REPLY_ERROR)
                         .Text("X9: Could not open \"held.cvl\" (Could not open file)\n")
                         .Byte(X9_REPLY_DISCONNECT)
                         .End()
                         .b);
    X9_Close(other, X9_CLOSE_KEEP);
    EXPECT_EQ(FileSize(path), 140);  // the refused opener deleted nothing
}

// A full disk ends neither the connection nor the order of the work: the
// engine is told once, the WRITE or COMMIT that met it waits with nothing
// after it answered, and once there is room (the next packet wakes the
// storage) it is done and answered; a reopened file holds it.
TEST_F(DaemonTest, AFullDiskHoldsTheWorkUntilThereIsRoom) {
    const std::string head = std::string("head version 12 {\n T 0 1 H\n T 3 1 P\n}\n") + '\0';
    const bytes_t blob = {1, 2, 3, 4};
    for (bool at_commit : {false, true}) {
        SCOPED_TRACE(at_commit ? "full at the commit" : "full at the write");
        std::string path = home + (at_commit ? "/full-commit.cvl" : "/full-write.cvl");
        ZoneTest_InstallFaults();
        Send(Start(Wide(path)));
        ASSERT_FALSE(Next().empty());
        packet_t writes;
        writes.Byte(X9_MSG_WRITE).Long(0).Long(5).Long((int32_t)head.size()).Data(bytes_t(head.begin(), head.end()));
        writes.Byte(X9_MSG_WRITE).Long(3).Long(6).Long(4).Data(blob);
        packet_t answers;
        answers.Byte(X9_REPLY_WRITE).Long(0).Long((int32_t)head.size()).Byte(X9_REPLY_WRITE).Long(3).Long(4);
        packet_t commit = packet_t().Byte(X9_MSG_COMMIT).Long(0).Long(8);
        if (at_commit) {
            Send(writes.End());
            EXPECT_EQ(Next(), packet_t(answers).End().b);
            ZoneTest_SetDiskFull(1);
            Send(commit.End());
            answers = packet_t();
        } else {
            ZoneTest_SetDiskFull(1);
            Send(writes.Data(commit.b).End());
        }
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_DISK_FULL).End().b);
        ZoneTest_SetDiskFull(0);
        Send(packet_t().Byte(X9_MSG_ECHO).Long(77).End());
        EXPECT_EQ(Next(), answers.Byte(X9_REPLY_COMMIT).End().b);
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_ECHO).Long(77).End().b);
        X9_Close(conn, X9_CLOSE_KEEP);
        ZoneTest_RemoveFaults();
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Send(Start(Wide(path)));
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(0).Long(0).End().b);
        Send(packet_t().Byte(X9_MSG_READ).Long(3).Long(1).End());
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ).Long(3).Long(1).Long(4).Data(blob).End().b);
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    }
}

// Reads queued behind a write that waits for room on a full disk are
// answered at once, with what their turn would give: the engine waits for
// them to go on calculating. A read of a blob written while the disk is
// full gets the written bytes; one that only its turn can answer (behind a
// raw write) waits for it, and the held work keeps its order.
TEST_F(DaemonTest, ReadsBehindAWriteHeldByAFullDiskAreAnsweredAtOnce) {
    const std::string head = std::string("head version 12 {\n T 0 1 H\n T 3 1 P\n T 4 1 P\n T 5 1 P\n}\n") + '\0';
    const bytes_t three = {1, 2, 3, 4}, four = {5, 6, 7}, five = {8, 9}, newer = {10, 11, 12, 13, 14};
    const bytes_t raw = Stored1("ab");
    std::string path = home + "/full-reads.cvl";
    ZoneTest_InstallFaults();
    Send(Start(Wide(path)));
    ASSERT_FALSE(Next().empty());
    packet_t writes;
    writes.Byte(X9_MSG_WRITE).Long(0).Long(5).Long((int32_t)head.size()).Data(bytes_t(head.begin(), head.end()));
    writes.Byte(X9_MSG_WRITE).Long(3).Long(6).Long(4).Data(three);
    writes.Byte(X9_MSG_WRITE).Long(4).Long(6).Long(3).Data(four);
    writes.Byte(X9_MSG_WRITE).Long(5).Long(6).Long(2).Data(five);
    Send(writes.Byte(X9_MSG_COMMIT).Long(0).Long(8).End());
    ASSERT_FALSE(Next().empty());

    ZoneTest_SetDiskFull(1);
    // The held write, then in the same packet a read of a stored blob.
    Send(packet_t().Byte(X9_MSG_WRITE).Long(3).Long(6).Long(5).Data(newer).Byte(X9_MSG_READ).Long(4).Long(21).End());
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_DISK_FULL)
                          .Byte(X9_REPLY_READ)
                          .Long(4)
                          .Long(21)
                          .Long(3)
                          .Data(four)
                          .End()
                          .b);
    // A later packet: the held blob's new bytes at once, a read behind a
    // raw write only at its turn.
    Send(packet_t()
             .Byte(X9_MSG_READ)
             .Long(3)
             .Long(22)
             .Byte(X9_MSG_WRITE_RAW)
             .Long(5)
             .Long((int32_t)raw.size())
             .Data(raw)
             .Byte(X9_MSG_READ)
             .Long(5)
             .Long(23)
             .Byte(X9_MSG_ECHO)
             .Long(7)
             .End());
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ).Long(3).Long(22).Long(5).Data(newer).End().b);

    ZoneTest_SetDiskFull(0);
    Send(packet_t().Byte(X9_MSG_ECHO).Long(8).End());
    // The held write, then at their turns only what was not answered before.
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_WRITE).Long(3).Long(5).End().b);
    EXPECT_EQ(Next(), packet_t()
                          .Byte(X9_REPLY_WRITE_RAW)
                          .Long(5)
                          .Long((int32_t)raw.size())
                          .Byte(X9_REPLY_READ)
                          .Long(5)
                          .Long(23)
                          .Long(2)
                          .Data(bytes_t{(uint8_t)'a', (uint8_t)'b'})
                          .End()
                          .b);
    ZoneTest_RemoveFaults();
}

// A new document that finds no room on the disk says that the disk is full:
// the next start after a session ended on a full disk must tell the person
// what to do, not that a file could not be opened. Nothing is left behind.
TEST_F(DaemonTest, ANewDocumentOnAFullDiskSaysTheDiskIsFull) {
    for (int error : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error == ENOSPC ? "a full disk" : "a full quota");
        std::string path = home + "/no-room.cvl";
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        ZoneTest_InstallFaults();
        zone_fault.full_errno = error;
        ZoneTest_SetDiskFull(1);
        Send(Start(Wide(path)));
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Data(Stopped("X9: Could not open \"no-room.cvl\" (Disk is full)\n")).b);
        ZoneTest_SetDiskFull(0);
        ZoneTest_RemoveFaults();
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "a file was left behind";
    }
}

// Saving elsewhere while a write waits for room on a full disk (or a full
// quota) does not wait behind it: the document goes to the other place at
// once, with what the held write and those after it bring, and the disk
// that was full keeps nothing of it.
TEST_F(DaemonTest, ASaveElsewhereWhileTheDiskIsFullIsDoneAtOnce) {
    const std::string head = std::string("head version 12 {\n T 0 1 H\n T 3 1 P\n}\n") + '\0';
    const bytes_t before = {1, 2, 3, 4}, after = {5, 6, 7, 8, 9};
    for (int error : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error == ENOSPC ? "a full disk" : "a full quota");
        std::string full = home + (error == ENOSPC ? "/disk" : "/quota"), room = full + "-room";
        mkdir(full.c_str(), 0777);
        mkdir(room.c_str(), 0777);
        std::string path = full + "/held.cvl", moved = room + "/held.cvl";
        ZoneTest_InstallFaults();
        zone_fault.full_errno = error;
        zone_fault.full_folder = full + "/";
        zone_fault.folders_apart = 1;
        Send(Start(Wide(path)));
        ASSERT_FALSE(Next().empty());
        packet_t writes;
        writes.Byte(X9_MSG_WRITE).Long(0).Long(5).Long((int32_t)head.size()).Data(bytes_t(head.begin(), head.end()));
        writes.Byte(X9_MSG_WRITE).Long(3).Long(6).Long(4).Data(before);
        Send(writes.Byte(X9_MSG_COMMIT).Long(0).Long(8).End());
        ASSERT_FALSE(Next().empty());

        ZoneTest_SetDiskFull(1);
        Send(packet_t().Byte(X9_MSG_WRITE).Long(3).Long(6).Long(5).Data(after).Byte(X9_MSG_COMMIT).Long(0).Long(8).End());
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_DISK_FULL).End().b);
        // The engine goes on sending while it waits; the move comes late.
        const int32_t waits = X9_AHEAD_PACKETS + 40;
        for (int32_t i = 0; i < waits; i++) {
            Send(packet_t().Byte(X9_MSG_ECHO).Long(100 + i).End());
        }
        Send(packet_t().Byte(X9_MSG_RENAME).Wide(Wide(moved)).Byte(X9_MSG_ECHO).Long(5).End());
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_RENAME).Byte(1).Wide(Wide(moved)).End().b);
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_WRITE).Long(3).Long(5).Byte(X9_REPLY_COMMIT).End().b);
        for (int32_t i = 0; i < waits; i++) {
            ASSERT_EQ(Next(), packet_t().Byte(X9_REPLY_ECHO).Long(100 + i).End().b);
        }
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_ECHO).Long(5).End().b);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "the full disk still holds the document";

        X9_Close(conn, X9_CLOSE_KEEP);
        ZoneTest_RemoveFaults();
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
        Send(Start(Wide(moved)));
        // Two saves: the one before the newest is whole too.
        EXPECT_EQ(Next(),
                  packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(X9_OPEN_OLDER_SAVE).Long(0).End().b);
        Send(packet_t().Byte(X9_MSG_READ).Long(3).Long(1).End());
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ).Long(3).Long(1).Long(5).Data(after).End().b);
        X9_Close(conn, X9_CLOSE_KEEP);
        ASSERT_EQ(X9_Connect(u"test", &conn), 0);
    }
}

}  // namespace

// The storage reads a head's blob lines with the engine's reader: a line
// the engine takes ("T" or "t", split by blanks, comments or quotes as its
// tokenizer splits them) names its blob; a head the engine refuses names
// nothing, and the check of the stored blobs against it fails.
TEST(HeadCheck, BlobLinesReadAsTheEngineReadsThem) {
    struct head_case_t {
        const char *body;
        std::vector<int32_t> stored;
        int passes;
    } cases[] = {
        {"T 3 1 S 0\n\tT 5 2 N 1 0 0 0 7 0 0 128 128\n", {3, 5}, 1},
        {"t 3 1 P\n\tt 5 1 L 2 0 0 1 1\n", {3, 5}, 1},
        {"T 3 1\n", {3}, 0},
        {"T 3 1 P /* over\n T 5 1 P */\n", {3, 5}, 0},
        {"T 3 1 P\n\"\"\"a\nT 5 1 P\n\"\"\"\n", {3, 5}, 0},
        {"T 3 1 P {\n T 5 1 P\n }\n", {3, 5}, 0},
        {"T 3 1 P // T 5 1 P\n T 5 1 P\n", {3, 5}, 1},
        {"T 3 1 P // T 5 1 P\n", {3, 5}, 0},
        {"T\t 4 1\tP\r\n", {4}, 1},
        {"T\n5 1 P\n", {5}, 0},
        {"TT 5 1 P\n", {5}, 0},
        {"T 16777216 1 P\n", {}, 0},
        {"T 1000 1 P\n", {1000}, 1},
        {"T 0012 1 P\n", {12}, 1},
        {"T 3 1 P extra\n", {3}, 0},
        {"T 3 1 P\x01 T 5 1 P\n", {3, 5}, 0},
        {"T 3 1 S 0 FIRST OLD\n", {3}, 0},
    };
    for (const head_case_t &c : cases) {
        void *store = nullptr;
        se_open_result_t result;
        ASSERT_EQ(0, Memory.open(&store, u":memory:", 0, &result));
        for (int32_t id : c.stored) {
            ASSERT_EQ(0, Memory.write(store, id, 1, "x"));
        }
        std::string text = std::string("head version 12 {\n\t") + c.body + "}\n";
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        msg_t head;
        memset(&head, 0, sizeof(head));
        head.data = bytes.data();
        head.length = head.capacity = (int32_t)bytes.size();
        EXPECT_EQ(c.passes, X9_AssertFile(&Memory, store, &head)) << c.body;
        Memory.close(store, 0);
    }
}

// Blobs queued faster than they are written are compressed ahead by helper
// threads; what is stored, and the order and number of the replies, must be
// what compressing each in its turn gives.
TEST_F(DaemonTest, WritesQueuedAheadStoreWhatTheirTurnWould) {
    Begin();
    const int count = 80;
    std::vector<bytes_t> blobs;
    std::vector<int> types;
    uint64_t x = 12345;
    for (int i = 0; i < count; i++) {
        bytes_t b((size_t)(1000 + i * 700));
        for (size_t k = 0; k < b.size(); k++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // Runs of zeros and a few values, as tiles hold.
            b[k] = (k / 64) % 3 == 0 ? 0 : (uint8_t)(x % 7);
        }
        blobs.push_back(b);
        types.push_back(1 + i % 6);
    }
    for (int i = 0; i < count; i++) {
        Send(packet_t().Byte(X9_MSG_WRITE).Long(i).Long(types[i]).Long((int32_t)blobs[i].size()).Data(blobs[i]).End());
    }
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(Next(), packet_t().Byte(X9_REPLY_WRITE).Long(i).Long((int32_t)blobs[i].size()).End().b) << i;
    }
    for (int i = 0; i < count; i++) {
        bytes_t stored((size_t)X9_CompressBound((int32_t)blobs[i].size(), types[i]));
        stored.resize((size_t)X9_Compress(stored.data(), blobs[i].data(), (int32_t)blobs[i].size(), types[i]));
        Send(packet_t().Byte(X9_MSG_READ_RAW).Long(i).Long(7).End());
        EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_READ_RAW).Long(i).Long(7).Long((int32_t)stored.size()).Data(stored).End().b)
            << i;
    }
}

// A write that fails among packets taken ahead: the ones before it are done
// and answered, none after it is.
TEST_F(DaemonTest, AFailingWriteAmongQueuedOnesStopsAtItsTurn) {
    Begin();
    bytes_t blob(20000, 3);
    const int count = 40, failing = 17;
    for (int i = 0; i < count; i++) {
        Send(packet_t().Byte(X9_MSG_WRITE).Long(i).Long(i == failing ? 9 : 6).Long((int32_t)blob.size()).Data(blob).End());
    }
    for (int i = 0; i < failing; i++) {
        ASSERT_EQ(Next(), packet_t().Byte(X9_REPLY_WRITE).Long(i).Long((int32_t)blob.size()).End().b) << i;
    }
    EXPECT_EQ(Next(), Stopped(""));
}

namespace {

// ---- the two queues of the connection ------------------------------------------------------

// A connection of queues alone, without the storage thread behind it.
struct bare_connection_t {
    x9_conn_t c = {};
    bare_connection_t() {
        c.lock = Std_CreateCriticalSection();
        for (x9_queue_t *q : {&c.requests, &c.replies}) {
            q->next = q->prev = q;
        }
    }
    ~bare_connection_t() {
        int32_t length = 0;
        while (void *left = X9_PopMessage(&c, &c.requests, &length)) {
            X9_FreeMessage(&c, left);
        }
        Std_DestroyCriticalSection(c.lock);
    }
};

// Packets come out whole and in arrival order, as copies the sender no
// longer owns; an empty packet is a packet too; the other queue stays apart.
TEST(ConnectionQueues, PacketsLeaveInArrivalOrderAsCopies) {
    bare_connection_t b;
    std::string first = "first", second = "", third(5000, 'z');
    for (std::string *s : {&first, &second, &third}) {
        X9_PushMessage(&b.c, &b.c.requests, (int32_t)s->size(), s->data());
    }
    first[0] = 'X';
    third[0] = 'X';
    int32_t length = -1;
    EXPECT_EQ(X9_PopMessage(&b.c, &b.c.replies, &length), nullptr);
    EXPECT_EQ(length, -1);
    const char *expected[] = {"first", "", nullptr};
    for (int i = 0; i < 3; i++) {
        void *packet = X9_PopMessage(&b.c, &b.c.requests, &length);
        ASSERT_NE(packet, nullptr) << i;
        std::string got((const char *)packet, (size_t)length);
        EXPECT_EQ(got, expected[i] ? std::string(expected[i]) : std::string(5000, 'z')) << i;
        X9_FreeMessage(&b.c, packet);
    }
    EXPECT_EQ(X9_PopMessage(&b.c, &b.c.requests, &length), nullptr);
}

// One thread sends while another takes: nothing is lost, doubled or
// reordered.
TEST(ConnectionQueues, ASenderAndATakerOnTwoThreadsKeepTheOrder) {
    bare_connection_t b;
    const int32_t count = 20000;
    std::thread sender([&] {
        for (int32_t i = 0; i < count; i++) {
            int32_t packet[2] = {i, ~i};
            X9_PushMessage(&b.c, &b.c.requests, (int32_t)sizeof(packet), packet);
        }
    });
    int32_t next = 0;
    while (next < count) {
        int32_t length = 0;
        int32_t *packet = (int32_t *)X9_PopMessage(&b.c, &b.c.requests, &length);
        if (!packet) {
            std::this_thread::yield();
            continue;
        }
        int in_order = length == 8 && packet[0] == next && packet[1] == ~next;
        X9_FreeMessage(&b.c, packet);
        if (!in_order) {
            ADD_FAILURE() << "packet " << next << " came out of order";
            break;
        }
        next++;
    }
    sender.join();
    EXPECT_EQ(next, count);
    int32_t length = 0;
    if (next == count) {
        EXPECT_EQ(X9_PopMessage(&b.c, &b.c.requests, &length), nullptr);
    }
}


// --- pieces that read as written but do not fit their place -----------------

// A tile's piece before compression, as the engine writes it: its head with
// the content box (x0, y0, width, height), then `pixels` samples per plane
// of an opaque colour, or of noise when a seed is given.
bytes_t NodeRaw(int32_t x0, int32_t y0, int32_t width, int32_t height, int32_t pixels, uint64_t noise = 0) {
    bytes_t raw(57 + 4 * (size_t)pixels, 0);
    raw[0] = 'N', raw[1] = 1, raw[2] = 1, raw[3] = 8, raw[4] = 4;
    const int32_t box[4] = {x0, y0, width, height};
    memcpy(&raw[5], box, sizeof(box));
    for (int c = 0; c < 3; c++) {
        raw[57 + (size_t)c * pixels] = (uint8_t)(40 * (c + 1));
        for (int32_t i = 1; noise != 0 && i < pixels; i++) {
            noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
            raw[57 + (size_t)c * pixels + i] = (uint8_t)noise;
        }
    }
    raw[57 + 3 * (size_t)pixels] = 255;
    return raw;
}

bytes_t Compressed(const bytes_t &raw, int type) {
    bytes_t stored((size_t)X9_CompressBound((int32_t)raw.size(), type));
    stored.resize((size_t)X9_Compress(stored.data(), raw.data(), (int32_t)raw.size(), type));
    return stored;
}

bytes_t TextRaw(const std::string &text) {
    bytes_t raw(text.begin(), text.end());
    raw.push_back(0);
    return raw;
}

const char *const kStep = "snap {\n\ttime 1700000000\n\tlayer 1 {\n\t\ttype RASTER\n\t}\n}\n";

// A document file a little over 4 MB, made at the zone level: its head, one
// step, full tiles of noise, and last the piece under test at the place the
// head gives it (its line after "T <id> 1 "). The piece's id.
int32_t MakePieceDocument(const std::string &path, const bytes_t &piece, const std::string &place) {
    unlink(path.c_str());
    se_zone_t *zone = nullptr;
    EXPECT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    std::string head = "head version 20 {\n\tsnapshotCap 100\n\tcurrent 1\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST  \n";
    const int32_t tiles = 90;
    for (int32_t id = 2; id < 2 + tiles; id++) {
        bytes_t tile = Compressed(NodeRaw(0, 0, 128, 128, 128 * 128, 0x9E3779B97F4A7C15ull * (uint64_t)id), 6);
        EXPECT_EQ(Zone.write(zone, id, (int32_t)tile.size(), tile.data()), 0);
        head += "\tT " + std::to_string(id) + " 1 L 1 0 0 128 128\n";
    }
    const int32_t id = 2 + tiles;
    head += "\tT " + std::to_string(id) + " 1 " + place + "\n}\n";
    bytes_t step = Compressed(TextRaw(kStep), 5), text = Compressed(TextRaw(head), 5);
    EXPECT_EQ(Zone.write(zone, 1, (int32_t)step.size(), step.data()), 0);
    EXPECT_EQ(Zone.write(zone, 0, (int32_t)text.size(), text.data()), 0);
    EXPECT_EQ(Zone.write(zone, id, (int32_t)piece.size(), piece.data()), 0);
    EXPECT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    EXPECT_GT(FileSize(path), 4l << 20);
    return id;
}

bool Holds(const bytes_t &packet, const packet_t &part) {
    return std::search(packet.begin(), packet.end(), part.b.begin(), part.b.end()) != packet.end();
}

struct piece_case_t {
    const char *name;
    bytes_t piece;
    std::string place;
    bool fits;
};

std::vector<piece_case_t> PieceCases() {
    const int32_t full = 128 * 128;
    return {
        {"a tile of another document", Compressed(NodeRaw(8, 8, 64, 64, 64 * 64), 6), "L 1 0 0 128 128", false},
        {"a step's record in a tile's place", Compressed(TextRaw(kStep), 5), "L 1 0 0 128 128", false},
        {"a tile 4096 wide", Compressed(NodeRaw(0, 0, 4096, 128, full), 6), "L 1 0 0 128 128", false},
        {"a tile whose box starts at 2^31", Compressed(NodeRaw(INT32_MIN, 0, 128, 128, full), 6), "L 1 0 0 128 128",
         false},
        {"a tile shorter than its box says", Compressed(NodeRaw(0, 0, 128, 128, full - 128), 6), "L 1 0 0 128 128",
         false},
        {"a tile in a step's place", Compressed(NodeRaw(0, 0, 128, 128, full), 6), "S 0 ", false},
        {"a tile that fits", Compressed(NodeRaw(8, 8, 64, 64, 64 * 64), 6), "L 1 8 8 72 72", true},
        {"an empty tile", Compressed(NodeRaw(0, 0, 1, 1, 1), 6), "N 1 0 0 0 0 128 128 0 0", true},
    };
}

struct WrongPieceStorage : DaemonTest {
    // Opens the file and, in the same packet (before the storage is ever
    // idle), asks what `ask` holds; the reply.
    bytes_t OpenAnd(const std::string &path, const packet_t &ask) {
        if (conn) {
            X9_Close(conn, X9_CLOSE_KEEP);
        }
        EXPECT_EQ(X9_Connect(u"test", &conn), 0);
        packet_t p;
        p.Byte(X9_MSG_PROTOCOL).Long(1).Byte(X9_MSG_OPEN).Wide(Wide(path)).Byte(1).Byte(0).Byte(0);
        p.b.insert(p.b.end(), ask.b.begin(), ask.b.end());
        Send(p.Byte(X9_MSG_ECHO).Long(9).End());
        return Next();
    }
};

// A piece whose digest is right for its bytes but which is not what its
// place holds (another document's tile, a record of another kind, a box
// past any tile, a size its box does not give) is damage like a wrong
// digest: before the first write, commit or move of a file it did not make,
// the storage checks every piece against its place, however large the file
// and however soon the change comes, and keeps the file as it is. The write
// and the commit wait for the move of the work; the move leaves the piece
// out and names it. A piece that fits takes the change as ever.
TEST_F(WrongPieceStorage, APieceThatDoesNotFitItsPlaceKeepsTheFileBeforeItsFirstChange) {
    const std::string path = home + "/doc.cvl", again = home + "/again.cvl";
    const bytes_t tile = Compressed(NodeRaw(0, 0, 128, 128, 128 * 128), 6);
    enum { WRITE, COMMIT, MOVE };
    const char *const actions[] = {"a write", "a commit", "Save as"};
    for (const piece_case_t &c : PieceCases()) {
        for (int action : {WRITE, COMMIT, MOVE}) {
            SCOPED_TRACE(std::string(c.name) + ", " + actions[action]);
            int32_t id = MakePieceDocument(path, c.piece, c.place);
            std::string original = ZoneTest_ReadFile(path);
            unlink(again.c_str());
            packet_t ask;
            if (action == WRITE) {
                ask.Byte(X9_MSG_WRITE).Long(id + 1).Long(6).Long((int32_t)tile.size()).Data(tile);
            } else if (action == COMMIT) {
                ask.Byte(X9_MSG_COMMIT).Long(0).Long(8);
            } else {
                ask.Byte(X9_MSG_CLONE).Wide(Wide(again));
            }
            bytes_t reply = OpenAnd(path, ask);
            const packet_t opened = packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(0).Long(0);
            EXPECT_TRUE(Holds(reply, opened));
            const packet_t lost = packet_t().Byte(X9_REPLY_LOST).Long(id);
            if (!c.fits && action != MOVE) {
                EXPECT_EQ(reply, packet_t(opened).Byte(X9_REPLY_KEPT).End().b);
            } else if (action == WRITE) {
                EXPECT_TRUE(Holds(reply, packet_t().Byte(X9_REPLY_WRITE).Long(id + 1)));
            } else if (action == COMMIT) {
                EXPECT_TRUE(Holds(reply, packet_t().Byte(X9_REPLY_COMMIT)));
            } else {
                EXPECT_TRUE(Holds(reply, packet_t().Byte(X9_REPLY_CLONE).Byte(1).Wide(Wide(again))));
                EXPECT_EQ(Holds(reply, lost), !c.fits);
            }
            X9_Close(conn, X9_CLOSE_KEEP);
            conn = nullptr;
            if (!c.fits) {
                EXPECT_TRUE(ZoneTest_ReadFile(path) == original) << "the file was changed";
            }
            if (action == MOVE) {
                zone_state_t moved;
                ASSERT_EQ(ZoneTest_OpenState(again, &moved), 0);
                EXPECT_EQ(moved.count(id), c.fits ? 1u : 0u);
                EXPECT_EQ(moved.count(id - 1), 1u);
            }
        }
    }
}

// The check reads and hashes each piece once: one the engine read whole
// while the check was under way, or the head the open read, is not read
// again before the first write.
TEST_F(WrongPieceStorage, APieceReadWholeIsNotReadAgainByTheCheck) {
    const std::string path = home + "/doc.cvl";
    int32_t last = MakePieceDocument(path, Compressed(NodeRaw(0, 0, 128, 128, 128 * 128), 6), "L 1 0 0 128 128");
    ZoneTest_InstallFaults();
    packet_t reads;
    for (int32_t id = 1; id <= last; id++) {
        reads.Byte(X9_MSG_READ).Long(id).Long(id);
    }
    bytes_t reply = OpenAnd(path, reads);
    for (int32_t id = 1; id <= last && !reply.empty(); id++) {
        reply = Next();
    }
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply, packet_t().Byte(X9_REPLY_ECHO).Long(9).End().b);
    int before = __atomic_load_n(&zone_fault.read_count, __ATOMIC_SEQ_CST);
    const bytes_t tile = Compressed(NodeRaw(0, 0, 128, 128, 128 * 128), 6);
    Send(packet_t().Byte(X9_MSG_WRITE).Long(last + 1).Long(6).Long((int32_t)tile.size()).Data(tile).End());
    EXPECT_EQ(Next(), packet_t().Byte(X9_REPLY_WRITE).Long(last + 1).Long((int32_t)tile.size()).End().b);
    EXPECT_EQ(__atomic_load_n(&zone_fault.read_count, __ATOMIC_SEQ_CST), before) << "a piece was read again";
}

// Entries of the table zeroed on the disk: the file opens with the rest,
// and the answer to the engine's LET_GO after the open names every stored
// tile the head lists that the open could not read, all but those the
// engine names as computed. A file kept as it is (the engine asks with 0)
// lets nothing go and is not changed; a sound file names none.
TEST_F(WrongPieceStorage, ThePiecesATableReadInPartLostAreNamedAfterTheOpen) {
    const std::string path = home + "/doc.cvl";
    MakePieceDocument(path, Compressed(NodeRaw(0, 0, 128, 128, 128 * 128), 6), "L 1 0 0 128 128");
    const packet_t opened = packet_t().Byte(X9_REPLY_PROTOCOL).Long(1).Byte(X9_REPLY_OPEN).Byte(0).Long(0);
    const int32_t computed = 6;
    const packet_t keep = packet_t().Byte(X9_MSG_LET_GO).Byte(0).Long(1).Long(computed);
    bytes_t reply = OpenAnd(path, keep);
    EXPECT_EQ(reply, packet_t(opened).Byte(X9_REPLY_LET_GO).Long(0).Long(0).Byte(X9_REPLY_ECHO).Long(9).End().b);
    X9_Close(conn, X9_CLOSE_KEEP);
    conn = nullptr;
    std::string file = ZoneTest_ReadFile(path);
    int64_t generation[2], table = 0;
    memcpy(&generation[0], file.data() + SE_ZONE_SLOT_OFFSET, 8);
    memcpy(&generation[1], file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 8);
    memcpy(&table, file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (generation[1] > generation[0]) + 8, 8);
    const size_t from = (size_t)table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 5;
    std::fill(file.begin() + (long)from, file.begin() + (long)(from + 3 * SE_ZONE_ENTRY_SIZE), '\0');
    ZoneTest_WriteFile(path, file);
    reply = OpenAnd(path, keep);
    packet_t named = packet_t(opened).Byte(X9_REPLY_LET_GO).Long(0).Long(2);
    for (int32_t id = 5; id < 8; id++) {
        if (id != computed) {
            named.Long(id);
        }
    }
    EXPECT_EQ(reply, named.Byte(X9_REPLY_ECHO).Long(9).End().b);
    X9_Close(conn, X9_CLOSE_KEEP);
    conn = nullptr;
    EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "the damaged file was changed";
}

// What a piece says of itself is read from the head of its bytes alone:
// those bytes are the bytes the whole decoding gives, for every kind of
// stored blob, and a damaged one is refused, never read past.
TEST(PieceShape, TheHeadOfAPieceIsWhatItsWholeDecodingBegins) {
    std::vector<bytes_t> raws = {TextRaw(kStep), NodeRaw(3, 5, 7, 9, 63), NodeRaw(0, 0, 128, 128, 128 * 128, 7),
                                 bytes_t(), bytes_t(1, 'x'), bytes_t(5000, 0)};
    bytes_t skewed(9000);
    uint64_t x = 12345;
    for (auto &b : skewed) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = (uint8_t)((x % 7) == 0 ? x >> 8 : (x % 3));  // many equal weights
    }
    raws.push_back(skewed);
    // Every byte value seen, none left at the least weight; two values only.
    bytes_t every(3000), two(3000);
    for (size_t i = 0; i < every.size(); i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        every[i] = (uint8_t)(i < 256 ? i : x);
        two[i] = (uint8_t)(x & 1 ? 7 : 200);
    }
    raws.push_back(every);
    raws.push_back(two);
    for (const bytes_t &raw : raws) {
        for (int type = X9_COMP_STORED; type <= X9_COMP_ZERORUN_HUFFMAN; type++) {
            bytes_t stored = Compressed(raw, type);
            bytes_t whole(raw.size() + 1);
            ASSERT_EQ(X9_Decompress(whole.data(), stored.data(), (int64_t)stored.size()), (int32_t)raw.size());
            for (int32_t want : {0, 1, 4, 57, (int32_t)raw.size() - 1, (int32_t)raw.size(), (int32_t)raw.size() + 9}) {
                if (want < 0) {
                    continue;
                }
                SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(raw.size()) + " bytes, want " +
                             std::to_string(want));
                bytes_t head((size_t)want + 1, 0xAA);
                int32_t n = std::min<int32_t>(want, (int32_t)raw.size());
                ASSERT_EQ(X9_DecompressHead(head.data(), want, stored.data(), (int64_t)stored.size()), n);
                EXPECT_TRUE(std::equal(head.begin(), head.begin() + n, raw.begin()));
                EXPECT_EQ(head[(size_t)n], 0xAA) << "written past what was asked";
            }
            // Cut short: refused or a head of the right bytes, never more.
            for (size_t cut = 0; cut < stored.size() && !raw.empty(); cut += 1 + stored.size() / 13) {
                bytes_t head(64, 0);
                int32_t n = X9_DecompressHead(head.data(), 57, stored.data(), (int64_t)cut);
                EXPECT_TRUE(n < 0 || std::equal(head.begin(), head.begin() + n, raw.begin())) << cut;
            }
        }
    }
}

// Each shape against each place: a tile's box, kind and size, the empty
// tile, text blobs by their first word.
TEST(PieceShape, APieceFitsOnlyThePlaceItsOwnHeadDescribes) {
    const char *head = "head version 20 {\n\tT 0 1 H\n\tT 1 1 S 0 FIRST  \n\tT 2 1 L 1 0 0 128 128\n"
                       "\tT 3 1 N 1 2 0 0 0 8 8 72 72\n\tT 4 1 L 1 128 128 0 0\n\tT 5 1 P\n}\n";
    x9_places_t places;
    X9_ReadHeadPlaces((const uint8_t *)head, (int64_t)strlen(head) + 1, &places);
    auto shape = [](const bytes_t &raw) { return X9_PieceShape(Compressed(raw, raw[0] == 'N' ? 6 : 5).data(),
                                                               (int32_t)Compressed(raw, raw[0] == 'N' ? 6 : 5).size()); };
    const int32_t full = 128 * 128;
    struct {
        const char *what;
        bytes_t raw;
        int32_t id;
        int fits;
    } cases[] = {
        {"the head in its place", TextRaw("head version 20 {\n}\n"), 0, 1},
        {"a step in the head's place", TextRaw(kStep), 0, 0},
        {"a step in its place", TextRaw(kStep), 1, 1},
        {"a step after blank lines", TextRaw("\n\t snap {\n}\n"), 1, 1},
        {"a word that only begins with snap", TextRaw("snapshot {\n}\n"), 1, 0},
        {"a full tile in its place", NodeRaw(0, 0, 128, 128, full), 2, 1},
        {"a full tile in a step's place", NodeRaw(0, 0, 128, 128, full), 1, 0},
        {"a step in a tile's place", TextRaw(kStep), 2, 0},
        {"a smaller tile", NodeRaw(0, 0, 127, 128, 127 * 128), 2, 0},
        {"a tile of its box", NodeRaw(8, 8, 64, 64, 64 * 64), 3, 1},
        {"a tile moved within its box's size", NodeRaw(9, 8, 64, 64, 64 * 64), 3, 0},
        {"width 4096", NodeRaw(0, 0, 4096, 128, full), 2, 0},
        {"height 2^31 - 1", NodeRaw(0, 0, 128, INT32_MAX, full), 2, 0},
        {"min x 2^31", NodeRaw(INT32_MIN, 0, 128, 128, full), 2, 0},
        {"min x past the tile", NodeRaw(100, 0, 29, 128, 29 * 128), 2, 0},
        {"more bytes than the box holds", NodeRaw(0, 0, 128, 128, full + 1), 2, 0},
        {"the empty tile in an empty box", NodeRaw(0, 0, 1, 1, 1), 4, 1},
        {"another tile in an empty box", NodeRaw(1, 0, 1, 1, 1), 4, 0},
        {"anything for a picture's line", TextRaw(kStep), 5, 1},
        {"anything for an id the head lists nowhere", TextRaw(kStep), 9, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(X9_PieceFits(&places, c.id, shape(c.raw)), c.fits) << c.what;
    }
    bytes_t bad_version = NodeRaw(0, 0, 128, 128, full);
    bad_version[1] = 2;
    EXPECT_EQ(X9_PieceFits(&places, 2, shape(bad_version)), 0);
    EXPECT_EQ(X9_PieceShape("\x06\x10\0\0\0", 5), 0u) << "a damaged header has no shape";
    X9_FreeHeadPlaces(&places);
    // A head the engine cannot read (a box past the tile) opens no
    // document: it gives no piece a place, and any piece fits.
    const char *unread = "head version 20 {\n\tT 0 1 H\n\tT 2 1 L 1 0 0 128 128\n\tT 6 1 L 1 0 0 300 128\n}\n";
    X9_ReadHeadPlaces((const uint8_t *)unread, (int64_t)strlen(unread) + 1, &places);
    EXPECT_EQ(places.count, 0);
    EXPECT_EQ(X9_PieceFits(&places, 2, shape(TextRaw(kStep))), 1);
    X9_FreeHeadPlaces(&places);
}

}  // namespace
