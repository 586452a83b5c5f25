// Test fixture: a fresh log in a temporary start directory, a fake clock and a captured
// debugger output.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/library_state.h"
#include "core/log.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"

// Each test gets its own directory as the start directory, so Log.txt is created fresh there.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the
        // created directory.
        char pattern[] = "/tmp/tarvo_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        // A full copy of the library state, owned here and restored and deleted in TearDown.
        saved_ = new LibraryState(gLibraryState);
        LibraryState& state = gLibraryState;
        std::snprintf(state.StartDirectory, sizeof state.StartDirectory, "%s", directory_.c_str());
        state.LogOff = 0;
        state.UserWindowMode = 0;
        state.DatedLogName = 0;
        // Lines carry no time prefix unless a test clears NoTimeStamp and recreates the log.
        state.NoTimeStamp = 1;
        // CreateLogFile records this 5000 ms as the start time that later time stamps count from.
        clock_.SetMilliseconds(5000);
        plat::SetClock(&clock_);
        // Everything sent to the debugger is appended to debug_ for comparison.
        plat::SetDebugOutputSink([this](const char* text) { debug_ += text; });
        CreateLogFile();
    }

    void TearDown() override
    {
        // The sink and clock are detached before the state is put back, so nothing later writes
        // into this fixture.
        plat::SetDebugOutputSink({});
        plat::SetClock(nullptr);
        // Keep the allocator's list and the lock as they are now; put the rest back.
        LibraryState now = gLibraryState;
        gLibraryState = *saved_;
        gLibraryState.BlockList = now.BlockList;
        gLibraryState.ApiLock = now.ApiLock;
        delete saved_;
        // Removes the temporary directory and every log file in it.
        std::system(("rm -rf '" + directory_ + "'").c_str());
    }

    std::string ReadFile(const std::string& name = "Log.txt") const
    {
        std::ifstream in(directory_ + "/" + name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool FileExists(const std::string& name = "Log.txt") const { return std::ifstream(directory_ + "/" + name).good(); }

    std::string directory_;
    std::string debug_;
    plat::FakeClock clock_;
    LibraryState* saved_ = nullptr;
};
