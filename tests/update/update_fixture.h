// The update tests' bench: a private home, a loopback HTTPS service that the
// program trusts and uses as its update host, a signing key whose public
// half is the "update_public_key" setting, and a folder builds go to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/update/https_service.h"

struct PublishedBuild {
    std::string key;
    std::string packed;     // what the service sends for the key
    std::string signature;  // what it sends for key + ".sig"
    int64_t listed_size;    // the listing's <Size>
};

// The service, the key and the build folder, for any fixture: Begin() in a
// home that is already private, End() before it goes.
struct UpdateWorld {
    void Begin();
    void End();

    // A key of this platform whose version is the running build's plus `step`.
    static std::string NewerKey(int step, const std::string &channel = "");
    // The gzip stream of `data`.
    static std::string Gzip(const std::string &data);
    std::string Sign(const std::string &data);
    // A build of `data`, packed and signed as the maker does.
    PublishedBuild Build(const std::string &key, const std::string &data);
    // Serves the listing of `builds` at the endpoint and each build beside it.
    void Publish(const std::vector<PublishedBuild> &builds);
    // Waits until the download thread has finished; its state.
    int32_t WaitForDownload();
    // The names in the build folder.
    std::vector<std::string> FolderNames();

    std::string home;
    std::string folder;
    HttpsService service;
    unsigned char secret[64];
};

class UpdateBench : public ::testing::Test, public UpdateWorld {
  protected:
    void SetUp() override;
    void TearDown() override { End(); }
};
