// The lagometer's picture on a headless renderer: it is uploaded when a
// pixel of the graph changed and never again for an equal picture, since
// every upload makes the next frame draw.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "tests/widgets/widget_test_env.h"
#include "utilities/print.h"
#include "win/win_frame.h"
#include "win/win_mt_system.h"

namespace {

constexpr int32_t kColumns = 8;

class LagometerUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        WidgetTest_InitHunk();
        saved_print_flags = print_flags;
        Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
        win_scale_level = 0;
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        ASSERT_TRUE(R_Init(64, 64, nullptr)) << "no headless OpenGL device";
        WG_Init();
        root = WG_Create(nullptr, "root");
        WG_SetRight(root, WG_EDGE_WIDTH, 64);
        WG_SetBottom(root, WG_EDGE_HEIGHT, 64);
        SetTimes(16, 10);
        graph = UI_CreateLagometer(root, kColumns);
        WG_SetRight(graph, WG_EDGE_WIDTH, kColumns);
        WG_SetBottom(graph, WG_EDGE_HEIGHT, UI_LAGOMETER_HEIGHT);
        WG_UpdateLayout(root);
    }
    void TearDown() override {
        WG_Shutdown();
        R_Shutdown();
        for (double &t : win_frame_times) {
            t = 0;
        }
        Print_SetFlags(saved_print_flags);
    }
    static void SetTimes(double whole, double wait) {
        for (double &t : win_frame_times) {
            t = 0;
        }
        win_frame_times[WIN_STAT_FRAME] = whole;
        win_frame_times[WIN_STAT_WAIT] = wait;
    }
    // One frame's think; how many image uploads it made.
    int32_t Step() {
        int32_t locks = rb_lock_count;
        WG_Send(graph, MSG_THINK, 0, 0, nullptr);
        return rb_lock_count - locks;
    }
    lagometer_t *Graph() { return (lagometer_t *)WG_GetData(graph); }

    ScopedHome home;
    widget_t *root = nullptr;
    widget_t *graph = nullptr;
    int32_t saved_print_flags = 0;
};

TEST_F(LagometerUpload, AnEqualPictureIsNotUploadedAgain) {
    // Until every column shows the same frame (the graph's creation drew
    // the first), each step changes the picture.
    for (int32_t i = 1; i < kColumns; i++) {
        EXPECT_EQ(Step(), 1) << "step " << i;
    }
    EXPECT_EQ(Step(), 0) << "equal frames scroll an equal picture";
    EXPECT_EQ(Step(), 0);
    // A different frame changes the newest column, and is shown.
    SetTimes(30, 5);
    EXPECT_EQ(Step(), 1);
    lagometer_t *g = Graph();
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> shown((size_t)g->width * g->height * 4);
    ASSERT_TRUE(RB_ReadImage(g->image, shown.data()));
    EXPECT_EQ(memcmp(shown.data(), g->pixels, shown.size()), 0) << "the image shows the graph";
}

}  // namespace
