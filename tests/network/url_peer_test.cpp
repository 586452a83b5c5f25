// What a URL puts on the wire, seen by a peer that answers every request with the request itself
// (hostile_peer.py echo).
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "core/memory.h"
#include "net_fixture.h"

namespace {

bool HavePython() { return ::access("/usr/bin/python3", X_OK) == 0; }

// Knows "localhost" and 127.0.0.0/8 by name, but no address has a name: a reverse look-up fails.
class NoReverseNamesResolver : public plat::HostResolver {
public:
    int LookUpName(const char* name, uint32_t* address) override
    {
        return plat::LoopbackHostResolver().LookUpName(name, address);
    }
    bool LookUpAddress(uint32_t) override { return false; }
};

class UrlPeerTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
        port_ = peer_.Start({"/usr/bin/python3", TARVO_HOSTILE_PEER, "echo"});
        ASSERT_GT(port_, 0);
        authority_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override
    {
        peer_.Stop();
        NetFixture::TearDown();
    }

    // The request a GET into memory sent, as the peer got it; "" when the transfer did not start
    // (GetHttpStartFailure says why) or failed.
    std::string Fetch(const std::string& url, int useProxy = 0)
    {
        void* block = nullptr;
        const int index = StartHttpTransfer(kHttpGet, url.c_str(), useProxy, nullptr, &block, nullptr, 0);
        if (index < 0) return "";
        int result = -1, received = 0;
        EXPECT_TRUE(PumpUntil([&] {
            GetDownloadSlotState(index, &result, nullptr, nullptr, &received);
            return result != -1;
        })) << url;
        std::string request;
        if (result == 0 && block != nullptr) request.assign(static_cast<char*>(block), size_t(received));
        if (block != nullptr) FreeMemoryBlock(block);
        CloseDownloadSlot(index);
        return request;
    }

    // The GET request for target sent to the peer itself.
    std::string Request(const std::string& target) const
    {
        return "GET " + target + " HTTP/1.0\r\nHost: " + authority_ + "\r\nConnection: close\r\n\r\n";
    }

    PeerProcess peer_;
    int port_ = 0;
    std::string authority_;
};

TEST_F(UrlPeerTest, TheRequestCarriesThePathAndQueryAsGiven)
{
    const struct {
        std::string Url;
        std::string Target;
    } cases[] = {
        {"http://" + authority_ + "/good?x=1&y=2", "/good?x=1&y=2"},
        {"http://" + authority_ + "/f#frag", "/f"},
        {"http://" + authority_ + "/go od", "/go%20od"},
        {"http://" + authority_ + "?q=a/b", "/?q=a/b"},
        {"http://" + authority_ + "/%7Euser/a%20b", "/%7Euser/a%20b"},
        {"http://" + authority_ + "/\x82\xA0?\x82\xA0", "/%82%A0?%82%A0"},
        // User information is neither a host nor sent.
        {"http://user:pass@" + authority_ + "/x", "/x"},
        {"http://a@b:c@" + authority_ + "/x", "/x"},
        // No scheme: as always, the host follows the "//".
        {"//" + authority_ + "/x", "/x"},
        {"HTTP://" + authority_ + "/x", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        EXPECT_EQ(Fetch(c.Url), Request(c.Target));
    }
    // Through a proxy the request line holds the absolute URI, built from the same parts.
    ASSERT_EQ(SetHttpProxy("127.0.0.1", port_), 0);
    EXPECT_EQ(
        Fetch("http://u:p@origin.test:8080/a b?x=1&y=2#frag", 1),
        "GET http://origin.test:8080/a%20b?x=1&y=2 HTTP/1.0\r\nHost: " + authority_ + "\r\nConnection: close\r\n\r\n");
}

TEST_F(UrlPeerTest, AnotherSchemeOrABadPortIsRefusedBeforeAnyConnect)
{
    const std::string wrapped = std::to_string((1LL << 32) + port_);
    const struct {
        std::string Url;
        int Failure;
    } cases[] = {
        {"https://" + authority_ + "/x", kHttpStartUnsupportedScheme},
        {"ftp://" + authority_ + "/x", kHttpStartUnsupportedScheme},
        {"http://127.0.0.1:" + wrapped + "/x", kHttpStartBadRequest},
        {"http://127.0.0.1:x" + std::to_string(port_) + "/x", kHttpStartBadRequest},
        {"http://127.0.0.1:/x", kHttpStartBadRequest},
        {"http://127.0.0.1:0/x", kHttpStartBadRequest},
        {"http://" + authority_ + "@nowhere.test/x", kHttpStartHostNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        void* block = nullptr;
        EXPECT_EQ(StartHttpTransfer(kHttpGet, c.Url.c_str(), 0, nullptr, &block, nullptr, 0), -1);
        EXPECT_EQ(GetHttpStartFailure(nullptr), c.Failure);
    }
    // A proxy fetches nothing but http either.
    ASSERT_EQ(SetHttpProxy("127.0.0.1", port_), 0);
    void* block = nullptr;
    EXPECT_EQ(StartHttpTransfer(kHttpGet, "https://origin.test/x", 1, nullptr, &block, nullptr, 0), -1);
    EXPECT_EQ(GetHttpStartFailure(nullptr), kHttpStartUnsupportedScheme);
    EXPECT_EQ(gHttpState.SlotCount, 0);
}

// http_get names the scheme it refuses, and fetches nothing from the port of a URL it refuses.
TEST_F(UrlPeerTest, HttpGetSaysWhyAUrlIsRefused)
{
    std::string closedPort;  // where nothing listens
    {
        RawListener listener;
        closedPort = std::to_string(listener.port());
    }
    const struct {
        std::string Url;
        std::string Reason;
    } cases[] = {
        {"https://" + authority_ + "/x", "unsupported scheme https"},
        {"ftp://" + authority_ + "/x", "unsupported scheme ftp"},
        {"Gopher://" + authority_ + "/x", "unsupported scheme Gopher"},
        {"http://127.0.0.1:" + std::to_string((1LL << 32) + port_) + "/x", "invalid URL"},
        {"http://127.0.0.1:x" + std::to_string(port_) + "/x", "invalid URL"},
        {"http://" + authority_ + "@127.0.0.1:" + closedPort + "/x", "connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const ToolRun run = RunProgram({TARVO_HTTP_GET, c.Url});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Out.empty()) << run.Out;
        EXPECT_NE(run.Err.find("http_get: " + c.Url + ": " + c.Reason + "\n"), std::string::npos) << run.Err;
    }
    const ToolRun fetched = RunProgram({TARVO_HTTP_GET, "http://" + authority_ + "/good?x=1&y=2"});
    EXPECT_EQ(fetched.ExitCode, 0);
    EXPECT_EQ(fetched.Out, Request("/good?x=1&y=2"));
}

// An address given as numbers is used as it is; only names are looked up.
TEST_F(UrlPeerTest, ANumericAddressNeedsNoName)
{
    NoReverseNamesResolver resolver;
    plat::SetHostResolver(&resolver);
    EXPECT_EQ(Fetch("http://" + authority_ + "/x"), Request("/x"));
    const std::string byName = Fetch("http://localhost:" + std::to_string(port_) + "/x");
    EXPECT_EQ(byName, "GET /x HTTP/1.0\r\nHost: localhost:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Fetch("http://nowhere.test:" + std::to_string(port_) + "/x"), "");
    EXPECT_EQ(GetHttpStartFailure(nullptr), kHttpStartHostNotFound);
    plat::SetHostResolver(&plat::LoopbackHostResolver());

    // http_get looks up with the system's resolver, which rarely has a name for 127.0.0.2 (an
    // address the loopback answers on in Linux).
    PeerProcess second;
    const int port = second.Start({"/usr/bin/python3", TARVO_HOSTILE_PEER, "echo", "127.0.0.2"});
    if (port <= 0) GTEST_SKIP() << "no listening on 127.0.0.2";
    const ToolRun run = RunProgram({TARVO_HTTP_GET, "http://127.0.0.2:" + std::to_string(port) + "/x"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "GET /x HTTP/1.0\r\nHost: 127.0.0.2:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

}  // namespace
