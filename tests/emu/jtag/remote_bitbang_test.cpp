// openocd's remote_bitbang letters on pins of the test's, and the server on 127.0.0.1: one
// client at a time, a second refused, the resets released when a client goes away (in a scan,
// too), 'Q', and a new client after each. Every read has a time limit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "jtag/remote_bitbang.hpp"
#include "jtag/remote_bitbang_server.hpp"
#include "loopback_client.hpp"

namespace {

using namespace emu::jtag;

// Pins that log each drive and give a predictable TDO, so tests can check both the order of the
// calls and the moment of sampling.
struct recording_pins final : jtag_pins {
    void drive(bool tck, bool tms, bool tdi) override {
        // The same weights as the protocol's digits, so '5' is logged as 5: TCK high, TMS low, TDI
        // high.
        driven.push_back((tck ? 4 : 0) + (tms ? 2 : 0) + (tdi ? 1 : 0));
        // TDO flips on each drive, so a reply shows how many drives came before it.
        tdo_level = !tdo_level;
    }
    bool tdo() override { return tdo_level; }
    void set_resets(bool t, bool s) override {
        trst = t;
        srst = s;
        ++reset_changes;
    }
    std::vector<int> driven;
    bool tdo_level = false;
    bool trst = false;
    bool srst = false;
    int reset_changes = 0;
};

TEST(RemoteBitbang, EachLetterDoesWhatTheProtocolSays) {
    recording_pins pins;
    remote_bitbang protocol{pins};
    std::string replies;
    // Traced: '0' and '7' flip TDO twice, so the first R answers 0; '5' flips it again and the
    // second answers 1. The newline adds neither a drive nor a reply, and 'u' asserts both resets.
    EXPECT_TRUE(protocol.feed(std::string_view{"07R5R\nu"}, replies));
    EXPECT_EQ(pins.driven, (std::vector<int>{0, 7, 5}));
    EXPECT_EQ(replies, "01");
    EXPECT_TRUE(pins.trst);
    EXPECT_TRUE(pins.srst);
    protocol.feed(std::string_view{"sB"}, replies);
    EXPECT_FALSE(pins.trst);
    EXPECT_TRUE(pins.srst);
    EXPECT_TRUE(protocol.led());
    protocol.feed(std::string_view{"tb"}, replies);
    EXPECT_TRUE(pins.trst);
    EXPECT_FALSE(pins.srst);
    EXPECT_FALSE(protocol.led());
}

TEST(RemoteBitbang, UnknownBytesAreCountedAndQuitEndsTheSession) {
    recording_pins pins;
    remote_bitbang protocol{pins};
    std::string replies;
    // The literal is split because a hex escape takes in all hex digits that follow, and "8c"
    // would become part of it. The unknown bytes are x, 0xFF, 8, c and O; the final 1 is a valid
    // drive.
    EXPECT_TRUE(protocol.feed(std::string_view{"x\xff"
                                               "8cO1"},
                              replies));
    EXPECT_EQ(protocol.unknown_bytes(), 5U);
    EXPECT_EQ(pins.driven, std::vector<int>{1});
    // Nothing behind the Q in the same buffer is carried out: no drive is logged and the R gets no
    // reply.
    EXPECT_FALSE(protocol.feed(std::string_view{"Q0R"}, replies));
    EXPECT_TRUE(protocol.quit());
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(pins.driven, std::vector<int>{1});
}

// A TCP client of 127.0.0.1:port whose reads give up after a second.
class client : public emu_test::loopback_client {
  public:
    explicit client(int port) : loopback_client{port, std::chrono::seconds(1)} {}
    // Up to n bytes, while the server is served; what came within the limit.
    std::string receive(remote_bitbang_server& server, jtag_pins& pins, std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            server.serve_for(pins, std::chrono::milliseconds(5));
            char buffer[256];
            const ssize_t r = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r == 0) {
                closed_ = true;
                break;
            }
            if (r > 0) {
                got.append(buffer, static_cast<std::size_t>(r));
            }
        }
        return got;
    }
    bool closed() const { return closed_; }

  private:
    bool closed_ = false;
};

class Server : public ::testing::Test {
  protected:
    Server() {
        // Port 0 lets the system pick a free port, which is then read from behind the colon in the
        // server's address. If listening failed, std::get throws and the test fails here.
        auto listening = remote_bitbang_server::listen("127.0.0.1", 0);
        server = std::move(std::get<std::unique_ptr<remote_bitbang_server>>(listening));
        port = std::stoi(server->address().substr(server->address().find(':') + 1));
    }
    void serve_a_while() {
        for (int k = 0; k < 20; ++k) {
            server->serve_for(pins, std::chrono::milliseconds(2));
        }
    }
    recording_pins pins;
    std::unique_ptr<remote_bitbang_server> server;
    int port = 0;
};

TEST_F(Server, OneClientAtATimeAndANewOneOnceItHasGone) {
    {
        // The inner scope matters: its end destroys the client, which closes the socket and makes
        // the disconnect the server must notice.
        client first{port};
        ASSERT_TRUE(first.connected());
        first.send("RR");
        // No drive has happened yet, so TDO is still low for both. The later "1R" flips it once
        // and gets a 1.
        EXPECT_EQ(first.receive(*server, pins, 2), "00");
        client second{port};
        second.send("R");
        // The refused client gets no bytes, and the loop ends on the closed connection, not on the
        // deadline.
        EXPECT_EQ(second.receive(*server, pins, 1), "");
        EXPECT_TRUE(second.closed());
        EXPECT_EQ(server->counts().refused, 1U);
        // The first one is still served.
        first.send("1R");
        EXPECT_EQ(first.receive(*server, pins, 1), "1");
    }
    serve_a_while();
    EXPECT_FALSE(server->attached());
    client third{port};
    third.send("R");
    EXPECT_EQ(third.receive(*server, pins, 1).size(), 1U);
}

TEST_F(Server, AClientThatGoesAwayInAScanReleasesTheResets) {
    {
        client first{port};
        first.send("u2323");  // both resets asserted, then cut in the middle of a scan
        first.receive(*server, pins, 0);
        serve_a_while();
        // Proves the reset was asserted while the client was connected, so the release checked
        // below comes from the disconnect.
        EXPECT_TRUE(pins.srst);
    }
    serve_a_while();
    EXPECT_FALSE(pins.srst);
    EXPECT_FALSE(pins.trst);
    EXPECT_FALSE(server->attached());
}

TEST_F(Server, QuitEndsTheSessionAndGarbageNever) {
    client first{port};
    // The explicit length of 7 covers six unknown bytes and the R, whose single reply shows that
    // the session goes on after them.
    first.send(std::string("\x01\x80zzz\xffR", 7));
    EXPECT_EQ(first.receive(*server, pins, 1).size(), 1U);
    EXPECT_EQ(server->counts().unknown, 6U);
    first.send("QR");
    EXPECT_EQ(first.receive(*server, pins, 1), "");
    EXPECT_TRUE(first.closed());
    client second{port};
    second.send("R");
    EXPECT_EQ(second.receive(*server, pins, 1).size(), 1U);
}

}  // namespace
