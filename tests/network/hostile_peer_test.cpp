// Misbehaving peers written in Python (hostile_peer.py): a framed peer flooding a program that
// reads nothing, and HTTP servers with bad status lines, encoded bodies and broken transfers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/memory.h"
#include "net_fixture.h"
#include "platform/kernel/file_system.h"

namespace {

// Checks only the fixed interpreter path, not PATH, because every peer below is started through
// that same path.
bool HavePython() { return ::access("/usr/bin/python3", X_OK) == 0; }

// Opening in binary mode keeps the bytes exactly as they are on disk. A path that cannot be opened
// gives an empty string, so tests comparing contents then see a mismatch rather than an error.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the entries of a folder without "." and "..". A folder that cannot be opened gives an
// empty list. The names are sorted so tests can compare the whole list with a fixed vector.
std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir returns entries in no set order, so sorting makes the result the same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort()
{
    RawListener listener;
    return listener.port();
}

// Builds a reproducible body of n lowercase letters, so a truncated or shifted copy shows up in a
// comparison. For example Body(3) gives 'a' (i=0), 'h' (7%26) and 'o' (14%26).
std::string Body(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = char('a' + (i * 7 + i / 13) % 26);
    return out;
}

// Uses the NetFixture setup unchanged; the flood test has its own skip check.
class HostileFramedPeerTest : public NetFixture {};

// A peer floods a program that reads nothing: the receive buffer stops at its bound (the sender
// is held by TCP), and once the program reads, every byte arrives in order.
TEST_F(HostileFramedPeerTest, AFloodIsHeldAtTheBoundAndEveryByteArrivesOnceRead)
{
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    // 64 messages of 1 MiB give 67,108,864 bytes in all, far more than the hold bound, so the peer
    // cannot finish while nothing is read.
    constexpr int kMessages = 64;
    constexpr int kSize = 1 << 20;
    PeerProcess peer;
    const int port =
        peer.Start({"/usr/bin/python3", TARVO_HOSTILE_PEER, "flood", std::to_string(kMessages), std::to_string(kSize)});
    ASSERT_GT(port, 0);
    const int handle = ConnectNetWork(Loopback(), port);
    ASSERT_NE(handle, -1);
    // The bound allows one whole message past the hold size, since a single read from the socket
    // can overshoot the bound by at most that much.
    const int most = kRecvBufferHoldSize + kSize;
    int held = 0;
    // This first phase only waits until the held amount has crossed the hold size. It does not
    // read, so the data just piles up in the receive buffer.
    ASSERT_TRUE(PumpUntil([&] {
        held = std::max(held, GetNetWorkDataLength(handle));
        return held > kRecvBufferHoldSize;
    }));
    // The peer has far more to send: a while longer without reading takes nothing more in.
    const long long settle = NowMs() + 300;
    // Keeps pumping events for 300 ms and tracks the peak held length. If the library kept reading
    // past its bound, the peak would rise above most here.
    while (NowMs() < settle) {
        PumpNetWorkMessages(1);
        held = std::max(held, GetNetWorkDataLength(handle));
        SleepMs(1);
    }
    EXPECT_LE(held, most);
    ASSERT_NE(GetNetWorkConnection(handle), nullptr);
    // Besides the data length, the buffer's allocated size is held to twice the bound. This
    // catches growth that keeps capacity long after the data has been consumed.
    EXPECT_LE(GetNetWorkConnection(handle)->RecvBuffer.BufferSize, 2 * most);

    // In the second phase everything is read, in chunks of at most 1 MiB.
    const size_t total = size_t(kMessages) * kSize;
    std::vector<char> chunk(1 << 20);
    size_t got = 0;
    // firstWrong stays equal to total until the first mismatching byte, so one EXPECT can report
    // where the stream went wrong.
    size_t firstWrong = total;
    EXPECT_TRUE(PumpUntil(
        [&] {
            const int waiting = GetNetWorkDataLength(handle);
            held = std::max(held, waiting);
            // Takes the smallest of what is waiting, the chunk size and what is still due. A
            // negative length from GetNetWorkDataLength counts as nothing to take.
            const size_t take = std::min({size_t(std::max(waiting, 0)), chunk.size(), total - got});
            // Bytes are counted only when NetWorkRecv returns 0. A failed read leaves got
            // unchanged, and the loop retries on the next pump.
            if (take > 0 && NetWorkRecv(handle, chunk.data(), int(take)) == 0) {
                for (size_t i = 0; i < take && firstWrong == total; ++i) {
                    const size_t k = got + i;
                    // Byte k of the stream is (7 × message number + offset within the message) mod
                    // 251. For example k = kSize + 1 is message 1, offset 1, so the expected byte
                    // is 8. A reordered or duplicated chunk breaks this pattern.
                    if (chunk[i] != char((7 * (k / kSize) + k % kSize) % 251)) firstWrong = k;
                }
                got += take;
            }
            return got == total;
        },
        3 * kWaitMs));
    EXPECT_EQ(got, total);
    EXPECT_EQ(firstWrong, total);
    EXPECT_LE(held, most);
}

// Collects everything a test checks about one transfer. Every int starts at -9, so a field the
// transfer never filled stands out from real values. Index starts at -1, which is also what Get
// leaves when the transfer does not start.
struct Outcome {
    int Index = -1;
    int Result = -9;
    int Detail = -9;
    int Status = -9;
    int TimedOut = -9;
    int Reset = -9;
    int TooLarge = -9;
    std::string Body;
    // Stays true unless a memory block was actually handed back, which is how a failed in-memory
    // GET is told apart from one with an empty body.
    bool BlockNull = true;
};

class HostileHttpTest : public NetFixture {
protected:
    // Each test gets its own served and out folders under dir_, and the Python peer serves files
    // from served_. mkdir must succeed, so a leftover folder from another run fails the setup.
    void SetUp() override
    {
        NetFixture::SetUp();
        // GTEST_SKIP here returns from SetUp before the peer starts, so TearDown's Stop must cope
        // with a peer that was never started.
        if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
        served_ = dir_ + "/served";
        out_ = dir_ + "/out";
        ASSERT_EQ(::mkdir(served_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
        port_ = peer_.Start({"/usr/bin/python3", TARVO_HOSTILE_PEER, "http", served_});
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        peer_.Stop();
        NetFixture::TearDown();
    }

    // The URL under which the peer sends response as it is.
    std::string Serve(const std::string& name, const std::string& response) const
    {
        // The peer replies with the file's bytes verbatim, so a test can hand it any malformed
        // response. The tests pair name suffixes such as .hold and .reset with how the peer ends
        // the connection, as their case names show.
        WriteWholeFile(served_ + "/" + name, response);
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    // A GET into memory (file empty) or into the file, stepped until it ends; the slot is closed after.
    Outcome Get(const std::string& url, const std::string& file = "")
    {
        // Exactly one destination is passed: the file path or the address of block, never both. An
        // empty file name selects memory.
        Outcome o;
        void* block = nullptr;
        o.Index = StartHttpTransfer(kHttpGet, url.c_str(), 0, file.empty() ? nullptr : file.c_str(),
                                    file.empty() ? &block : nullptr, nullptr, 0);
        if (o.Index < 0) return o;
        // A Result of -1 means the transfer is still running, so the loop pumps until it changes.
        // Received and Detail are read once more afterwards, when they are final.
        EXPECT_TRUE(PumpUntil([&] {
            GetDownloadSlotState(o.Index, &o.Result, nullptr, nullptr, nullptr);
            return o.Result != -1;
        })) << url;
        int received = 0;
        GetDownloadSlotState(o.Index, &o.Result, &o.Detail, nullptr, &received);
        o.Status = GetDownloadSlot(o.Index)->StatusCode;
        o.TimedOut = GetDownloadSlot(o.Index)->TimedOutFlag;
        o.Reset = GetDownloadSlot(o.Index)->ResetFlag;
        o.TooLarge = GetDownloadSlot(o.Index)->TooLargeFlag;
        // block is read only after the transfer has ended, so a null here means the library handed
        // no memory back.
        o.BlockNull = block == nullptr;
        if (block != nullptr) {
            o.Body.assign(static_cast<char*>(block), size_t(received));
            FreeMemoryBlock(block);
        }
        // Closing the slot every time means each case starts with no open slot, whatever its
        // outcome.
        CloseDownloadSlot(o.Index);
        return o;
    }

    PeerProcess peer_;
    std::string served_;
    std::string out_;
    int port_ = 0;
};

TEST_F(HostileHttpTest, TheStatusCodeIsExactlyThreeDigits)
{
    // The same headers and body follow every status line, so only the status line differs between
    // the cases. Each success must deliver "abc", and each failure must leave no block.
    const std::string rest = "\r\nContent-Length: 3\r\n\r\nabc";
    const struct {
        const char* Line;
        int Result;
        int Detail;
        int Status;
    } cases[] = {
        {"HTTP/1.0 200 OK", 0, -1, 200},
        {"HTTP/1.1 200 OK", 0, -1, 200},
        {"HTTP/1.0 200", 0, -1, 200},
        {"HTTP/1.0 404 Not Found", 2, 1, 404},
        {"HTTP/1.0 503 Busy", 2, 0, 503},
        {"HTTP/1.0 4294967496 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 2000 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 20 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 +200 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 -200 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 200OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0 x200 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0  200 OK", 2, kHttpDetailProtocolError, -1},
        {"HTTP/1.0", 2, kHttpDetailProtocolError, -1},
    };
    // n gives each case its own served file name, so an earlier case's response is never served
    // again.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const Outcome o = Get(Serve("status" + std::to_string(n++), c.Line + rest));
        ASSERT_GE(o.Index, 0);
        EXPECT_EQ(o.Result, c.Result);
        EXPECT_EQ(o.Detail, c.Detail);
        EXPECT_EQ(o.Status, c.Status);
        if (c.Result == 0) {
            EXPECT_EQ(o.Body, "abc");
        } else {
            EXPECT_TRUE(o.BlockNull);
        }
    }
}

TEST_F(HostileHttpTest, ATransferEncodingOtherThanIdentityIsAProtocolError)
{
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const std::string chunked = "3\r\nabc\r\n0\r\n\r\n";
    const struct {
        const char* Name;
        std::string Response;
        int Result;
    } cases[] = {
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 2},
        {"chunked, lower-case name", ok + "transfer-encoding: chunked\r\n\r\n" + chunked, 2},
        {"chunked after a length", ok + "Content-Length: 17\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 2},
        {"two codings", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked, 2},
        {"identity then chunked", ok + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunked, 2},
        {"identity", ok + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"identity in capitals with blanks", ok + "Transfer-Encoding:  IDENTITY \r\n\r\nabc", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string url = Serve("te" + std::to_string(n++), c.Response);
        // Each response is fetched twice from the same URL, once into memory and once into a file,
        // because both paths must reject a coding the same way.
        const Outcome inMemory = Get(url);
        EXPECT_EQ(inMemory.Result, c.Result);
        const std::string file = out_ + "/te.bin";
        const Outcome toFile = Get(url, file);
        EXPECT_EQ(toFile.Result, c.Result);
        if (c.Result == 0) {
            EXPECT_EQ(inMemory.Body, "abc");
            EXPECT_EQ(ReadWholeFile(file), "abc");
        } else {
            EXPECT_EQ(inMemory.Detail, kHttpDetailProtocolError);
            EXPECT_TRUE(inMemory.BlockNull);
            EXPECT_EQ(toFile.Detail, kHttpDetailProtocolError);
            // The file is unlinked after each case, so after a failure the out folder must be
            // empty. This proves that no temporary file was left either.
            EXPECT_TRUE(FileNames(out_).empty());
        }
        ::unlink(file.c_str());
    }
}

// The download goes to a file beside the target, which it replaces only once whole: whatever
// fails leaves the old file as it was and no other file behind.
TEST_F(HostileHttpTest, AFailedDownloadLeavesTheFileItWasToReplace)
{
    const std::string big = Body(100000);
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const std::string target = out_ + "/target.bin";
    const std::string old = "the file as it was";
    // A short time-out keeps the silent mid-body case from stalling the test.
    SetHttpTimeOut(300);
    const struct {
        const char* Name;
        std::string Url;
        int Detail;  // -9: the transfer does not start
    } cases[] = {
        {"closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", -9},
        {"404", Serve("missing", "HTTP/1.0 404 Not Found\r\n\r\n"), 1},
        {"bad status", Serve("bad", "HTTP/1.0 4294967496 OK\r\n\r\n" + big), kHttpDetailProtocolError},
        {"chunked", Serve("chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
         kHttpDetailProtocolError},
        {"close mid-body", Serve("cut", ok + big.substr(0, 40000)), 3},
        {"reset mid-body", Serve("cut.reset", ok + big.substr(0, 40000)), 3},
        {"silent mid-body", Serve("cut.hold", ok + big.substr(0, 40000)), kHttpDetailProtocolError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(target, old);
        const Outcome o = Get(c.Url, target);
        // For the closed port, starting the transfer itself fails, so no slot exists and there is
        // no Result or Detail to check.
        if (c.Detail == -9) {
            EXPECT_EQ(o.Index, -1);
        } else {
            EXPECT_EQ(o.Result, 2);
            EXPECT_EQ(o.Detail, c.Detail);
        }
        EXPECT_EQ(ReadWholeFile(target), old);
        // The folder must hold only the target, so any temporary file from the failed attempt
        // would show up as an extra name.
        EXPECT_EQ(FileNames(out_), std::vector<std::string>{"target.bin"});
    }

    // A running transfer closed by its caller did not succeed either.
    const int index = StartHttpTransfer(kHttpGet, Serve("slow.hold", ok + big.substr(0, 40000)).c_str(), 0,
                                        target.c_str(), nullptr, nullptr, 0);
    // The peer sends 40,000 of the 100,000 promised bytes and then holds the connection. Waiting
    // for exactly 40,000 received bytes ensures the slot is closed mid-body, with a partly written
    // temporary file.
    ASSERT_GE(index, 0);
    ASSERT_TRUE(PumpUntil([&] {
        int received = 0;
        GetDownloadSlotState(index, nullptr, nullptr, nullptr, &received);
        return received == 40000;
    }));
    CloseDownloadSlot(index);
    EXPECT_EQ(ReadWholeFile(target), old);
    EXPECT_EQ(FileNames(out_), std::vector<std::string>{"target.bin"});

    // A whole body replaces the file, and a new name is created.
    for (const std::string& name : {std::string("target.bin"), std::string("new.bin")}) {
        // The same full response is served to both names: the first replaces the existing
        // target.bin, and the second creates new.bin from nothing.
        const Outcome o = Get(Serve("whole", ok + big), out_ + "/" + name);
        EXPECT_EQ(o.Result, 0);
        EXPECT_TRUE(ReadWholeFile(out_ + "/" + name) == big);
    }
    EXPECT_EQ(FileNames(out_), (std::vector<std::string>{"new.bin", "target.bin"}));
}

// The file is written under exactly the name given: one whose name differs only in case stays as
// it was. Folders are still found without regard to case.
TEST_F(HostileHttpTest, TheTargetIsTheFileNamedExactly)
{
    const std::string url = Serve("new", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    ASSERT_EQ(::mkdir((out_ + "/Folder").c_str(), 0700), 0);
    WriteWholeFile(out_ + "/Folder/data.bin", "old");
    // The path asks for "folder/Data.bin" while the disk holds "Folder/data.bin". The folder part
    // must match regardless of case, but the file part must create a separate Data.bin.
    const ToolRun run = RunProgram({TARVO_HTTP_GET, url, out_ + "/folder/Data.bin"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ReadWholeFile(out_ + "/Folder/data.bin"), "old");
    EXPECT_EQ(ReadWholeFile(out_ + "/Folder/Data.bin"), "new");
    // Both files remain, so writing the new one did not replace or rename the differently cased
    // old one.
    EXPECT_EQ(FileNames(out_ + "/Folder"), (std::vector<std::string>{"Data.bin", "data.bin"}));
}

// A replaced file keeps its permissions (less the set-id bits); a new one gets the usual ones
// under the umask.
TEST_F(HostileHttpTest, AReplacedFileKeepsItsPermissions)
{
    const std::string url = Serve("new", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    const struct {
        const char* Name;
        mode_t Old;  // 0: no such file before
        mode_t Mode;
    } cases[] = {
        {"private.bin", 0600, 0600}, {"shared.bin", 0640, 0640}, {"read-only.bin", 0444, 0444},
        {"set-id.bin", 06755, 0755}, {"new.bin", 0, 0664},
    };
    // Sets the umask to 002 so the expected mode of a new file is fixed: 0666 with 002 cleared
    // gives 0664. The old mask is restored after the loop.
    const mode_t savedMask = ::umask(002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = out_ + "/" + c.Name;
        if (c.Old != 0) {
            WriteWholeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.Old), 0);
        }
        EXPECT_EQ(Get(url, target).Result, 0);
        EXPECT_EQ(ReadWholeFile(target), "new");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type.
        // So 06755 must come back as 0755, and the others unchanged.
        EXPECT_EQ(st.st_mode & 07777, c.Mode);
    }
    ::umask(savedMask);
}

// Any name the file system takes is written: its temporary name is made to fit beside it.
TEST_F(HostileHttpTest, TheLongestNamesAreWritten)
{
    const std::string url = Serve("new", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    // 85 copies of the two-byte sequence give a name that is 255 bytes once converted to its
    // on-disk form.
    std::string wide;  // 85 characters of three bytes each on disk
    for (int i = 0; i < 85; ++i) wide += "\x82\xA0";
    // The names cover 243 and 255 single-byte characters, the all-wide name, and a wide character
    // placed last or first after 252 single bytes, which is 255 bytes either way. This tests that
    // the temporary name is shortened to fit whatever sits at the end.
    for (const std::string& name : {std::string(243, 'n'), std::string(255, 'n'), wide,
                                    std::string(252, 'n') + "\x82\xA0", "\x82\xA0" + std::string(252, 'n')}) {
        SCOPED_TRACE(name.size());
        // The name passed to Get may differ from its on-disk bytes, so the expected file is looked
        // up under NameToDisk's result.
        const std::string disk = plat::NameToDisk(name);
        ASSERT_LE(disk.size(), 255u);
        const Outcome o = Get(url, out_ + "/" + name);
        EXPECT_EQ(o.Result, 0);
        EXPECT_EQ(ReadWholeFile(out_ + "/" + disk), "new");
        EXPECT_EQ(FileNames(out_), std::vector<std::string>{disk});
        ::unlink((out_ + "/" + disk).c_str());
    }
    // A name the file system does not take fails at the start and leaves nothing.
    EXPECT_EQ(Get(url, out_ + "/" + std::string(256, 'n')).Index, -1);
    // With no slot to inspect, the reason for a failed start is read from GetHttpStartFailure. It
    // must name the file, and the folder must still be empty.
    EXPECT_EQ(GetHttpStartFailure(nullptr), kHttpStartFileError);
    EXPECT_TRUE(FileNames(out_).empty());
}

// Stopped by a signal while the body arrives, http_get removes its temporary file, leaves the
// target as it was and ends by that signal.
TEST_F(HostileHttpTest, HttpGetStoppedByASignalLeavesNothingBehind)
{
    const std::string url = Serve("slow.hold", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Body(40000));
    const std::string target = out_ + "/target.bin";
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        WriteWholeFile(target, "old");
        const pid_t pid = StartProgram({TARVO_HTTP_GET, url, target});
        ASSERT_GT(pid, 0);
        // Once all that was sent is in the temporary file, the program waits for the rest.
        bool waiting = false;
        // Polls every 2 ms, for up to kWaitMs, for a file other than the target that holds all
        // 40,000 sent bytes. That shows the body is being written to a separate file and the
        // program is waiting for more.
        for (const long long end = NowMs() + kWaitMs; !waiting && NowMs() < end; SleepMs(2)) {
            for (const std::string& name : FileNames(out_)) {
                struct stat st {};
                waiting = waiting || (name != "target.bin" && ::stat((out_ + "/" + name).c_str(), &st) == 0 &&
                                      st.st_size == 40000);
            }
        }
        EXPECT_TRUE(waiting);
        // The signal arrives while the temporary file exists. WaitForProgram's status must then
        // show that the process ended by that same signal, not by a normal exit.
        kill(pid, number);
        const int status = WaitForProgram(pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(ReadWholeFile(target), "old");
        EXPECT_EQ(FileNames(out_), std::vector<std::string>{"target.bin"});
    }
}

TEST_F(HostileHttpTest, ASilentServerTimesOutAndSaysSo)
{
    SetHttpTimeOut(300);
    // The peer promises 10 bytes, sends 3 and holds the connection, so only the time-out can end
    // this transfer.
    const Outcome o = Get(Serve("quiet.hold", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    EXPECT_EQ(o.Result, 2);
    EXPECT_EQ(o.Detail, kHttpDetailProtocolError);
    EXPECT_EQ(o.TimedOut, 1);
    // A malformed status gets the same Detail but no time-out flag. This is how the flag lets a
    // caller tell the two failures apart.
    const Outcome bad = Get(Serve("junk", "HTTP/1.0 x200 OK\r\n\r\n"));
    EXPECT_EQ(bad.Detail, kHttpDetailProtocolError);
    EXPECT_EQ(bad.TimedOut, 0);
}

// Without a Content-Length only the peer's orderly close ends the body: cut anywhere and reset,
// the transfer fails and the old file stays.
TEST_F(HostileHttpTest, AResetNeverEndsABodyWithoutALength)
{
    const std::string head = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n";
    const std::string body = Body(20);
    const std::string target = out_ + "/t.bin";
    // Every cut from 0 to 19 bytes is tried. With no Content-Length, an orderly close accepts
    // whatever arrived, even nothing at cut 0, and that replaces the old file.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string name = "cut" + std::to_string(cut);
        WriteWholeFile(target, "old");
        // Since the body has no length, a truncated body still succeeds here. The same truncation
        // ended by a reset must not.
        EXPECT_EQ(Get(Serve(name, head + body.substr(0, cut)), target).Result, 0);
        EXPECT_EQ(ReadWholeFile(target), body.substr(0, cut));

        const std::string reset = Serve(name + ".reset", head + body.substr(0, cut));
        WriteWholeFile(target, "old");
        // An empty name means a GET into memory, so the reset is checked once into the file and
        // once into memory.
        for (const std::string& file : {target, std::string()}) {
            const Outcome o = Get(reset, file);
            EXPECT_EQ(o.Result, 2);
            EXPECT_EQ(o.Detail, 3);
            EXPECT_EQ(o.Reset, 1);
            EXPECT_TRUE(o.BlockNull);
        }
        EXPECT_EQ(ReadWholeFile(target), "old");
        EXPECT_EQ(FileNames(out_), std::vector<std::string>{"t.bin"});
    }
}

// Header names in any letter case, continuation lines joined to their header, and the body
// exactly as long as its Content-Length, in memory and in a file alike.
TEST_F(HostileHttpTest, HeadersAreReadAsServersMeanThem)
{
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const std::string chunked = "3\r\nabc\r\n0\r\n\r\n";
    // "Set-Cookie: " is 12 bytes, so this line is exactly kHttpMaxHeaderLineSize long without its
    // line end. Adding one 'c', or a folded continuation, takes it one past the bound.
    const std::string cookie = "Set-Cookie: " + std::string(kHttpMaxHeaderLineSize - 12, 'c');
    constexpr int kBad = kHttpDetailProtocolError;
    const struct {
        const char* Name;
        std::string Response;
        int Detail;  // -1: succeeds with the body "abc"
    } cases[] = {
        {"lower-case length", ok + "content-length: 10\r\n\r\nabc", 3},
        {"blank before the colon", ok + "Content-Length : 10\r\n\r\nabc", 3},
        {"length in capitals", ok + "CONTENT-LENGTH: 3\r\n\r\nabc", -1},
        {"two lengths in two spellings", ok + "content-length: 3\r\nContent-Length: 4\r\n\r\nabcd", kBad},
        {"empty length", ok + "content-length:\r\n\r\nabc", kBad},
        {"two numbers as the length", ok + "Content-Length: 3 4\r\n\r\nabc", kBad},
        {"coding in capitals", ok + "TRANSFER-ENCODING: chunked\r\n\r\n" + chunked, kBad},
        {"coding with a blank before the colon", ok + "Transfer-Encoding : chunked\r\n\r\n" + chunked, kBad},
        {"folded line", ok + "X-Folded: one\r\n two\r\nContent-Length: 3\r\n\r\nabc", -1},
        {"folded with a tab", ok + "X-Folded: one\r\n\ttwo\r\n\t three\r\nContent-Length: 3\r\n\r\nabc", -1},
        {"folded length", ok + "Content-Length:\r\n 3\r\n\r\nabc", -1},
        {"folded coding", ok + "Transfer-Encoding: identity,\r\n chunked\r\n\r\n" + chunked, kBad},
        {"line without a colon", ok + "NoColon\r\nContent-Length: 3\r\n\r\nabc", kBad},
        {"continuation without a header", ok + " one\r\nContent-Length: 3\r\n\r\nabc", kBad},
        {"more than its length", ok + "Content-Length: 3\r\n\r\nabcdef", -1},
        {"a line of the bound", ok + cookie + "\r\nContent-Length: 3\r\n\r\nabc", -1},
        {"a line beyond the bound", ok + cookie + "c\r\nContent-Length: 3\r\n\r\nabc", kBad},
        {"folded beyond the bound", ok + cookie + "\r\n c\r\nContent-Length: 3\r\n\r\nabc", kBad},
    };
    const std::string target = out_ + "/h.bin";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string url = Serve("h" + std::to_string(n++), c.Response);
        WriteWholeFile(target, "old");
        const Outcome toFile = Get(url, target);
        const Outcome inMemory = Get(url);
        // Both destinations must give the same Result and Detail. A Detail of -1 marks success,
        // and every other value is expected with Result 2.
        for (const Outcome& o : {toFile, inMemory}) {
            EXPECT_EQ(o.Result, c.Detail == -1 ? 0 : 2);
            EXPECT_EQ(o.Detail, c.Detail);
        }
        // The target file was reset to "old" before each case. A failure must leave it, and the
        // folder must hold only h.bin, with no temporary file.
        EXPECT_EQ(ReadWholeFile(target), c.Detail == -1 ? "abc" : "old");
        EXPECT_EQ(inMemory.Body, c.Detail == -1 ? "abc" : "");
        EXPECT_EQ(FileNames(out_), std::vector<std::string>{"h.bin"});
    }
}

// Many header lines are all read while the peer waits; the block as a whole has a bound.
TEST_F(HostileHttpTest, AHeaderBlockIsReadWholeUpToItsBound)
{
    // A response whose status line and headers take exactly size bytes, line ends counted, in
    // lines of lineSize bytes (the last one longer).
    const auto withHeaderBlock = [](size_t size, size_t lineSize) {
        // The status line (17 bytes) and Content-Length line (19 bytes) come first. Header lines
        // are then added until the block plus its closing blank line is exactly size bytes.
        std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n";
        // For example, with size 100 and lineSize 20, head starts at 36 bytes. Two 20-byte lines
        // bring it to 76, and the room left is then 22, less than 40, so the last line takes all
        // 22. That gives 98 bytes, plus 2 for the blank line, making 100.
        for (int i = 0; head.size() + 2 < size; ++i) {
            const size_t room = size - 2 - head.size();
            std::string line = "X-" + std::to_string(i) + ": ";
            // Once less than two full lines of room is left, the last line takes all of it, so no
            // line is ever shorter than lineSize.
            line.resize((room >= 2 * lineSize ? lineSize : room) - 2, 'v');
            head += line + "\r\n";
        }
        return head + "\r\nabc";
    };
    const struct {
        const char* Name;
        std::string Response;
        int Result;
    } cases[] = {
        {"30,000 lines", withHeaderBlock(30000 * 20, 20), 0},
        {"a block of the bound", withHeaderBlock(kHttpMaxHeaderBlockSize, 1000), 0},
        {"a block beyond the bound", withHeaderBlock(kHttpMaxHeaderBlockSize + 1, 1000), 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // 30,000 lines of 20 bytes make a 600,000-byte block that must be read whole. The last two
        // cases sit on either side of kHttpMaxHeaderBlockSize, so the bound is tested to the byte.
        const Outcome o = Get(Serve("block" + std::to_string(n++), c.Response));
        EXPECT_EQ(o.Result, c.Result);
        EXPECT_EQ(o.Body, c.Result == 0 ? "abc" : "");
        EXPECT_EQ(o.Detail, c.Result == 0 ? -1 : kHttpDetailProtocolError);
    }
}

// http_get ends a failure with one line naming the URL and the reason. (The 30 s time-out is
// left out here; the slot's flag it reads is tested above.)
TEST_F(HostileHttpTest, HttpGetNamesTheUrlAndTheReason)
{
    const std::string big = Body(100000);
    const struct {
        const char* Name;
        std::string Url;
        std::string Reason;
    } cases[] = {
        {"closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", "connection refused"},
        {"404", Serve("missing", "HTTP/1.0 404 Not Found\r\n\r\n"), "HTTP status 404"},
        {"500", Serve("oops", "HTTP/1.0 500 Oops\r\nContent-Length: 2\r\n\r\nno"), "HTTP status 500"},
        {"bad status", Serve("bad", "HTTP/1.0 4294967496 OK\r\n\r\nabc"), "protocol error"},
        {"chunked", Serve("chunked", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
         "protocol error"},
        {"close mid-body", Serve("cut", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + big.substr(0, 40000)),
         "connection closed before the whole body arrived"},
        {"bad URL", "http://bad host/f", "invalid URL"},
        {"empty reply", Serve("empty", ""), "connection closed before the status line"},
        {"close within the headers", Serve("head", "HTTP/1.0 200 OK\r\nServer: x\r\n"),
         "connection closed before the end of the headers"},
        {"reset without a length", Serve("half.reset", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + Body(150000)),
         "connection reset"},
        {"reset with a length",
         Serve("cut.reset", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + big.substr(0, 40000)),
         "connection reset"},
    };
    const std::string target = out_ + "/got.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(target, "old");
        // Each case runs http_get twice, once writing to the target file and once writing to
        // standard output. Both must exit with 1 and print the same one-line message.
        const ToolRun toFile = RunProgram({TARVO_HTTP_GET, c.Url, target});
        EXPECT_EQ(toFile.ExitCode, 1);
        // The message must be exactly "http_get: URL: reason" followed by a newline. find allows
        // other output around it on standard error.
        EXPECT_NE(toFile.Err.find("http_get: " + c.Url + ": " + c.Reason + "\n"), std::string::npos) << toFile.Err;
        EXPECT_EQ(ReadWholeFile(target), "old");
        const ToolRun toOutput = RunProgram({TARVO_HTTP_GET, c.Url});
        EXPECT_EQ(toOutput.ExitCode, 1);
        EXPECT_TRUE(toOutput.Out.empty());
        EXPECT_NE(toOutput.Err.find("http_get: " + c.Url + ": " + c.Reason + "\n"), std::string::npos) << toOutput.Err;
    }
    // After all the failed runs, only got.bin remains, so no run left a temporary file in the
    // folder.
    EXPECT_EQ(FileNames(out_), std::vector<std::string>{"got.bin"});

    // A length above the cap of a body kept in memory, for standard output.
    const std::string huge = Serve(
        "huge", "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kDefaultHttpMaxBodySize + 1) + "\r\n\r\nabc");
    // Without a file, the body would be kept in memory, so a Content-Length one byte over
    // kDefaultHttpMaxBodySize must fail up front. Nothing may be written to standard output, and
    // the message must name the cap.
    const ToolRun toOutput = RunProgram({TARVO_HTTP_GET, huge});
    EXPECT_EQ(toOutput.ExitCode, 1);
    EXPECT_TRUE(toOutput.Out.empty());
    EXPECT_NE(toOutput.Err.find("http_get: " + huge + ": the body is larger than the cap of " +
                                std::to_string(kDefaultHttpMaxBodySize) + " bytes\n"),
              std::string::npos)
        << toOutput.Err;
}

}  // namespace
