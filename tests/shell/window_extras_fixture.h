// The library started in window mode at 640 x 480, with the API lock held as inside a library
// call; a test may set up a menu (or other kept options) before the start.
#pragma once
#include <string>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "library_fixture.h"
#include "platform/window/extras.h"
#include "shell/message_loop.h"
#include "tarvo.h"

class WindowExtrasFixture : public LibraryFixture {
protected:
    void SetUp() override { LibraryFixture::SetUp(); }
    void Start()
    {
        gLibraryState.WindowMode = 1;
        ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
        window_ = gLibraryState.Window;
        LockLibraryApi();
    }
    void TearDown() override
    {
        if (started_) {
            UnlockLibraryApi();
            ApiTerminateLibrary();
        }
        LibraryFixture::TearDown();
    }
    // Delivers what waits in the queue (the procedure runs as in ProcessMessage).
    void Pump()
    {
        for (int i = 0; i < 4; ++i) ShellProcessMessage();
    }
    bool LogHas(const char* line) const
    {
        std::string needle;
        for (const char* p = line; *p; ++p) {
            if (*p == '\n') needle += '\r';
            needle += *p;
        }
        return ReadLog().find(needle) != std::string::npos;
    }
    plat::HWND window_ = nullptr;
    bool started_ = false;
};
