// Python's http.server from Debian as a real peer, serving files made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "net_fixture.h"

extern char** environ;

namespace {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class PythonPeerTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
        served_ = dir_ + "/served";
        ASSERT_EQ(::mkdir(served_.c_str(), 0700), 0);
        for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(10000), size_t(1) << 20}) {
            std::string bytes(size, '\0');
            uint32_t x = uint32_t(size) * 2654435761u + 1;
            for (auto& c : bytes) {
                x = x * 1103515245u + 12345u;
                c = char(x >> 24);
            }
            const std::string name = "file" + std::to_string(size) + ".bin";
            std::ofstream(served_ + "/" + name, std::ios::binary) << bytes;
            files_.push_back({name, bytes});
        }
        // Port 0: the server takes a free port itself and names it on its first line of output.
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<const char*> args = {"/usr/bin/python3", "-u",        "-m",          "http.server",   "0",
                                         "--bind",           "127.0.0.1", "--directory", served_.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, const_cast<char**>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ASSERT_EQ(rc, 0);
        std::string text;
        const long long end = NowMs() + 30000;
        while (NowMs() < end && text.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        // Kept open while the server runs: a closed pipe would kill it at its next line.
        output_ = out[0];
        const size_t at = text.find(" port ");
        ASSERT_NE(at, std::string::npos) << "http.server said: " << text;
        port_ = std::atoi(text.c_str() + at + 6);
        ASSERT_GT(port_, 0) << text;
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
        NetFixture::TearDown();
    }
    std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

    // Steps the slot until it ends; its result.
    int Finish(int index)
    {
        int result = -1, detail = -1;
        EXPECT_TRUE(PumpUntil([&] {
            GetDownloadSlotState(index, &result, &detail, nullptr, nullptr);
            return result != -1;
        }));
        EXPECT_TRUE(result == 0 || detail == 1) << "detail " << detail;
        return result;
    }

    struct Served {
        std::string Name, Bytes;
    };
    std::string served_;
    std::vector<Served> files_;
    int port_ = 0;
    pid_t pid_ = 0;
    int output_ = -1;
};

TEST_F(PythonPeerTest, GetAndHeadIntoMemoryAndFilesAreByteIdentical)
{
    for (const auto& f : files_) {
        SCOPED_TRACE(f.Name);
        void* block = nullptr;
        const int inMemory = StartHttpTransfer(kHttpGet, Url(f.Name).c_str(), 0, nullptr, &block, nullptr, 0);
        ASSERT_GE(inMemory, 0);
        ASSERT_EQ(Finish(inMemory), 0);
        int received = -1;
        GetDownloadSlotState(inMemory, nullptr, nullptr, nullptr, &received);
        ASSERT_EQ(received, int(f.Bytes.size()));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(std::string(static_cast<char*>(block), f.Bytes.size()) == f.Bytes);
        FreeMemoryBlock(block);
        CloseDownloadSlot(inMemory);

        const std::string path = dir_ + "/copy.bin";
        const int toFile = StartHttpTransfer(kHttpGet, Url(f.Name).c_str(), 0, path.c_str(), nullptr, nullptr, 0);
        ASSERT_GE(toFile, 0);
        ASSERT_EQ(Finish(toFile), 0);
        CloseDownloadSlot(toFile);
        EXPECT_TRUE(ReadWholeFile(path) == f.Bytes);

        const int head = StartHttpTransfer(kHttpHead, Url(f.Name).c_str(), 0, nullptr, nullptr, nullptr, 0);
        ASSERT_GE(head, 0);
        ASSERT_EQ(Finish(head), 0);
        int length = -1;
        GetDownloadSlotState(head, nullptr, nullptr, &length, nullptr);
        EXPECT_EQ(length, int(f.Bytes.size()));
        CloseDownloadSlot(head);
    }
}

TEST_F(PythonPeerTest, AMissingFileIsA404)
{
    void* block = nullptr;
    const int index = StartHttpTransfer(kHttpGet, Url("missing.bin").c_str(), 0, nullptr, &block, nullptr, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Finish(index), 2);
    int detail = 0;
    GetDownloadSlotState(index, nullptr, &detail, nullptr, nullptr);
    EXPECT_EQ(detail, 1);
    EXPECT_EQ(block, nullptr);
    CloseDownloadSlot(index);
}

}  // namespace
