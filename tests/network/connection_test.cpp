/*
 * Tests the library's framed and raw network connections against raw sockets from NetFixture and
 * against the library's own listening side. A framed message goes on the wire as a four-byte
 * little-endian length followed by its body, while raw connections pass bytes as they are. Tests
 * call PumpNetWorkMessages, often through PumpUntil, to receive, accept and report losses, and
 * they call GetNetWorkSendDataLength in their loops while send queues drain. One test forks a
 * receiving child so the sender's queue fills while the receiver is idle; the child's exit code
 * reports what it found.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_fixture.h"

namespace {

// Byte k of a long test stream: no short period, so a lost or repeated run shows.
char StreamByte(size_t k) { return char((uint32_t(k) * 2654435761u) >> 24); }

// The receiving program in a process of its own, so that it can be busy while the sender
// queues: it listens, names its port, reads nothing until told to, then takes every byte and
// checks it. Its exit code: 0 when all total bytes arrived as StreamByte gives them.
int ReceiveStreamInChild(int toParent, int fromParent, size_t total)
{
    // Exit codes 10 through 16 each name the step that failed, and 17 a byte that differs, so the
    // parent's check on the code shows where it stopped.
    if (ListenNetWork(0) < 0) return 10;
    const int port = GetListenNetWorkPort();
    // The port goes to the parent as the raw bytes of an int.
    if (::write(toParent, &port, sizeof port) != ssize_t(sizeof port)) return 11;
    int handle = -1;
    long long end = NowMs() + kWaitMs;
    // Accepting needs the pump, so it runs on every round until a connection appears or kWaitMs
    // passes.
    while ((handle = GetNewAcceptNetWork()) == -1) {
        if (NowMs() > end) return 12;
        PumpNetWorkMessages(1);
        SleepMs(1);
    }
    pollfd p{fromParent, POLLIN, 0};
    // Nothing is read until the parent writes its go byte, so all of the parent's sends queue
    // while this side is idle.
    if (::poll(&p, 1, 3 * kWaitMs) <= 0) return 13;
    std::vector<char> chunk(1 << 20);
    size_t got = 0;
    end = NowMs() + 3 * kWaitMs;
    while (got < total) {
        if (NowMs() > end) return 14;
        PumpNetWorkMessages(1);
        const int waiting = GetNetWorkDataLength(handle);
        if (waiting < 0) return 15;
        // Takes the least of what is waiting, the 1 MiB chunk and what is still due. For example,
        // 3 MiB waiting with 2.5 MiB due takes 1 MiB.
        const size_t take = std::min({size_t(waiting), chunk.size(), total - got});
        if (take == 0) {
            SleepMs(1);
            continue;
        }
        // A framed receive returns 0 when it took the count asked for.
        if (NetWorkRecv(handle, chunk.data(), int(take)) != 0) return 16;
        // Each byte is checked against its position in the whole stream, so a frame that is lost,
        // repeated or out of order fails with 17.
        for (size_t i = 0; i < take; ++i)
            if (chunk[i] != StreamByte(got + i)) return 17;
        got += take;
    }
    return 0;
}

// Builds a frame as the library sends it: the length as four little-endian bytes, then the body.
// Frame("abc") is 03 00 00 00 followed by abc.
std::string Frame(const std::string& body)
{
    const uint32_t n = uint32_t(body.size());
    std::string out{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return out + body;
}

class ConnectionTest : public NetFixture {
protected:
    // A framed connection of the library to a raw peer of the test.
    int ConnectToPeer()
    {
        // The library connects first, then the raw side is accepted into peer_. A failed accept
        // makes the whole call return -1.
        const int handle = ConnectNetWork(Loopback(), listener_.port());
        if (handle == -1) return -1;
        peer_ = listener_.Accept();
        return peer_.fd() >= 0 ? handle : -1;
    }
    bool WaitForData(int handle, int bytes)
    {
        // True once at least bytes are waiting on handle, with the pump run between checks.
        return PumpUntil([&] { return GetNetWorkDataLength(handle) >= bytes; });
    }

    RawListener listener_;
    RawPeer peer_;
};

TEST_F(ConnectionTest, PumpAndShutdownBeforeStartDoNothing)
{
    // Before StartupNetWork, neither call does anything or writes a network log line.
    EXPECT_EQ(PumpNetWorkMessages(1), 0);
    EXPECT_EQ(ShutdownNetWork(), 0);
    EXPECT_EQ(ReadLog().find("ネットワーク"), std::string::npos);
    EXPECT_EQ(StartupNetWork(nullptr), 0);
    const std::string once = ReadLog();
    EXPECT_EQ(once, "ネットワーク関連を初期化します\r\n初期化を完了しました \r\n");
    // A second startup adds no log line.
    EXPECT_EQ(StartupNetWork(nullptr), 0);
    EXPECT_EQ(ReadLog(), once);
    // Shutdown logs its two lines and clears SocketWindow.
    EXPECT_EQ(ShutdownNetWork(), 0);
    EXPECT_EQ(ReadLog(),
              once + "ネットワーク関連の終了処理を行います \r\nネットワーク関連の終了処理は完了しました\r\n");
    EXPECT_EQ(gNetWorkState.SocketWindow, nullptr);
}

TEST_F(ConnectionTest, AFailedStartUpLogsItsTextAndCanBeRetried)
{
    plat::InjectRegisterClassFailure(true);
    // With window class registration failing, startup returns -1 and logs that step.
    EXPECT_EQ(StartupNetWork(nullptr), -1);
    EXPECT_TRUE(LogHas("ネットワーク処理用の子ウインドウクラスの登録に失敗しました\r\n"));
    plat::InjectRegisterClassFailure(false);
    plat::InjectCreateWindowFailure(true);
    // ConnectNetWork tries the start itself and fails at window creation, logging that step's
    // line.
    EXPECT_EQ(ConnectNetWork(Loopback(), listener_.port()), -1);
    EXPECT_TRUE(LogHas("ネットワーク処理用の子ウインドウの作成に失敗しました\r\n"));
    plat::InjectCreateWindowFailure(false);
    // With both faults cleared the same process connects, so a failed start does not block a
    // retry.
    EXPECT_NE(ConnectToPeer(), -1);
}

TEST_F(ConnectionTest, FramedSendPutsLengthAndBytesOnTheWire)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    // The handle carries 9 in bits 27 to 30. The bad-handle test builds its wrong kind from this
    // field.
    EXPECT_EQ(((handle >> 27) & 0xF), 9);
    ASSERT_EQ(NetWorkSend(handle, "abc", 3), 0);
    // Three body bytes behind their length make 7 bytes on the wire.
    EXPECT_EQ(peer_.ReceiveExactly(7), std::string("\x03\x00\x00\x00"
                                                   "abc",
                                                   7));
    // A zero-length send queues nothing and sends nothing.
    EXPECT_EQ(NetWorkSend(handle, "", 0), 0);
    EXPECT_EQ(GetNetWorkSendDataLength(handle), 0);
}

TEST_F(ConnectionTest, ConnectingTwiceReusesTheStandingConnection)
{
    const int first = ConnectToPeer();
    ASSERT_NE(first, -1);
    // The same address, port and framing give back the standing handle instead of a new
    // connection.
    EXPECT_EQ(ConnectNetWork(Loopback(), listener_.port()), first);
    // A raw connection is never handed a framed one (and the other way round).
    SetNetWorkFraming(0);
    const int raw = ConnectNetWork(Loopback(), listener_.port());
    EXPECT_NE(raw, first);
    EXPECT_NE(raw, -1);
    SetNetWorkFraming(1);
}

TEST_F(ConnectionTest, ReceivesHeadersSplitAcrossSegmentsAndZeroLengthFrames)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    const std::string wire = Frame("") + Frame("hello") + Frame("world!");
    // Two bytes of the first header, then the rest a byte at a time with the library pumping.
    ASSERT_TRUE(peer_.SendAll(wire.substr(0, 2)));
    // A short pump with only half a header in cannot complete a frame, so nothing is reported
    // waiting.
    PumpUntil([] { return false; }, 20);
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    for (size_t i = 2; i < wire.size(); ++i) {
        ASSERT_TRUE(peer_.SendAll(wire.substr(i, 1)));
        PumpNetWorkMessages(1);
    }
    // The empty frame adds nothing: bodies of 0 + 5 + 6 give 11 bytes, without the headers.
    ASSERT_TRUE(WaitForData(handle, 11));
    char out[12] = {};
    EXPECT_EQ(NetWorkRecv(handle, out, 12), -1);  // more than held: nothing taken
    char peek[12] = {};
    // Peek copies without taking, so the full receive after it still gets all 11 bytes.
    ASSERT_EQ(NetWorkRecvToPeek(handle, peek, 11), 0);
    ASSERT_EQ(NetWorkRecv(handle, out, 11), 0);
    EXPECT_STREQ(peek, "helloworld!");
    EXPECT_STREQ(out, "helloworld!");
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
}

TEST_F(ConnectionTest, AMegabyteMessageWrapsTheRingBothWays)
{
    const int sender = ConnectToPeer();
    ASSERT_NE(sender, -1);
    // ListenNetWork(0) yields a port above 0, which lets the library connect to itself.
    ASSERT_GE(ListenNetWork(0), 0);
    const int listenPort = GetListenNetWorkPort();
    ASSERT_GT(listenPort, 0);
    const int client = ConnectNetWork(Loopback(), listenPort);
    ASSERT_NE(client, -1);
    int server = -1;
    ASSERT_TRUE(PumpUntil([&] { return (server = GetNewAcceptNetWork()) != -1; }));
    // Put the read position mid-ring first, so the big message wraps its storage.
    std::string small(700, 's');
    ASSERT_EQ(NetWorkSend(client, small.data(), int(small.size())), 0);
    ASSERT_TRUE(WaitForData(server, 700));
    std::string sink(700, '\0');
    ASSERT_EQ(NetWorkRecv(server, sink.data(), 700), 0);
    std::string big(1 << 20, '\0');
    // The bytes vary along the message, so a copy that wraps at the wrong offset would not compare
    // equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131) >> 3);
    ASSERT_EQ(NetWorkSend(client, big.data(), int(big.size())), 0);
    ASSERT_TRUE(PumpUntil([&] {
        // Called each round with its result unused, as every loop here that waits on a send queue
        // does.
        GetNetWorkSendDataLength(client);
        return GetNetWorkDataLength(server) >= int(big.size());
    }));
    std::string got(big.size(), '\0');
    ASSERT_EQ(NetWorkRecv(server, got.data(), int(got.size())), 0);
    EXPECT_TRUE(got == big);
}

TEST_F(ConnectionTest, SendsQueuedWhileTheSocketIsFullAreFramedTogether)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    // The peer reads nothing yet: a big message stops mid-body when the socket is full.
    std::string big(8 << 20, 'b');
    ASSERT_EQ(NetWorkSend(handle, big.data(), int(big.size())), 0);
    // Part of the message is still queued on return, so the two short sends land behind it.
    ASSERT_GT(GetNetWorkSendDataLength(handle), 0);
    ASSERT_EQ(NetWorkSend(handle, "X", 1), 0);
    // X and YZ, queued behind the unfinished message, leave together as one 3-byte frame.
    ASSERT_EQ(NetWorkSend(handle, "YZ", 2), 0);
    std::string wire;
    const long long end = NowMs() + kWaitMs;
    // The wire should carry the 8 MiB body, its 4-byte header and the 7 bytes of the XYZ frame.
    while (wire.size() < big.size() + 4 + 7 && NowMs() < end) {
        // Asks only for what is still missing, waiting up to 20 per call, and services the sender
        // between reads.
        wire += peer_.ReceiveExactly(big.size() + 11 - wire.size(), 20);
        GetNetWorkSendDataLength(handle);
    }
    ASSERT_EQ(wire.size(), big.size() + 11);
    // 8 MiB is 0x800000, whose little-endian bytes are 00 00 80 00.
    EXPECT_EQ(wire.substr(0, 4), std::string("\x00\x00\x80\x00", 4));
    EXPECT_EQ(wire.substr(4 + big.size()), std::string("\x03\x00\x00\x00"
                                                       "XYZ",
                                                       7));
}

// To a peer that reads nothing, sends queue up to the stated bound: one message of 100 MiB fits,
// and a send that would pass the bound is refused whole and logged. Once the peer reads, every
// queued byte arrives and nothing of the refused send.
TEST_F(ConnectionTest, ASendPastTheQueueBoundIsRefusedWhole)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    constexpr size_t kFirst = size_t(100) << 20;
    constexpr int kChunk = 16 << 20;
    {
        // Zeros from calloc: pages the test never writes cost nothing to read.
        const std::unique_ptr<char, decltype(&std::free)> zeros(static_cast<char*>(std::calloc(kFirst, 1)), std::free);
        ASSERT_NE(zeros, nullptr);
        ASSERT_EQ(NetWorkSend(handle, zeros.get(), int(kFirst)), 0);
    }
    // The sockets take some megabytes; the queue holds the rest up to the bound.
    const int most = (kMaxSendQueueSize - int(kFirst)) / kChunk + 8;
    int accepted = 0;
    int queuedBefore = 0;
    std::string bytes;
    // Stops at the first refused chunk. most only keeps the loop finite if no chunk is ever
    // refused.
    for (; accepted < most; ++accepted) {
        bytes.assign(kChunk, char('a' + accepted % 26));
        // The queue length is taken before each try, so after the refusal it shows what the
        // refused chunk met.
        queuedBefore = GetNetWorkSendDataLength(handle);
        if (NetWorkSend(handle, bytes.data(), kChunk) != 0) break;
    }
    ASSERT_LT(accepted, most);
    ASSERT_GT(accepted, 0);
    // Refused whole: the queue is no longer than it was before the refused send.
    EXPECT_LE(GetNetWorkSendDataLength(handle), queuedBefore);
    // The refused send would indeed have passed the bound.
    EXPECT_GT(queuedBefore + kChunk, kMaxSendQueueSize);
    EXPECT_TRUE(LogHas("送信待ちのデータが上限の " + std::to_string(kMaxSendQueueSize) +
                       " byte を超えるため送信データ " + std::to_string(kChunk) +
                       " byte を追加しませんでした in NetWorkSend\r\n"));
    // The refusal leaves the connection standing.
    EXPECT_EQ(GetNetWorkAcceptState(handle), 1);

    // The peer reads now, and a last short send goes out once there is room: the stream holds
    // as many bytes as were accepted and ends with the last chunk accepted and the short send.
    const size_t total = kFirst + size_t(accepted) * kChunk + 3;
    // Uses the last accepted chunk's letter; the refused chunk would have carried the next letter.
    const std::string ending = std::string(kChunk, char('a' + (accepted - 1) % 26)) + "end";
    // Only the last chunk plus end, 16 MiB + 3 bytes, is stored; earlier bytes are only counted.
    const size_t tailFrom = total - ending.size();
    std::string tail;
    bool endSent = false;
    size_t got = 0;
    std::vector<char> buffer(1 << 20);
    unsigned char header[4];
    int headerHave = 0;
    uint32_t frameRest = 0;
    const long long end = NowMs() + 6 * kWaitMs;
    while (got < total && NowMs() < end) {
        // end is sent once the queue has room for its 3 bytes below the bound.
        if (!endSent && GetNetWorkSendDataLength(handle) < kMaxSendQueueSize - 3) {
            ASSERT_EQ(NetWorkSend(handle, "end", 3), 0);
            endSent = true;
        }
        GetNetWorkSendDataLength(handle);
        pollfd p{peer_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) continue;
        const ssize_t n = ::recv(peer_.fd(), buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0);
        // Parses the peer's bytes as frames. Header bytes gather across recv calls, and frameRest
        // counts the body bytes still due in the current frame.
        for (size_t at = 0; at < size_t(n);) {
            if (frameRest == 0) {
                header[headerHave++] = static_cast<unsigned char>(buffer[at++]);
                if (headerHave == 4) std::memcpy(&frameRest, header, 4);
                // headerHave goes back to 0 after the fourth byte, when frameRest takes the
                // length.
                headerHave %= 4;
                continue;
            }
            const size_t take = std::min(size_t(frameRest), size_t(n) - at);
            if (got + take > tailFrom) {
                // The part of this piece before tailFrom is skipped. For example, got = tailFrom -
                // 10 and take = 30 keep the last 20 bytes.
                const size_t skip = got < tailFrom ? tailFrom - got : 0;
                tail.append(buffer.data() + at + skip, take - skip);
            }
            got += take;
            at += take;
            frameRest -= uint32_t(take);
        }
    }
    EXPECT_EQ(got, total);
    EXPECT_TRUE(tail == ending);
}

// A message above the receiver's cap goes out in frames within it, whether it was one send or
// many queued while the receiver was busy: every byte arrives, in order.
TEST_F(ConnectionTest, MessagesAboveTheFrameCapPassWholeBetweenLibraryConnections)
{
    const struct {
        const char* Name;
        std::vector<int> Sends;
    } cases[] = {
        {"one send of 20 MiB", {20 << 20}},
        {"8 MiB, then 80 sends of 256 KiB queued behind it",
         [] {
             std::vector<int> sends = {8 << 20};
             sends.insert(sends.end(), 80, 256 << 10);
             return sends;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        size_t total = 0;
        for (int size : c.Sends) total += size_t(size);
        int up[2], down[2];
        // up carries the port from child to parent, and down carries the go byte the other way.
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(down), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(up[0]);
            ::close(down[1]);
            // _exit ends the child without the test framework's exit handling, and its code is the
            // receiver's result.
            _exit(ReceiveStreamInChild(up[1], down[0], total));
        }
        ::close(up[1]);
        ::close(down[0]);
        int port = 0;
        pollfd p{up[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, kWaitMs), 0);
        ASSERT_EQ(::read(up[0], &port, sizeof port), ssize_t(sizeof port));
        const int handle = ConnectNetWork(Loopback(), port);
        ASSERT_NE(handle, -1);
        size_t sent = 0;
        for (int size : c.Sends) {
            std::string bytes(size_t(size), '\0');
            // The bytes continue the StreamByte sequence across sends, so the child checks one
            // unbroken stream.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = StreamByte(sent + i);
            ASSERT_EQ(NetWorkSend(handle, bytes.data(), size), 0);
            sent += size_t(size);
        }
        // Written only after every send is queued, so the queue builds while the child is idle.
        ASSERT_EQ(::write(down[1], "g", 1), 1);
        int status = -1;
        const long long end = NowMs() + 4 * kWaitMs;
        // Until the child exits, the sender's queue is serviced and the pump runs. A child still
        // running after 4 * kWaitMs is killed.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (NowMs() > end) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            GetNetWorkSendDataLength(handle);
            PumpNetWorkMessages(1);
            SleepMs(1);
        }
        ::close(up[0]);
        ::close(down[1]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Networking starts afresh in the next case's child.
        ShutdownNetWork();
    }
}

TEST_F(ConnectionTest, PeerCloseIsReportedOnceThenClosedAutomatically)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    ASSERT_TRUE(peer_.SendAll(Frame("bye")));
    peer_.Close();
    // The loss shows as ConnectFlag 0 once the pump has seen the peer close.
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnection(handle)->ConnectFlag == 0; }));
    // Unread data stays readable after the loss, and sending fails.
    char out[4] = {};
    ASSERT_EQ(NetWorkRecv(handle, out, 3), 0);
    EXPECT_STREQ(out, "bye");
    EXPECT_EQ(NetWorkSend(handle, "x", 1), -1);
    // The first pump after the loss reports it: the record stays and the accept state reads 0.
    PumpNetWorkMessages(1);
    ASSERT_NE(GetNetWorkConnection(handle), nullptr);  // not reported yet
    EXPECT_EQ(GetNetWorkAcceptState(handle), 0);
    // The next pump closes the connection on its own, and the handle then reads -1.
    PumpNetWorkMessages(1);
    EXPECT_EQ(GetNetWorkConnection(handle), nullptr);
    EXPECT_EQ(GetNetWorkAcceptState(handle), -1);
}

TEST_F(ConnectionTest, AFrameLengthAboveTheCapFailsTheConnection)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    // 100 bytes buffered, then a length near 2^31.
    ASSERT_TRUE(peer_.SendAll(Frame(std::string(100, 'd'))));
    ASSERT_TRUE(WaitForData(handle, 100));
    // F0 FF FF 7F read little-endian is the 2147483632 that the log line names.
    ASSERT_TRUE(peer_.SendAll(std::string("\xF0\xFF\xFF\x7F", 4) + std::string(64, 'e')));
    ASSERT_TRUE(PumpUntil([&] {
        NetWorkConnection* c = GetNetWorkConnection(handle);
        if (c == nullptr) return true;
        // RecvSocket is called directly so the oversized header is handled within this loop. A
        // connection that disappears also ends the wait.
        RecvSocket(handle);
        return c->ErrorFlag == 1;
    }));
    EXPECT_TRUE(LogHas("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 2147483632 byte)"));
    char out[4];
    // After the error, each call refuses the handle with -1 and logs one line naming itself.
    EXPECT_EQ(GetNetWorkAcceptState(handle), -1);
    EXPECT_EQ(NetWorkSend(handle, "a", 1), -1);
    EXPECT_EQ(NetWorkRecv(handle, out, 1), -1);
    EXPECT_TRUE(LogHas("このネットワークハンドルにはエラーが発生しています in GetNetWorkAcceptStateh\r\n"));
    EXPECT_TRUE(LogHas("このネットワークハンドルにはエラーが発生しています in NetWorkSend\r\n"));
    EXPECT_TRUE(LogHas("このネットワークハンドルにはエラーが発生しています in NetWorkRecv\r\n"));
    // The next pump removes the failed connection.
    PumpNetWorkMessages(1);
    EXPECT_EQ(GetNetWorkConnection(handle), nullptr);
}

TEST_F(ConnectionTest, AConnectToAClosedPortFailsAfterTheTimeOutWithItsLogLine)
{
    int port;
    {
        // The listener closes at the end of this scope, leaving a port that refuses connections.
        RawListener closed;
        port = closed.port();
    }
    const long long start = NowMs();
    // The connect waits out its timeout, which is checked to take between 1.9 and 6 seconds.
    EXPECT_EQ(ConnectNetWork(Loopback(), port), -1);
    const long long took = NowMs() - start;
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 6000);
    EXPECT_TRUE(LogHas("ネットワークログ。127.0.0.1 への接続に失敗しました。\r\n[10061]\r\n"));
    // The undone record leaves no trace.
    for (int i = 0; i < kConnectionTableSize; ++i) EXPECT_EQ(gNetWorkState.ConnectionTable[i], nullptr);
}

TEST_F(ConnectionTest, BadHandlesAreRefusedWithoutALogLine)
{
    const int handle = ConnectToPeer();
    ASSERT_NE(handle, -1);
    const std::string before = ReadLog();
    // Flipping bit 16 makes a stale handle. otherKind keeps the rest but puts 2 in the kind field.
    const int stale = handle ^ (1 << 16);
    const int otherKind = (handle & ~(0xF << 27)) | (2 << 27);
    char out[4];
    // Also refused are -1 and kind 9 with 4097 in the low bits.
    for (int h : {stale, otherKind, -1, (9 << 27) | 4097}) {
        EXPECT_EQ(GetNetWorkAcceptState(h), -1);
        EXPECT_EQ(GetNetWorkDataLength(h), -1);
        EXPECT_EQ(NetWorkSend(h, "a", 1), -1);
        EXPECT_EQ(NetWorkRecv(h, out, 1), -1);
        EXPECT_EQ(CloseNetWork(h), -1);
    }
    EXPECT_EQ(CloseNetWork(handle), 0);
    EXPECT_EQ(GetNetWorkAcceptState(handle), -1);
    // None of the refusals above adds a log line.
    EXPECT_EQ(ReadLog(), before);
}

TEST_F(ConnectionTest, RawConnectionsReportWaitingBytesAndTheEnd)
{
    // Framing is chosen at connect time and stays with the connection. It is set back so later
    // connects are framed.
    SetNetWorkFraming(0);
    const int handle = ConnectToPeer();
    SetNetWorkFraming(1);
    ASSERT_NE(handle, -1);
    // On a raw connection, GetNetWorkDataLength returns -1 while nothing waits, 1 once bytes wait,
    // and 0 after the peer has closed, as the checks below show.
    EXPECT_EQ(GetNetWorkDataLength(handle), -1);  // nothing waiting yet
    // A raw send returns the number of bytes sent instead of 0.
    ASSERT_EQ(NetWorkSend(handle, "ping", 4), 4);
    EXPECT_EQ(peer_.ReceiveExactly(4), "ping");
    ASSERT_TRUE(peer_.SendAll("pong"));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 1; }));
    char out[8] = {};
    // A raw receive returns the count taken: 4 of the 8 asked for.
    ASSERT_EQ(NetWorkRecv(handle, out, 8), 4);
    EXPECT_STREQ(out, "pong");
    peer_.Close();
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 0; }));
}

TEST_F(ConnectionTest, AcceptedConnectionsAreHandedOutInOrder)
{
    ASSERT_GE(ListenNetWork(0), 0);
    const int port = GetListenNetWorkPort();
    // Connection a is raw and b is framed, both to the library's own listener.
    SetNetWorkFraming(0);
    const int a = ConnectNetWork(Loopback(), port);
    SetNetWorkFraming(1);
    const int b = ConnectNetWork(Loopback(), port);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    std::vector<int> accepted;
    ASSERT_TRUE(PumpUntil([&] {
        const int h = GetNewAcceptNetWork();
        if (h != -1) accepted.push_back(h);
        return accepted.size() == 2;
    }));
    // Both connections were handed out, and a third call finds none.
    EXPECT_EQ(GetNewAcceptNetWork(), -1);
    EXPECT_EQ(GetNetWorkAcceptState(accepted[0]), 1);
    EXPECT_EQ(GetNetWorkConnection(accepted[0])->AcceptSideFlag, 1);
    // b's data arrives on the second accepted handle, so the accepts come out in connect order.
    ASSERT_EQ(NetWorkSend(b, "hi", 2), 0);
    ASSERT_TRUE(WaitForData(accepted[1], 2));
    EXPECT_EQ(StopListenNetWork(), 0);
    EXPECT_EQ(GetListenNetWorkPort(), -1);
}

}  // namespace

namespace {

TEST_F(ConnectionTest, PortMinusOneMeansTenThousandAndOne)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(10001);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A real listener on 10001; the test is skipped rather than failed if another process holds
    // the port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port 10001 is busy";
    }
    const int handle = ConnectNetWork(Loopback(), -1);
    EXPECT_NE(handle, -1);
    // PeerPort is stored in network byte order.
    EXPECT_EQ(GetNetWorkConnection(handle)->PeerPort, htons(10001));
    ::close(fd);
}

// The event queue belongs to no thread: networking started on one thread (holding the API
// lock) is driven from another.
TEST_F(ConnectionTest, AConnectionMadeOnAnotherThreadIsDrivenFromThisOne)
{
    int handle = -1;
    // The connect runs on another thread, which ends before anything is driven. The pumping and
    // sending below run on this thread.
    std::thread other([&] { handle = ConnectNetWork(Loopback(), listener_.port()); });
    other.join();
    ASSERT_NE(handle, -1);
    peer_ = listener_.Accept();
    ASSERT_TRUE(peer_.SendAll(Frame("from the peer")));
    // The body "from the peer" is 13 bytes.
    ASSERT_TRUE(WaitForData(handle, 13));
    ASSERT_EQ(NetWorkSend(handle, "abc", 3), 0);
    EXPECT_EQ(peer_.ReceiveExactly(7), std::string("\x03\x00\x00\x00"
                                                   "abc",
                                                   7));
}

}  // namespace
