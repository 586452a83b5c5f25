// Libraries opened on first call: the stand-in calls the real function, and a library or symbol
// that is not there is reported instead of loaded.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/kernel/lazy_library.h"

namespace {

using Cosine = double (*)(double);

TEST(LazyLibrary, StandInCallsTheFunctionOpenedOnFirstUse)
{
    plat::LazyFunction<Cosine> cosine{"libm.so.6", "cos"};
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_DOUBLE_EQ(cosine(M_PI), -1.0);
    EXPECT_TRUE(plat::LazyLibraryAvailable("libm.so.6"));
}

TEST(LazyLibrary, MissingLibraryOrSymbolIsReportedNotCalled)
{
    EXPECT_FALSE(plat::LazyLibraryAvailable("libtarvo-not-installed.so.1"));
    EXPECT_EQ(plat::LazyLibrarySymbol("libtarvo-not-installed.so.1", "cos"), nullptr);
    EXPECT_EQ(plat::LazyLibrarySymbol("libm.so.6", "tarvo_no_such_function"), nullptr);
    plat::LazyFunction<Cosine> missing{"libm.so.6", "tarvo_no_such_function"};
    EXPECT_DEATH(missing(0.0), "tarvo_no_such_function");
}

}  // namespace
