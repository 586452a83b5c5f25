// The exact figures of the blend operations, checked on the renderer's own operations, on the
// reference model, and end to end through one-pixel draws.
#include <gtest/gtest.h>

#include "reference_model.h"
#include "softrender/blit_core.h"
#include "test_util.h"

namespace {

using namespace softrender_detail;

// Each case runs a renderer operation and its reference-model twin on the same inputs, and checks
// both against one worked figure.
TEST(BlendRules, MaskOperations)
{
    struct Case {
        const char* What;
        uint32_t Lib, Model, Expected;
    };
    const Case cases[] = {
        {"add 0x0821 with repair", CarryAdd0(0x0821, 0x0821, true), ref::CarryAdd(0, 0x0821, 0x0821, true), 0x0822},
        {"add 0x0821 without repair", CarryAdd0(0x0821, 0x0821, false), ref::CarryAdd(0, 0x0821, 0x0821, false),
         0x0002},
        {"add full green with repair", CarryAdd0(0x07E0, 0x07E0, true), ref::CarryAdd(0, 0x07E0, 0x07E0, true), 0x0FE0},
        {"add full green without repair", CarryAdd0(0x07E0, 0x07E0, false), ref::CarryAdd(0, 0x07E0, 0x07E0, false),
         0x0FC0},
        {"kind 1 add red carry into X", CarryAdd1(0xFFFFFF, 0x808080, true), ref::CarryAdd(1, 0xFFFFFF, 0x808080, true),
         0x01FFFFFF},
        {"kind 1 subtract 0", BorrowSub1(0, 0xFF123456), ref::BorrowSub(1, 0, 0xFF123456), 0x00133556},
        {"kind 0 subtract 0 from white", BorrowSub0(0, 0xFFFF), ref::BorrowSub(0, 0, 0xFFFF), 0xFFDF},
        {"kind 0 subtract 0 from black", BorrowSub0(0, 0), ref::BorrowSub(0, 0, 0), 0x0800},
        {"kind 1 subtract 0 from black", BorrowSub1(0, 0), ref::BorrowSub(1, 0, 0), 0x00010100},
        {"per-byte add", SatAddBytes(0x80FFFFFF, 0x80808080), ref::ByteSatAdd(0x80FFFFFF, 0x80808080), 0xFFFFFFFF},
        {"per-byte subtract", SatSubBytes(0x01010101, 0x00808080), ref::ByteSatSub(0x01010101, 0x00808080), 0x007F7F7F},
        {"halving average kind 0", HalfAverage0(0xFFFF, 0xFFFF), ref::HalfAvg(0, 0xFFFF, 0xFFFF), 0xF7DE},
        {"halving average kind 1", HalfAverage1(0xFFFFFFFF, 0xFFFFFFFF), ref::HalfAvg(1, 0xFFFFFFFF, 0xFFFFFFFF),
         0x00FEFEFE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Lib, c.Expected) << c.What;
        EXPECT_EQ(c.Model, c.Expected) << c.What;
    }
}

TEST(BlendRules, PairedOperationsMatchTheModel)
{
    // 20000 pairs from a fixed seed; ASSERT stops at the first mismatch and prints both inputs in
    // hex.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        uint32_t Y = rng(), D = rng();
        ASSERT_EQ(PairedAdd(Y, D), ref::PairAdd(Y, D)) << std::hex << Y << " " << D;
        ASSERT_EQ(PairedSub(Y, D), ref::PairSub(Y, D)) << std::hex << Y << " " << D;
    }
    // The left pixel of a pair is the single operation without repair.
    EXPECT_EQ(PairedAdd(0x0821, 0x0821) & 0xFFFF, 0x0002u);
    // The right pixel's blue low bit holds the left pixel's red carry.
    EXPECT_EQ(PairedAdd(0x0000F800, 0x0000F800) >> 16, 0x0001u);
}

class BlendRulesDraw : public SoftRenderTest {
protected:
    // One source pixel drawn onto one destination pixel with the current state.
    uint32_t Draw1(int kind, uint32_t s, uint32_t d, MEMIMG* graph = nullptr)
    {
        // Fresh one-pixel images on each call, so nothing carries over between draws; graph, when
        // given, is the last argument to DrawMemImg.
        Img src(1, 1, kind), dst(1, 1, kind);
        src.Set(0, 0, s);
        dst.Set(0, 0, d);
        DrawMemImg(&dst.M, &src.M, 0, 0, 0, graph);
        return dst.Get(0, 0);
    }
};

TEST_F(BlendRulesDraw, OperationFigures)
{
    Img graph(1, 1, 2);
    graph.Set(0, 0, 255);  // weight 255 with the default border table
    SetState(0, 255, 0xFFFFFF);
    EXPECT_EQ(Draw1(0, 31, 0, &graph.M) & 31, 30u);  // weighted mix W = 255, k = 8 never reaches the source

    SetState(4, 0, 0xFFFFFF);
    // Both results equal the halving average of two whites worked out in the mask cases.
    EXPECT_EQ(Draw1(1, 0xFFFFFF, 0xFFFFFF), 0x00FEFEFEu);
    EXPECT_EQ(Draw1(0, 0xFFFF, 0xFFFF), uint32_t(30 << 11 | 62 << 5 | 30));

    SetState(1, 128, 0xFFFFFF);
    EXPECT_EQ(Draw1(0, 31, 0) & 31, 15u);  // halving average
    SetState(1, 129, 0xFFFFFF);
    // BlendMix64Table[32][31][0] = 15 in the table test backs this figure.
    EXPECT_EQ(Draw1(0, 31, 0) & 31, 15u);  // Mix64 slab 32
    for (int p : {1, 2, 3}) {
        SetState(1, p, 0xFFFFFF);
        // Parameters 1 to 3 leave the destination 0x1234 untouched.
        EXPECT_EQ(Draw1(0, 0xFFFF, 0x1234), 0x1234u) << p;
    }
    SetState(0, 255, 0xFEFFFF);
    // The top byte of the colour, 0xFE, lowers only the red of white, from 31 to 30, while green
    // 63 and blue 31 stay.
    EXPECT_EQ(Draw1(0, 0xFFFF, 0), uint32_t(30 << 11 | 63 << 5 | 31));

    const ref::State st{1, 254, 0xFFFFFF, 1};
    EXPECT_EQ(ref::Operation(0, st, false, 0, false, 255, false, 0, 31), 1u);
    const ref::State st1{1, 1, 0xFFFFFF, 1};
    EXPECT_EQ(ref::Operation(0, st1, false, 0, false, 255, false, 0, 31), 31u);
    const ref::State st128{1, 128, 0xFFFFFF, 1};
    EXPECT_EQ(ref::Operation(0, st128, false, 0, false, 255, true, 31, 0), 15u);
    const ref::State w16{0, 255, 0xFFFFFF, 1};
    EXPECT_EQ(ref::Operation(1, w16, true, 255, true, 255, false, 31, 0) & 0xFF, 30u);  // W = 255 x 255, k = 16
}

// The tables are global; the closing BuildBlendTables call builds them again after the
// border-table calls here have changed BlendGraphBorderTable.
TEST(BlendTables, Figures)
{
    BuildBlendTables();
    EXPECT_EQ(BlendMulTable[255][31], 31);
    // 254 * 31 / 255 = 30.88 comes out 30, and -31 comes out -30 in the signed row, so both round
    // toward zero; 4 * 63 / 255 = 0.98 comes out 0.
    EXPECT_EQ(BlendMulTable[254][31], 30);
    EXPECT_EQ(BlendMulSignedRow(254)[-31], -30);
    EXPECT_EQ(BlendMulSignedRow(4)[63], 0);
    EXPECT_EQ(BlendMulTableSigned[7][511], 0);
    EXPECT_EQ(BlendMix64Table[32][31][0], 15);
    EXPECT_EQ(BlendMix64Table[1][63][0], 1);
    BuildBlendGraphBorderTable(nullptr, 0, 100);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendGraphBorderTable[i], 255);
    BuildBlendGraphBorderTable(nullptr, 128, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendGraphBorderTable[i], i);
    BuildBlendGraphBorderTable(nullptr, 255, 0);
    EXPECT_EQ(BlendGraphBorderTable[0], 0);
    EXPECT_EQ(BlendGraphBorderTable[255], 1);
    BuildBlendTables();
}

}  // namespace
