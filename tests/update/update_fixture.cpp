/*
 * Sets up and tears down the world that update tests run in, and makes the signed builds they
 * download. Begin starts the loopback service, points the program at it through environment
 * variables and stores a new public key as a setting, while the secret half stays in the object
 * for Sign. Build packs and signs some bytes under a key, and Publish puts such builds on the
 * service and hands the program the same listing. WaitForDownload and FolderNames show the
 * outcome.
 */
#include "tests/update/update_fixture.h"

#include <dirent.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "corvella/app/com_update.h"
#include "tests/common/test_env.h"
#include "utilities/mt_variable.h"

void UpdateBench::SetUp() {
    TestEnv_Home();
    // Begin reads HOME, so the private home has to be set first; otherwise the builds folder would
    // land in the caller's own home.
    Begin();
}

void UpdateWorld::Begin() {
    home = getenv("HOME");
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(service.Start(home)) << "the loopback HTTPS service did not start";
    setenv("CORVELLA_HTTP_CA_FILE", service.CaFile().c_str(), 1);
    setenv("CORVELLA_UPDATE_HOST", service.Host().c_str(), 1);
    unsigned char public_key[32];
    crypto_sign_keypair(public_key, secret);
    char hex[65];
    sodium_bin2hex(hex, sizeof(hex), public_key, sizeof(public_key));
    MT_SetVariableString("update_public_key", hex);
    folder = home + "/builds";
    mkdir(folder.c_str(), 0700);
    snprintf(dt_build_folder, sizeof(dt_build_folder), "%s", folder.c_str());
    dt_download.state = DT_DOWNLOAD_IDLE;
    dt_download.progress = 0;
}

void UpdateWorld::End() {
    // The download thread gets time to finish before the service it reads from is stopped.
    WaitForDownload();
    DT_Shutdown();
    service.Stop();
    dt_build_folder[0] = 0;
    dt_download.state = DT_DOWNLOAD_IDLE;
    unsetenv("CORVELLA_HTTP_CA_FILE");
    unsetenv("CORVELLA_UPDATE_HOST");
}

std::string UpdateWorld::NewerKey(int step, const std::string &channel) {
    // The version packs three parts into one number, with four decimal digits for each lower part:
    // 100020003 becomes 1.2.3, and a step of 1 then makes 1.2.4.
    int64_t v = DT_OwnVersion() + step;
    return "corvella." + std::to_string(v / 100000000) + "." + std::to_string(v / 10000 % 10000) + "." +
           std::to_string(v % 10000) + "." + DT_PlatformName() + (channel.empty() ? "" : "." + channel) + ".exe.gz";
}

std::string UpdateWorld::Gzip(const std::string &data) {
    z_stream z = {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string UpdateWorld::Sign(const std::string &data) {
    unsigned char signature[64];
    crypto_sign_detached(signature, nullptr, (const unsigned char *)data.data(), data.size(), secret);
    return std::string((const char *)signature, 64);
}

PublishedBuild UpdateWorld::Build(const std::string &key, const std::string &data) {
    PublishedBuild b;
    b.key = key;
    b.packed = Gzip(data);
    // The signature covers the unpacked bytes, not the gzip stream.
    b.signature = Sign(data);
    b.listed_size = (int64_t)b.packed.size();
    return b;
}

void UpdateWorld::Publish(const std::vector<PublishedBuild> &builds) {
    std::string listing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>builds</Name>";
    for (const PublishedBuild &b : builds) {
        listing += "<Contents><Key>" + b.key + "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><Size>" +
                   std::to_string(b.listed_size) + "</Size></Contents>";
        HttpsRoute build;
        build.body = b.packed;
        service.Set(DT_ENDPOINT_PATH + b.key, build);
        HttpsRoute signature;
        signature.body = b.signature;
        service.Set(DT_ENDPOINT_PATH + b.key + ".sig", signature);
    }
    HttpsRoute list;
    list.body = listing + "</ListBucketResult>";
    service.Set(DT_ENDPOINT_PATH, list);
    DT_SetBuildList(list.body.c_str());
}

int32_t UpdateWorld::WaitForDownload() {
    // 6000 looks of 5 ms bound the wait to about 30 seconds; after that the state is returned as
    // it stands.
    for (int i = 0; i < 6000 && __atomic_load_n(&dt_download.state, __ATOMIC_SEQ_CST) == DT_DOWNLOAD_RUNNING; i++) {
        usleep(5000);
    }
    return dt_download.state;
}

std::vector<std::string> UpdateWorld::FolderNames() {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}
