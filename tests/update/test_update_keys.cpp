// The build key grammar, the choice of the newest build, rollout groups and
// the quick label's update question, on listings written here.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/app/com_update.h"
#include "tests/common/test_env.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

namespace {

// Builds the XML by plain joining: a key goes in exactly as given, with no escaping, and each
// entry gets the size 1234, which the completed fetch test reads back.
std::string Listing(const std::vector<std::string> &keys) {
    std::string text = "<?xml version=\"1.0\"?><ListBucketResult>";
    for (const std::string &key : keys) {
        text += "<Contents><Key>" + key + "</Key><Size>1234</Size></Contents>";
    }
    return text + "</ListBucketResult>";
}

// A version written as the running build's plus `step`.
std::string Newer(int step, const std::string &tail = ".exe.gz") {
    // A version is one number, major * 100000000 + minor * 10000 + patch, so 170071 is 0.17.71.
    // The step is added before the split: 170071 + 1 gives 0, 17 and 72, and a patch of 9999 would
    // carry into the minor number.
    int64_t v = DT_OwnVersion() + step;
    return "corvella." + std::to_string(v / 100000000) + "." + std::to_string(v / 10000 % 10000) + "." +
           std::to_string(v % 10000) + "." + DT_PlatformName() + tail;
}

// The device number and the build list are global, so one test could see what another left. The
// number is set back before each test and the list is freed after it.
class UpdateKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        TestEnv_Home();
        DT_SetDeviceNumber(0);
    }
    void TearDown() override { DT_FreeBuildList(); }
};

// Filled during static initialization, before main and any SetUp, so DT_PlatformName() has to work
// with nothing else set up.
const std::string P = DT_PlatformName();

TEST_F(UpdateKeys, FieldsOfAKey) {
    struct Case {
        std::string key;
        // `platform` is compared only as zero or not zero; the other fields must match exactly.
        int exe, channel, n, m, platform, extension;
        int64_t version;
    } cases[] = {
        {"corvella.0.17.71." + P + ".exe.gz", 1, DT_CHANNEL_STABLE, 0, 0, 2, DT_EXT_GZ, 170071},
        {"corvella.0.17.71." + P + ".p10q3.exe.gz", 1, DT_CHANNEL_ROLLOUT, 10, 3, 2, DT_EXT_GZ, 170071},
        {"corvella.0.17.71." + P + ".p10.exe.gz", 1, DT_CHANNEL_ROLLOUT, 10, 0, 2, DT_EXT_GZ, 170071},
        {"corvella.0.17.71." + P + ".P10Q3.exe.gz", 1, DT_CHANNEL_NONE, 0, 0, 2, DT_EXT_GZ, 170071},
        {"corvella.0.17.72." + P + ".developer.exe.gz", 1, DT_CHANNEL_DEVELOPER, 0, 0, 2, DT_EXT_GZ, 170072},
        {"CORVELLA.0.18.0." + P + ".PREVIEW.EXE.GZ", 1, DT_CHANNEL_PREVIEW, 0, 0, 2, DT_EXT_GZ, 180000},
        {"corvella.1.10.5." + P + ".exe", 1, DT_CHANNEL_STABLE, 0, 0, 2, DT_EXT_EXE, 100100005},
        {"corvella.0.17.71.win64.exe.gz", 1, DT_CHANNEL_STABLE, 0, 0, 0, DT_EXT_GZ, 170071},
        {"corvella.x.17", 0, DT_CHANNEL_NONE, 0, 0, 0, DT_EXT_NONE, 170000},
        // Numbers far past 32 bits neither overflow nor wrap into a small version.
        {"corvella.1.999999999.999999999." + P + ".exe.gz", 1, DT_CHANNEL_STABLE, 0, 0, 2, DT_EXT_GZ,
         100000000LL + 999999999LL * 10000 + 999999999LL},
        {"corvella.0.17.71." + P + ".p99999999999q99999999999.exe.gz", 1, DT_CHANNEL_ROLLOUT, INT32_MAX, INT32_MAX, 2,
         DT_EXT_GZ, 170071},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Starting at -1 shows that the call writes both numbers even for a key without a rollout
        // part, where 0 and 0 are expected.
        int32_t n = -1, m = -1;
        EXPECT_EQ(DT_IsExeBuild(c.key.c_str()), c.exe);
        // The word ".PREVIEW" is taken in capitals, but ".P10Q3" is not a rollout and gives
        // DT_CHANNEL_NONE. Rollout numbers too large for 32 bits stop at INT32_MAX.
        EXPECT_EQ(DT_GetBuildChannel(c.key.c_str(), &n, &m), c.channel);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(DT_GetBuildPlatform(c.key.c_str()) != 0, c.platform != 0);
        EXPECT_EQ(DT_GetBuildExtension(c.key.c_str()), c.extension);
        // A version is read even from a key that is no build: in "corvella.x.17" the x counts as
        // 0, 17 is the minor number and the absent patch is 0, giving 170000. A version above 0
        // therefore doesn't prove that the key is a build.
        EXPECT_EQ(DT_GetBuildVersion(c.key.c_str()), c.version);
    }
}

// Stricter than reading the fields: numbers must be plain digits of limited length, so "-1", "+1",
// "1e3" and an empty field are refused here although a lenient number reader would accept some of
// them. The key must also end in .exe.gz and be for this platform.
TEST_F(UpdateKeys, AllowedKeysAndTheNamesTheyAreWrittenUnder) {
    struct Case {
        std::string key;
        bool allowed;
        std::string name;
    } cases[] = {
        {"corvella.0.17.71." + P + ".exe.gz", true, "corvella.0.17.71." + P + ".exe"},
        {"Corvella.0.17.71." + P + ".Exe.Gz", true, "corvella.0.17.71." + P + ".exe"},
        {"corvella.0.17.71." + P + ".preview.exe.gz", true, "corvella.0.17.71." + P + ".exe"},
        {"corvella.1.2.3." + P + ".developer.exe.gz", true, "corvella.1.2.3." + P + ".exe"},
        {"corvella.0.17.71." + P + ".exe", false, ""},
        {"corvella.2.0.0." + P + ".exe.gz", false, ""},
        {"corvella.0.17.71.win64.exe.gz", false, ""},
        {"painter.0.17.71." + P + ".exe.gz", false, ""},
        {"corvella.0.17.99/sub." + P + ".exe.gz", false, ""},
        {"corvella.0.17.-1." + P + ".exe.gz", false, ""},
        {"corvella.0.17.+1." + P + ".exe.gz", false, ""},
        {"corvella.0.17.1e3." + P + ".exe.gz", false, ""},
        {"corvella.0.17.." + P + ".exe.gz", false, ""},
        {"corvella.0.17.1234567890." + P + ".exe.gz", false, ""},
        {"corvella.0.17.71." + P + ".exe.gz?x=1", false, ""},
        {"corvella.0.17.71." + P + ".a%2F.exe.gz", false, ""},
        {"corvella.0.17.71." + P + ".a&amp;b.exe.gz", false, ""},
        {"corvella.0.17.71 ." + P + ".exe.gz", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DT_IsAllowedBuild(c.key.c_str()) != 0, c.allowed);
        char name[256] = "unchanged";
        // Both functions must agree on each key. The name written is lower case and loses the
        // channel and ".gz", so the stable and the preview build of 0.17.71 end up under the same
        // file name.
        EXPECT_EQ(DT_BuildFileName(c.key.c_str(), name, sizeof(name)) != 0, c.allowed);
        if (c.allowed) {
            EXPECT_EQ(std::string(name), c.name);
        }
    }
}

// Only builds of the channel asked for compete: the rollout 0.17.71 is found although a stable
// 0.17.90 is listed. Keys that are not allowed, such as plain .exe or major 2, are passed over.
TEST_F(UpdateKeys, NewestBuildOfEachChannel) {
    struct Case {
        std::vector<std::string> keys;
        int channel;
        int expected;  // index into keys, -1 none
    } cases[] = {
        {{"corvella.0.17.71." + P + ".exe.gz", "corvella.0.17.80." + P + ".exe.gz"}, DT_CHANNEL_STABLE, 1},
        {{"corvella.0.17.71." + P + ".exe", "corvella.0.17.80." + P + ".exe"}, DT_CHANNEL_STABLE, -1},
        {{"corvella.0.17.71." + P + ".exe.gz", "corvella.2.0.0." + P + ".exe.gz"}, DT_CHANNEL_STABLE, 0},
        {{"corvella.0.17.71." + P + ".exe.gz", "CORVELLA.0.17.71." + P + ".EXE.GZ"}, DT_CHANNEL_STABLE, 0},
        {{"corvella.0.17.71." + P + ".p10q3.exe.gz", "corvella.0.17.90." + P + ".exe.gz"}, DT_CHANNEL_ROLLOUT, 0},
        {{"corvella.0.18.1." + P + ".preview.exe.gz", "corvella.0.18.2." + P + ".preview.exe.gz"},
         DT_CHANNEL_PREVIEW, 1},
        // A version past 32 bits is compared whole, not wrapped.
        {{"corvella.1.999999.1." + P + ".exe.gz", "corvella.1.0.0." + P + ".exe.gz"}, DT_CHANNEL_STABLE, 0},
        {{}, DT_CHANNEL_STABLE, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Listing(c.keys));
        // The count covers all keys held, including ones that can never be chosen: the two plain
        // .exe keys give 2 here and still no newest build. Each call replaces the list of the case
        // before.
        ASSERT_EQ(DT_SetBuildList(Listing(c.keys).c_str()), (int32_t)c.keys.size());
        const char *found = DT_FindNewestBuild(c.channel);
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            // Compares pointers, not text: the result must be the list's own entry. This also
            // tells apart two keys of equal version, where the first listed wins.
            EXPECT_EQ(found, dt_build_list.keys[c.expected]);
        }
    }
}

TEST_F(UpdateKeys, ListingsThatAreBrokenOrLie) {
    // A key without its closing tag ends the walk; the sizes belong to their own entry.
    EXPECT_EQ(DT_SetBuildList("<Key>a</Key><Size>12</Size><Key>b</Key><Key>c"), 2);
    EXPECT_STREQ(dt_build_list.keys[0], "a");
    EXPECT_STREQ(dt_build_list.keys[1], "b");
    EXPECT_EQ(DT_FindBuildSize("a"), 12);
    EXPECT_EQ(DT_FindBuildSize("b"), -1);
    // A negative size and one far too large are both reported as -1, the same answer as for an
    // entry without a size.
    EXPECT_EQ(DT_SetBuildList("<Key>a</Key><Size>-5</Size><Key>b</Key><Size>99999999999999</Size>"), 2);
    EXPECT_EQ(DT_FindBuildSize("a"), -1);
    EXPECT_EQ(DT_FindBuildSize("b"), -1);
    EXPECT_EQ(DT_SetBuildList("<Key>"), 0);
    EXPECT_EQ(DT_SetBuildList("no keys at all"), 0);
    EXPECT_EQ(DT_FindNewestBuild(DT_CHANNEL_STABLE), nullptr);
}

// The bucket is the device number's magnitude modulo 4096, and a key with p10q3 holds it when
// (bucket + 3) % 10 is 0. Bucket 17 gives 20 and is in; bucket 8 gives 11 and is out.
TEST_F(UpdateKeys, RolloutGroups) {
    const std::string key = "corvella.0.17.71." + P + ".p10q3.exe.gz";
    struct Case {
        int32_t device;
        // INT32_MIN has no positive counterpart in 32 bits, so its bucket must be worked out
        // without negating it there; 2147483648 % 4096 is 0.
        int bucket;
        bool in;
    } cases[] = {
        {7, 7, true},           {17, 17, true},        {4087, 4087, true}, {8, 8, false},
        {4096 + 7, 7, true},    {-7, 7, true},         {INT32_MIN, 0, false}, {INT32_MAX, INT32_MAX % 4096, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        DT_SetDeviceNumber(c.device);
        EXPECT_EQ(DT_GetRolloutBucket(), c.bucket);
        EXPECT_EQ(DT_IsInRollout(key.c_str()) != 0, c.in);
    }
    // N = 0 (or no N) holds no machine, and nothing divides by it.
    for (int32_t device : {0, 1, 4095}) {
        DT_SetDeviceNumber(device);
        EXPECT_EQ(DT_IsInRollout(("corvella.0.17.71." + P + ".p0q0.exe.gz").c_str()), 0);
        EXPECT_EQ(DT_IsInRollout(("corvella.0.17.71." + P + ".p0.exe.gz").c_str()), 0);
    }
    DT_SetDeviceNumber(0);
    // A key without a rollout part is in no group, while p1q0 below holds every bucket, since any
    // number modulo 1 is 0.
    EXPECT_EQ(DT_IsInRollout(("corvella.0.17.71." + P + ".exe.gz").c_str()), 0);
    EXPECT_EQ(DT_IsInRollout(("corvella.0.17.71." + P + ".p1q0.exe.gz").c_str()), 1);
}

// The answer is yes only for a strictly newer build that is stable or a rollout holding this
// device. Newer previews and developer builds don't raise the question.
TEST_F(UpdateKeys, TheQuickLabelsUpdateQuestion) {
    DT_SetDeviceNumber(7);
    struct Case {
        std::vector<std::string> keys;
        bool available;
    } cases[] = {
        {{}, false},
        {{Newer(0)}, false},
        {{Newer(1)}, true},
        {{Newer(1, ".exe")}, false},
        {{Newer(1, ".preview.exe.gz")}, false},
        {{Newer(1, ".developer.exe.gz")}, false},
        {{Newer(1, ".p10q3.exe.gz")}, true},   // bucket 7: (7 + 3) % 10 == 0
        {{Newer(1, ".p10q4.exe.gz")}, false},
        {{Newer(1, ".p0q3.exe.gz")}, false},
        {{Newer(0, ".p10q3.exe.gz")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Listing(c.keys));
        DT_SetBuildList(Listing(c.keys).c_str());
        EXPECT_EQ(DT_IsUpdateAvailable() != 0, c.available);
    }
}

TEST_F(UpdateKeys, ListCommandMarksTheNewestAndTheRollout) {
    DT_Init(nullptr);
    DT_SetDeviceNumber(7);
    Print_BeginCapture();
    Cmd_Execute("softwareUpdateList");
    char *empty = Print_EndCapture();
    EXPECT_NE(strstr(empty, "No build list available yet"), nullptr);
    // "junk" is no build but still counts towards the "4 builds online" expected below. The p0q1
    // key makes the command print a rollout whose N is 0, which must not be divided by.
    DT_SetBuildList(Listing({Newer(1), Newer(2, ".p10q3.exe.gz"), Newer(3, ".p0q1.exe.gz"), "junk"}).c_str());
    Print_BeginCapture();
    Cmd_Execute("softwareUpdateList");
    std::string text = Print_EndCapture();
    EXPECT_NE(text.find("ALLOWED STABLE    LATER"), std::string::npos) << text;
    // Device 7 falls in bucket 7, so this is the line of the p10q3 key.
    EXPECT_NE(text.find("(7+3)%10=0 MATCH"), std::string::npos) << text;
    EXPECT_NE(text.find("4 builds online"), std::string::npos) << text;
    Print_BeginCapture();
    Cmd_Execute("softwareUpdateDeveloper");
    std::string refused = Print_EndCapture();
    EXPECT_NE(refused.find("You must write Y"), std::string::npos);
    // TearDown still calls DT_FreeBuildList() after this, so freeing must also work once the
    // module is shut down.
    DT_Shutdown();
}

// What the fetch task hands back, taken on the main thread: a listing
// becomes the held one (the text is the completion's to free); nothing
// means the service did not answer.
TEST_F(UpdateKeys, ACompletedFetchTakesTheListingOrNotesTheFailure) {
    DT_FreeBuildList();
    // The failure comes first so that the later success can be seen to clear it.
    DT_OnBuildList(0);
    EXPECT_EQ(dt_build_list.count, 0);
    EXPECT_EQ(DT_GetFetchFailure(), DT_FAILURE_UNREACHABLE);
    std::string listing = Listing({Newer(1), Newer(2)});
    // The completion frees this text, so it needs its own Mem_Alloc block; the string's buffer
    // could not be handed over. The extra byte holds the closing null.
    char *text = (char *)Mem_Alloc((int64_t)listing.size() + 1);
    memcpy(text, listing.c_str(), listing.size() + 1);
    // From here the text belongs to the completion and must not be read or freed; the checks below
    // build their expected keys anew.
    DT_OnBuildList((intptr_t)text);
    // Stops the test on a wrong count, because the next lines index the first two keys.
    ASSERT_EQ(dt_build_list.count, 2);
    EXPECT_EQ(dt_build_list.keys[0], Newer(1));
    EXPECT_EQ(dt_build_list.keys[1], Newer(2));
    EXPECT_EQ(DT_GetFetchFailure(), DT_FAILURE_NONE);
    EXPECT_EQ(DT_FindBuildSize(Newer(2).c_str()), 1234);
}

}  // namespace
