// Python's http.server from Debian as a real peer, serving files made here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/memory.h"
#include "net_fixture.h"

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
        // Skipping in SetUp skips the test body.
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
        served_ = dir_ + "/served";
        ASSERT_EQ(::mkdir(served_.c_str(), 0700), 0);
        // The sizes cover an empty file, a single byte, one either side of 4096 bytes, a size that
        // is not a multiple of 4096, and 1 MiB.
        for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(10000), size_t(1) << 20}) {
            std::string bytes(size, '\0');
            // The seed depends on the size, so every file has different bytes. Each byte is the
            // top 8 bits of a linear congruential step.
            uint32_t x = uint32_t(size) * 2654435761u + 1;
            for (auto& c : bytes) {
                x = x * 1103515245u + 12345u;
                c = char(x >> 24);
            }
            const std::string name = "file" + std::to_string(size) + ".bin";
            // The temporary stream is flushed and closed at the end of this statement, before the
            // server is started.
            std::ofstream(served_ + "/" + name, std::ios::binary) << bytes;
            files_.push_back({name, bytes});
        }
        // Port 0: the server takes a free port itself and names it on its first line of output.
        port_ = server_.Start(
            {"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", served_});
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        server_.Stop();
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
        // Any failure other than detail 1 fails the test, while the 404 case still gets its result
        // back.
        EXPECT_TRUE(result == 0 || detail == 1) << "detail " << detail;
        return result;
    }

    struct Served {
        std::string Name, Bytes;
    };
    std::string served_;
    std::vector<Served> files_;
    PeerProcess server_;
    int port_ = 0;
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
        // The received count must equal the file size, including 0 for the empty file.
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
        // The copy is read only after its slot has been closed.
        EXPECT_TRUE(ReadWholeFile(path) == f.Bytes);

        const int head = StartHttpTransfer(kHttpHead, Url(f.Name).c_str(), 0, nullptr, nullptr, nullptr, 0);
        ASSERT_GE(head, 0);
        ASSERT_EQ(Finish(head), 0);
        int length = -1;
        GetDownloadSlotState(head, nullptr, nullptr, &length, nullptr);
        // The length of a HEAD transfer comes from the server's Content-Length, which equals the
        // file size.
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
    // A failed transfer into memory leaves the block pointer null.
    EXPECT_EQ(block, nullptr);
    CloseDownloadSlot(index);
}

}  // namespace
