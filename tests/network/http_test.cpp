/*
 * Tests the library's HTTP client against three kinds of loopback peer: the scripted
 * TestHttpServer, a RawListener the test drives byte by byte, and the http_get program run as a
 * child process. Each transfer is started with StartHttpTransfer and driven by PumpUntil until
 * GetDownloadSlotState reports a result other than -1. The result, detail, length and received
 * count are then read, and the slot is closed so its index is free again. Cases within one test
 * share dir_ and the one download file, so their order matters where a later case expects what an
 * earlier one wrote.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/memory.h"
#include "http_server.h"
#include "net_fixture.h"

namespace {

// A deterministic letter pattern with no short period, so a shifted or cut body will not compare
// equal. For example, i = 0 gives 'a', i = 1 gives 'h', and i = 13 gives (91 + 1) % 26 = 14, which
// is 'o'.
std::string Body(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = char('a' + (i * 7 + i / 13) % 26);
    return out;
}

std::string ReadWholeFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs the http_get program without a proxy.
ToolRun RunHttpGet(const std::vector<std::string>& arguments)
{
    // The program path comes first, followed by the given arguments.
    std::vector<std::string> words = {TARVO_HTTP_GET};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return RunProgram(words);
}

// The -9 defaults tell a field the code never filled apart from the library's own -1 and 0 values.
// Index stays -1 when the start is refused.
struct Outcome {
    int Index = -1;
    int Result = -9;
    int Detail = -9;
    int ContentLength = -9;
    int Received = -9;
    std::string Body;  // memory block or file contents
    bool BlockNull = true;
};

class HttpTest : public NetFixture {
protected:
    // Starts a transfer and steps the message loop until it ends; the slot is closed after.
    Outcome Run(int method, const std::string& url, bool toFile, const std::string& post = "", bool useProxy = false)
    {
        Outcome o;
        void* block = reinterpret_cast<void*>(1);  // must be cleared, never freed
        const std::string file = dir_ + "/download.bin";
        // Either a file path or a block pointer is passed, never both. Post data goes as a pointer
        // and length, or as null when empty.
        o.Index = StartHttpTransfer(method, url.c_str(), useProxy ? 1 : 0, toFile ? file.c_str() : nullptr,
                                    toFile ? nullptr : &block, post.empty() ? nullptr : post.data(), int(post.size()));
        if (o.Index < 0) return o;
        const bool ended = PumpUntil([&] {
            // A result of -1 means the transfer is still running; only the result is asked for
            // until then.
            GetDownloadSlotState(o.Index, &o.Result, nullptr, nullptr, nullptr);
            return o.Result != -1;
        });
        EXPECT_TRUE(ended) << url;
        GetDownloadSlotState(o.Index, &o.Result, &o.Detail, &o.ContentLength, &o.Received);
        if (toFile) {
            o.Body = ReadWholeFile(file);
        } else if (method != kHttpHead) {
            o.BlockNull = block == nullptr;
            // Exactly Received bytes are copied, since the block holds the body without a
            // terminator.
            if (block != nullptr && o.Received > 0) o.Body.assign(static_cast<char*>(block), size_t(o.Received));
            if (block != nullptr) FreeMemoryBlock(block);
        }
        CloseDownloadSlot(o.Index);
        return o;
    }
};

// As these cases expect, Result is 0 on success and 2 on failure, and Detail is -1 on success.
struct ResponseCase {
    const char* Name;
    std::string Response;
    bool ToFile;
    int Result;
    int Detail;
    std::string Body;
    ScriptedResponse::End Ending = ScriptedResponse::End::Close;
};

TEST_F(HttpTest, ScriptedResponses)
{
    const std::string big = Body(10240);
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    // The file cases write dir_/download.bin in turn, so the reset case's expectation of big
    // depends on the earlier file cases having left it there.
    const ResponseCase cases[] = {
        {"length into memory", ok + "Content-Length: 10240\r\n\r\n" + big, false, 0, -1, big},
        {"length into a file", ok + "Content-Length: 10240\r\n\r\n" + big, true, 0, -1, big},
        {"no length into a file", ok + "Server: t\r\n\r\n" + big, true, 0, -1, big},
        {"no length into memory", ok + "\r\n" + big, false, 0, -1, big},
        {"lower-case length counts", ok + "content-length: 3\r\n\r\n" + big, false, 0, -1, big.substr(0, 3)},
        {"empty body", ok + "Content-Length: 0\r\n\r\n", false, 0, -1, ""},
        {"404", "HTTP/1.0 404 Not Found\r\n\r\n", false, 2, 1, ""},
        {"500", "HTTP/1.0 500 Oops\r\nContent-Length: 2\r\n\r\nno", false, 2, 0, ""},
        {"close mid-body", ok + "Content-Length: 10240\r\n\r\n" + big.substr(0, 5000), false, 2, 3, ""},
        // A failed download leaves the file that the cases above wrote as it was.
        {"reset mid-body", ok + "Content-Length: 10240\r\n\r\n" + big.substr(0, 5000), true, 2, 3, big,
         ScriptedResponse::End::Reset},
        {"negative length", ok + "Content-Length: -5\r\n\r\nabc", false, 2, kHttpDetailProtocolError, ""},
        {"40-digit length", ok + "Content-Length: " + std::string(40, '9') + "\r\n\r\nabc", false, 2,
         kHttpDetailProtocolError, ""},
        {"repeated length", ok + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false, 2,
         kHttpDetailProtocolError, ""},
        {"non-numeric length", ok + "Content-Length: 3x\r\n\r\nabc", false, 2, kHttpDetailProtocolError, ""},
        {"line above the bound", ok + "X-Long: " + std::string(kHttpMaxHeaderLineSize - 7, 'l') + "\r\n\r\nabc", false,
         2, kHttpDetailProtocolError, ""},
        {"NUL in a line", ok + std::string("X: a\0b\r\n\r\nabc", 13), false, 2, kHttpDetailProtocolError, ""},
        {"lead byte before the line feed", ok + "Content-Length: 3\r\nX: \x82\n\r\nabc", false, 0, -1, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedResponse script;
        script.Chunks = {c.Response};
        script.Ending = c.Ending;
        // A fresh server per case gives each case its own port and script.
        TestHttpServer server(script);
        const Outcome o = Run(kHttpGet, server.Url("/f"), c.ToFile);
        ASSERT_GE(o.Index, 0);
        EXPECT_EQ(o.Result, c.Result);
        EXPECT_EQ(o.Detail, c.Detail);
        // A file is compared even after a failure, because its contents on disk are what the case
        // checks.
        if (c.Result == 0 || c.ToFile) {
            EXPECT_TRUE(o.Body == c.Body) << o.Body.size();
        }
        // A failed transfer into memory must leave the block pointer null.
        if (c.Result != 0 && !c.ToFile) {
            EXPECT_TRUE(o.BlockNull);
        }
    }
    // The log lines carry the 404 and 500 status codes.
    EXPECT_TRUE(LogHas("接続に失敗しました (戻り値:404)\r\n"));
    EXPECT_TRUE(LogHas("接続に失敗しました (戻り値:500)\r\n"));
}

// The server's close comes well after the last byte of the body: a body that is whole (one of
// length 0 included) or that ends with the close is a success, never a lost connection.
TEST_F(HttpTest, ACloseAfterTheWholeBodyIsASuccess)
{
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const struct {
        const char* Name;
        std::string Response;
        bool ToFile;
        std::string Body;
    } cases[] = {
        {"length 0 into memory", ok + "Content-Length: 0\r\n\r\n", false, ""},
        {"length 0 into a file", ok + "Content-Length: 0\r\n\r\n", true, ""},
        {"no length into memory", ok + "\r\nabc", false, "abc"},
        {"no length into a file", ok + "\r\nabc", true, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedResponse script;
        // The empty second chunk sends nothing. Its 300 ms delay keeps the connection open after
        // the whole response.
        script.Chunks = {c.Response, ""};
        script.DelayMs = 300;
        TestHttpServer server(script);
        const Outcome o = Run(kHttpGet, server.Url("/f"), c.ToFile);
        ASSERT_GE(o.Index, 0);
        EXPECT_EQ(o.Result, 0);
        EXPECT_EQ(o.Detail, -1);
        EXPECT_TRUE(o.Body == c.Body) << o.Body.size();
    }
}

TEST_F(HttpTest, TheHttpGetProgramWritesTheBodyAndExitsWithItsResult)
{
    const std::string big = Body(100000);
    ScriptedResponse script;
    // Headers and body go as two sends. The same server then answers the second run, because it
    // serves one connection after another.
    script.Chunks = {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", big};
    TestHttpServer server(script);
    const std::string file = dir_ + "/got.bin";
    // With a file argument the body goes to that file and nothing to standard output. Without it,
    // the body goes to standard output.
    const ToolRun toFile = RunHttpGet({server.Url("/big.bin"), file});
    EXPECT_EQ(toFile.ExitCode, 0);
    EXPECT_TRUE(toFile.Out.empty());
    EXPECT_TRUE(ReadWholeFile(file) == big);
    const ToolRun toOutput = RunHttpGet({server.Url("/big.bin")});
    EXPECT_EQ(toOutput.ExitCode, 0);
    EXPECT_TRUE(toOutput.Out == big) << toOutput.Out.size();

    ScriptedResponse missing;
    missing.Chunks = {"HTTP/1.0 404 Not Found\r\n\r\n"};
    TestHttpServer absent(missing);
    const ToolRun failed = RunHttpGet({absent.Url("/none.bin")});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_TRUE(failed.Out.empty());
    // Without arguments the exit code is 2, distinct from the 1 of a failed transfer.
    EXPECT_EQ(RunHttpGet({}).ExitCode, 2);
}

TEST_F(HttpTest, StatusAndHeadersOneBytePerSegment)
{
    const std::string body = Body(100);
    ScriptedResponse script;
    script.Chunks = BytewiseChunks("HTTP/1.0 200 OK\r\nContent-Length: 100\r\nServer: bytes\r\n\r\n");
    script.Chunks.push_back(body);
    // Adds 2 ms between every byte of the status and headers, so the parser must join pieces that
    // arrive separately.
    script.DelayMs = 2;
    TestHttpServer server(script);
    const Outcome o = Run(kHttpGet, server.Url("/slow"), false);
    EXPECT_EQ(o.Result, 0);
    EXPECT_EQ(o.ContentLength, 100);
    EXPECT_TRUE(o.Body == body);
}

TEST_F(HttpTest, RequestTextsAreExact)
{
    ScriptedResponse script;
    script.Chunks = {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    TestHttpServer server(script);
    const std::string port = std::to_string(server.port());
    // All four transfers go to one server, which records requests in the order it serves them.
    // Each request is recorded before the response is sent, so all four are present once each Run
    // has ended.
    EXPECT_EQ(Run(kHttpGet, server.Url("/dir/"), false).Result, 0);
    EXPECT_EQ(Run(kHttpPost, server.Url("/p"), false, "hello").Result, 0);
    const Outcome head = Run(kHttpHead, server.Url("/x"), false);
    EXPECT_EQ(head.Result, 0);
    EXPECT_EQ(head.ContentLength, 2);
    // Through a proxy: only the proxy is looked up; the request line carries the absolute URI.
    ASSERT_EQ(SetHttpProxy("127.0.0.1", server.port()), 0);
    // The origin host is never connected to; the proxy address set just above receives the
    // request, and the space in the path is sent as %20.
    EXPECT_EQ(Run(kHttpGet, "http://origin.test:8080/a b/c.txt", false, "", true).Result, 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "GET /dir/ HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(requests[1], "POST /p HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(requests[2], "HEAD /x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(requests[3], "GET http://origin.test:8080/a%20b/c.txt HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                               "\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpTest, HeadWithoutLengthFailsWhenTheServerCloses)
{
    ScriptedResponse script;
    script.Chunks = {"HTTP/1.0 200 OK\r\nServer: t\r\n\r\n"};
    TestHttpServer server(script);
    const Outcome o = Run(kHttpHead, server.Url("/x"), false);
    EXPECT_EQ(o.Result, 2);
    EXPECT_EQ(o.Detail, 3);
}

TEST_F(HttpTest, UnsafeOrOversizedUrlsAreRefused)
{
    ScriptedResponse script;
    // The server is never reached by a refused URL; its empty script sends nothing.
    TestHttpServer server(script);
    const std::string port = std::to_string(server.port());
    void* block = nullptr;
    // The cases are a port above 65535, 200 non-ASCII bytes that become 600 characters once
    // percent-encoded, a 130-character host, and a URL with no scheme.
    const std::string bad[] = {
        "http://127.0.0.1:70000/x",
        "http://127.0.0.1:" + port + "/" + std::string(200, '\x82'),  // encodes beyond the path area
        "http://" + std::string(130, 'h') + "/",
        "no-scheme",
    };
    for (const auto& url : bad) EXPECT_EQ(StartHttpTransfer(kHttpGet, url.c_str(), 0, nullptr, &block, nullptr, 0), -1);
    ASSERT_EQ(SetHttpProxy("127.0.0.1", server.port()), 0);
    // A carriage return and line feed inside the host are refused even when going through a proxy.
    EXPECT_EQ(StartHttpTransfer(kHttpGet, "http://ev il\r\nX: y/", 1, nullptr, &block, nullptr, 0), -1);
    EXPECT_EQ(SetHttpProxy("bad host", 80), -1);
    EXPECT_EQ(SetHttpProxy(std::string(200, 'p').c_str(), 80), -1);
    EXPECT_TRUE(LogHas("HTTP のパラメータ解析に失敗しました\r\n"));
    EXPECT_TRUE(LogHas("ＵＲＬ no-scheme の解析に失敗しました\r\n"));
    // No refused start is left holding a slot.
    EXPECT_EQ(gHttpState.SlotCount, 0);
}

TEST_F(HttpTest, AHundredSlotsAreHeldAndTheNextIsRefused)
{
    ScriptedResponse script;
    // With no chunks and Hold, the server reads each request, answers nothing and keeps every
    // connection open, so none of the slots ends.
    script.Ending = ScriptedResponse::End::Hold;
    TestHttpServer server(script);
    void* blocks[101] = {};
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(StartHttpTransfer(kHttpGet, server.Url("/").c_str(), 0, nullptr, &blocks[i], nullptr, 0), i);
    EXPECT_EQ(StartHttpTransfer(kHttpGet, server.Url("/").c_str(), 0, nullptr, &blocks[100], nullptr, 0), -1);
    EXPECT_TRUE(
        LogHas("同時にダウンロードしているファイルが限界に達していたためダウンロードを開始できませんでした\r\n"));
    StepHttpDownloads();
    EXPECT_EQ(CloseDownloadSlot(37), 0);
    // The only free index after closing 37 is 37, so the next start takes it.
    EXPECT_EQ(StartHttpTransfer(kHttpGet, server.Url("/").c_str(), 0, nullptr, &blocks[37], nullptr, 0), 37);
    // Index 100 is out of range, so closing it fails.
    EXPECT_EQ(CloseDownloadSlot(100), -1);
}

TEST_F(HttpTest, ASilentServerTimesTheSlotOut)
{
    ScriptedResponse script;
    // A status line and a cut-off header, then silence with the connection held open, so only the
    // timeout can end the slot.
    script.Chunks = {"HTTP/1.0 200 OK\r\nContent-Le"};
    script.Ending = ScriptedResponse::End::Hold;
    TestHttpServer server(script);
    SetHttpTimeOut(300);
    const Outcome o = Run(kHttpGet, server.Url("/"), false);
    EXPECT_EQ(o.Result, 2);
    EXPECT_EQ(o.Detail, kHttpDetailProtocolError);
}

TEST_F(HttpTest, TransfersNeverShareTheProgramsConnection)
{
    ScriptedResponse script;
    script.Chunks = {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    script.Ending = ScriptedResponse::End::Hold;
    TestHttpServer server(script);
    // The server accepts this connection first, answers its HEAD and holds it, and only then
    // serves the transfer.
    SetNetWorkFraming(0);
    SetNetWorkAutoClose(0);
    const int own = ConnectNetWork(Loopback(), server.port());
    ASSERT_NE(own, -1);
    ASSERT_EQ(NetWorkSend(own, "HEAD / HTTP/1.0\r\n\r\n", 19), 19);
    const Outcome o = Run(kHttpGet, server.Url("/"), false);
    EXPECT_EQ(o.Result, 0);
    EXPECT_EQ(o.Body, "ok");
    EXPECT_NE(GetNetWorkConnection(own), nullptr);  // still the program's
    // The switches are as the program left them.
    EXPECT_EQ(GetNetWorkFramingOff(), 1);
    EXPECT_EQ(GetNetWorkAutoCloseOff(), 1);
}

// The count of bytes received goes on past what an int holds: the slot keeps it whole, the state
// query gives INT_MAX rather than a wrapped number, and the progress text shows gigabytes.
TEST_F(HttpTest, TheReceivedCountGoesPastTwoGibibytes)
{
    RawListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/zeros";
    const std::string file = dir_ + "/zeros.bin";
    const int index = StartHttpTransfer(kHttpGet, url.c_str(), 0, file.c_str(), nullptr, nullptr, 0);
    ASSERT_GE(index, 0);
    const RawPeer peer = listener.Accept();
    ASSERT_GE(peer.fd(), 0);
    std::string request;
    ASSERT_TRUE(PumpUntil([&] {
        // Reads one byte at a time with a 1 ms wait, so the library keeps pumping on this same
        // thread while the request arrives.
        request += peer.ReceiveExactly(1, 1);
        return request.find("\r\n\r\n") != std::string::npos;
    }));
    // No Content-Length is sent, so the body ends only when the peer shuts down its write side.
    ASSERT_TRUE(peer.SendAll("HTTP/1.0 200 OK\r\n\r\nabc"));
    ASSERT_TRUE(PumpUntil([&] { return GetDownloadSlot(index)->ReceivedSize == 3; }));
    // As if 2 GiB less one byte had come so far.
    GetDownloadSlot(index)->ReceivedSize = INT_MAX - 1;
    ASSERT_TRUE(peer.SendAll(std::string(10, '\0')));
    ::shutdown(peer.fd(), SHUT_WR);
    int result = -1;
    ASSERT_TRUE(PumpUntil([&] {
        GetDownloadSlotState(index, &result, nullptr, nullptr, nullptr);
        return result != -1;
    }));
    EXPECT_EQ(result, 0);
    // (INT_MAX - 1) + 10 = INT_MAX + 9, which is 2147483656 bytes, kept whole in the 64-bit count.
    EXPECT_EQ(GetDownloadSlot(index)->ReceivedSize, int64_t(INT_MAX) + 9);
    int received = 0;
    GetDownloadSlotState(index, nullptr, nullptr, nullptr, &received);
    EXPECT_EQ(received, INT_MAX);
    char text[32];
    EXPECT_EQ(FormatByteSize(GetDownloadSlot(index)->ReceivedSize, text), 'G');
    // 2147483656 / 2^30 is just over 2, shown with one decimal as 2.0.
    EXPECT_STREQ(text, "2.0");
    EXPECT_EQ(FormatByteSize(int64_t(5) << 30, text), 'G');
    EXPECT_STREQ(text, "5.0");
    CloseDownloadSlot(index);
}

TEST_F(HttpTest, AFailedFileWriteFailsTheSlot)
{
    const std::string big = Body(10240);
    ScriptedResponse script;
    script.Chunks = {"HTTP/1.0 200 OK\r\nContent-Length: 10240\r\n\r\n" + big};
    TestHttpServer server(script);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past the limit fails instead of ending the process.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    // A 1000-byte file limit is below the 10240-byte body, so a write into the file must fail.
    setrlimit(RLIMIT_FSIZE, &small);
    const Outcome o = Run(kHttpGet, server.Url("/"), true);
    // The limits are restored right after the transfer, before the checks, so a failed check
    // cannot leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(o.Result, 2);
    EXPECT_EQ(o.Detail, kHttpDetailWriteError);
}

}  // namespace
