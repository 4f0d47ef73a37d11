/*
 * Opens a TCP connection to a loopback port in the constructor and closes it in the destructor, so
 * the object's lifetime is the connection's. Derived classes read from the shared socket
 * themselves.
 */
#pragma once
// A TCP client of a server under test on 127.0.0.1:port, connected as it is made, whose reads
// give up after a time limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace emu_test {

class loopback_client {
  public:
    loopback_client(int port, std::chrono::seconds read_limit)
        : socket_{::socket(AF_INET, SOCK_STREAM, 0)} {
        // Applies to blocking receives on the socket; a limit of zero would mean waiting without
        // end.
        timeval limit{static_cast<time_t>(read_limit.count()), 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Not copyable, because two owners would close the same descriptor.
    loopback_client(const loopback_client&) = delete;
    loopback_client& operator=(const loopback_client&) = delete;
    ~loopback_client() { ::close(socket_); }

    bool connected() const { return connected_; }
    void send(const std::string& bytes) const {
        // MSG_NOSIGNAL makes a closed peer a failed assertion, not a SIGPIPE that ends the test
        // program.
        ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

  protected:
    const int socket_;

  private:
    bool connected_ = false;
};

}  // namespace emu_test
