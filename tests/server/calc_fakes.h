// Fakes of the modules the calculation loop and the frame scheduler call
// that are built later (unmapping and saving, the storage client, the other
// frame stages, compositing, stroke tiles), recording their calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/sv_local.h"

struct CalcFakes {
    std::vector<std::string> stages;  // frame stages in call order
    std::vector<std::pair<int32_t, int32_t>> unmap_loops;  // stop, margin
    std::vector<int32_t> calc_stops;
    std::vector<int32_t> saved;
    std::vector<std::pair<int32_t, int>> commits;  // budget, force
    std::vector<std::vector<uint8_t>> packets;     // what reached the transport
    int parse_result = 1;
    int unmap_result = 1;
    // Rectangle requests: fills the buffer and returns the missing count.
    std::function<int32_t(sv_rect_request_t *)> sample_rect;
    std::vector<sv_rect_request_t> rect_requests;
};
extern CalcFakes calc;

// Points the engine at a transport that records the packets it is handed.
void CalcFakes_Connect(void);
