// The server on 127.0.0.1 with a client of these tests: acknowledgements and resends, one client
// at a time, gdb's interrupt while the target runs, the run's end, and bad input that never ends
// it. Every read has a time limit, and the fake target's run ends by itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fake_target.hpp"
#include "gdb/gdb_server.hpp"
#include "gdb/packets.hpp"
#include "loopback_client.hpp"

namespace {

using emu::gdb::frame;
using emu::gdb::gdb_server;
using namespace gdb_test;

// A TCP client of 127.0.0.1:port whose reads give up after two seconds.
class client : public emu_test::loopback_client {
  public:
    explicit client(int port) : loopback_client{port, std::chrono::seconds(2)} {}
    // The bytes up to and including `until` (or what came before the time limit or the end).
    std::string read_until(const std::string& until) {
        while (received_.find(until) == std::string::npos) {
            char buffer[4096];
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = n == 0;
                return std::exchange(received_, {});
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = received_.find(until) + until.size();
        std::string got = received_.substr(0, end);
        received_.erase(0, end);
        return got;
    }
    // What comes up to the end of the next packet: an acknowledgement, the packet's frame.
    std::string read_packet() {
        std::string got = read_until("#");
        got += read_until_size(2);
        return got;
    }
    // A packet sent, and what came back for it.
    std::string exchange(const std::string& payload) {
        send(frame(payload));
        return read_packet();
    }
    std::string read_until_size(std::size_t n) {
        while (received_.size() < n) {
            char buffer[64];
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        std::string part = received_.substr(0, n);
        received_.erase(0, part.size());
        return part;
    }
    // Whether the server closed the connection (read to its end within the limit).
    bool closed_by_server() {
        read_until("\xff never sent");
        return closed_;
    }

  private:
    bool closed_ = false;
    std::string received_;
};

// An acknowledgement and a framed reply, as the server sends them in its first mode.
std::string acked(std::string_view payload) {
    std::string bytes{"+"};
    bytes += frame(payload);
    return bytes;
}

class GdbServer : public ::testing::Test {
  protected:
    GdbServer() {
        auto listening = gdb_server::listen("127.0.0.1", 0);
        server = std::move(std::get<std::unique_ptr<gdb_server>>(listening));
        const std::string address = server->address();
        port = std::stoi(address.substr(address.rfind(':') + 1));
    }
    ~GdbServer() override {
        if (serving.joinable()) {
            serving.join();
        }
    }
    void serve() {
        serving = std::thread{[this] { server->serve(target); }};
    }

    fake_target target;
    std::unique_ptr<gdb_server> server;
    int port = 0;
    std::thread serving;
};

TEST_F(GdbServer, RepliesAreAcknowledgedAndAskedForAgainWhenDamaged) {
    serve();
    client gdb{port};
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.exchange("?"), acked("S05"));
    // A damaged packet is asked for again; a damaged reply is sent again.
    gdb.send("$?#00");
    EXPECT_EQ(gdb.read_until("-"), "-");
    gdb.send("-");
    EXPECT_EQ(gdb.read_packet(), frame("S05"));
    // A target that cannot do what it is asked gives an error reply, and the session goes on.
    target.refuse_breakpoints = true;
    EXPECT_EQ(gdb.exchange("Z0,8000100,2"), acked("E01"));
    // Without acknowledgements from then on.
    EXPECT_EQ(gdb.exchange("QStartNoAckMode"), acked("OK"));
    EXPECT_EQ(gdb.exchange("qC"), frame("QC1"));
    gdb.send(frame("k"));
    EXPECT_TRUE(gdb.closed_by_server());
    serving.join();
    EXPECT_EQ(target.calls.back(), "kill");
}

TEST_F(GdbServer, ASecondClientIsRefusedWhileOneIsAttached) {
    serve();
    auto first = std::make_unique<client>(port);
    EXPECT_EQ(first->exchange("?"), acked("S05"));
    {
        client second{port};
        EXPECT_TRUE(second.closed_by_server());
    }
    EXPECT_EQ(first->exchange("qC"), acked("QC1"));
    // Once the first has gone another may attach, and finds the target as it was. One that
    // comes before the server has seen the first go is refused: it tries again, a few times.
    first.reset();
    std::unique_ptr<client> third;
    for (int attempt = 0; attempt < 50; ++attempt) {
        third = std::make_unique<client>(port);
        if (third->exchange("?") == acked("S05")) {
            break;
        }
        third.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(third);
    third->send(frame("k"));
    EXPECT_TRUE(third->closed_by_server());
}

TEST_F(GdbServer, AnInterruptStopsTheRunningTargetAndBadInputEndsNothing) {
    serve();
    client gdb{port};
    // Noise, a packet too long and one cut off: none of them ends the session.
    gdb.send("garbage\x7f$unfinished");
    std::string overlong(emu::gdb::max_packet + 10, 'x');
    overlong.insert(0, "$");
    overlong += "#00";
    gdb.send(overlong);
    EXPECT_EQ(gdb.read_until("--"), "--");
    EXPECT_EQ(gdb.exchange("?"), acked("S05"));
    gdb.send(frame("c"));
    EXPECT_EQ(gdb.read_until("+"), "+");
    gdb.send("\x03");
    EXPECT_EQ(gdb.read_packet(), frame("T02"));
    EXPECT_GT(target.slices, 0U);
    gdb.send(frame("D"));
    EXPECT_EQ(gdb.read_packet(), acked("OK"));
    EXPECT_TRUE(gdb.closed_by_server());
}

TEST_F(GdbServer, AStopAndTheRunsEndReachTheClient) {
    target.stop_after = 3;
    target.end_after = 10;
    target.exit_status = 3;
    serve();
    client gdb{port};
    gdb.exchange("qSupported:swbreak+");
    gdb.send(frame("c"));
    EXPECT_EQ(gdb.read_packet(), acked("T05swbreak:;"));
    EXPECT_EQ(target.slices, 3U);
    gdb.send(frame("c"));
    EXPECT_EQ(gdb.read_packet(), acked("W03"));
    EXPECT_TRUE(gdb.closed_by_server());
    serving.join();
    EXPECT_EQ(target.slices, 10U);
}

TEST_F(GdbServer, AfterADetachTheRunGoesOnToItsEnd) {
    target.end_after = 50;
    serve();
    {
        client gdb{port};
        EXPECT_EQ(gdb.exchange("D"), acked("OK"));
        EXPECT_TRUE(gdb.closed_by_server());
    }
    serving.join();
    EXPECT_EQ(target.slices, 50U);
}

TEST(GdbServerAddress, APortInUseOrABadAddressIsRefused) {
    auto first = gdb_server::listen("127.0.0.1", 0);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<gdb_server>>(first));
    const std::string address = std::get<std::unique_ptr<gdb_server>>(first)->address();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    const auto second = gdb_server::listen("127.0.0.1", port);
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_NE(std::get<std::string>(second).find("in use"), std::string::npos)
        << std::get<std::string>(second);
    EXPECT_TRUE(std::holds_alternative<std::string>(gdb_server::listen("localhost", 0)));
}

}  // namespace
