// A fresh library per test: a temporary start directory, the headless window back end, a
// fake clock that moves on every read (so the start-up's timed loops end at once) and a
// class name of this process's own (tests run side by side in separate processes).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/library_state.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "platform/window/window.h"

// The fake clock, letting a test watch the threads that sleep on it (the message thread sleeps
// 17 ms between its calls).
class WatchedClock : public plat::FakeClock {
public:
    void Sleep(uint32_t milliseconds) override
    {
        if (auto watch = OnSleep.load()) watch(milliseconds);
        FakeClock::Sleep(milliseconds);
    }
    std::atomic<void (*)(uint32_t milliseconds)> OnSleep{nullptr};
};

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvo-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::memset(&gLibraryState, 0, sizeof gLibraryState);
        plat::ResetWindowSystemForTests();
        ASSERT_TRUE(plat::SelectWindowBackend("headless"));
        plat::HeadlessSetDesktop(1024, 768, 32);
        clock_.SetAdvancePerRead(1);
        plat::SetClock(&clock_);
        std::string cls = "TarvoTest" + std::to_string(getpid());
        std::strcpy(gLibraryState.WindowClassName, cls.c_str());
    }
    void TearDown() override
    {
        plat::ResetWindowSystemForTests();
        plat::SetClock(nullptr);
        (void)!chdir(oldDir_.c_str());
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (!getenv("TARVO_KEEP_TEST_DIR")) (void)!system(cmd.c_str());
    }
    std::string ReadLog() const
    {
        std::ifstream in(dir_ + "/Log.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // True when each text appears in the log after the one before it.
    ::testing::AssertionResult LogHasInOrder(std::initializer_list<const char*> texts) const
    {
        std::string log = ReadLog();
        size_t at = 0;
        for (const char* t : texts) {
            std::string needle;  // the log writes CR LF
            for (const char* p = t; *p; ++p) {
                if (*p == '\n') needle += '\r';
                needle += *p;
            }
            size_t found = log.find(needle, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "missing or out of order: " << plat::Cp932ToUtf8(t);
            at = found + needle.size();
        }
        return ::testing::AssertionSuccess();
    }
    WatchedClock clock_;
    std::string dir_, oldDir_;
};
