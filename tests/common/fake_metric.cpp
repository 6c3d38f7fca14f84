// The interface metrics of the widget toolkit, which is not in this tree
// yet: the same rule (a size at 96 dpi scaled for the interface scale level).
#include <stdint.h>

int32_t Metric_Scale(int32_t value, int32_t level) {
    static const int32_t dpi[5] = {96, 120, 144, 192, 240};
    return level < 0 || level > 4 ? 0 : value * dpi[level] / 96;
}
