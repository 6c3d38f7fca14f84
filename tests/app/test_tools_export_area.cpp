// File > Export > Everything on a canvas without edges writes what the
// person sees: the painting of the visible layers, not the reach of layers
// hidden from view.
#include "corvella/app/com_local.h"
#include "tests/app/tools_fixture.h"

namespace {

class ExportAreaTest : public ToolsTest {
  protected:
    int32_t AddLayer(const char16_t *name) {
        snapshot_t *s = SV_BeginChange(u"Change", nullptr, 0);
        layer_t *layer = s ? SV_CreateLayer(s, 0, name, 0) : nullptr;
        EXPECT_NE(layer, nullptr);
        return layer ? layer->id : 0;
    }
    void Hide(int32_t id) {
        snapshot_t *s = SV_BeginChange(u"Hide", nullptr, 0);
        ASSERT_NE(s, nullptr);
        s->layersById[id]->flags &= ~LAYER_VISIBLE;
    }
    // The area the export tool takes when Everything is chosen on the
    // export area tool's ribbon, after a frame of the program.
    std::vector<float> Everything() {
        Settle();
        EXPECT_EQ(Com_UpdateServerFrame(0), 1);
        Select(TOOL_SLICE);
        Select(TOOL_EXPORT);
        const float *r = com.transform.export_rect;
        return {r[0], r[1], r[2], r[3]};
    }
};

TEST_F(ExportAreaTest, EverythingIsThePaintingOfTheVisibleLayers) {
    const float h = Com_Metric(100);  // half the side of the square the export starts with
    struct {
        int hidden;  // how many of the two big layers are hidden
        bool small;  // the small painting is there
        std::vector<float> area;
    } cases[] = {
        {2, true, {1000, 800, 2100, 1200}},     // the picture: only the small painting shows
        {1, true, {-500, -400, 2100, 1600}},    // the first big layer shows too
        {0, true, {-500, -400, 3000, 2000}},    // every layer shows
        {2, false, {-h, -h, h, h}},             // nothing shows: the square about the view's centre
    };
    for (const auto &c : cases) {
        NewDocument();
        com.target.x = com.target.y = 0.0f;
        int32_t big[2] = {AddLayer(u"Sky"), AddLayer(u"Sea")};
        FillRect(big[0], -500, -400, 1500, 1600, 0.2f, 0.4f, 0.8f);
        FillRect(big[1], 0, 0, 3000, 2000, 0.1f, 0.5f, 0.3f);
        if (c.small) {
            FillRect(AddLayer(u"Boat"), 1000, 800, 2100, 1200, 0.8f, 0.2f, 0.1f);
        }
        for (int i = 0; i < c.hidden; i++) {
            Hide(big[1 - i]);
        }
        EXPECT_EQ(Everything(), c.area) << c.hidden << " big layers hidden, small painting " << c.small;
        Select(TOOL_PAINT);
        SV_Shutdown();
    }
}

// A page keeps its own edges, whatever shows on it.
TEST_F(ExportAreaTest, EverythingOnAPageIsThePage) {
    NewDocument(600, 400);
    int32_t id = AddLayer(u"Sky");
    FillRect(id, 100, 100, 200, 200, 0.2f, 0.4f, 0.8f);
    Hide(id);
    int32_t min[2], max[2];
    ASSERT_TRUE(Com_GetCanvasBounds(min, max));
    EXPECT_EQ(Everything(), (std::vector<float>{(float)min[0], (float)min[1], (float)max[0], (float)max[1]}));
    Select(TOOL_PAINT);
    SV_Shutdown();
}

}  // namespace
