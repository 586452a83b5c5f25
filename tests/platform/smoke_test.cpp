#include <gtest/gtest.h>

namespace plat { int PlatformLayerVersion(); }

TEST(PlatformSmoke, LayerLinks) { EXPECT_EQ(plat::PlatformLayerVersion(), 1); }
