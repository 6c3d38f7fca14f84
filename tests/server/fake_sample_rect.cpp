// The calculation tests record the rectangle requests a link makes and decide
// what each one answers (nodes still missing, say); the engine's own sampler
// would read real layers instead.
#include "tests/server/engine_fixture.h"

int32_t SV_SampleRect(sv_rect_request_t *request, int32_t, int32_t) {
    calc.rect_requests.push_back(*request);
    return calc.sample_rect ? calc.sample_rect(request) : 0;
}
