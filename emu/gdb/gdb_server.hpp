#pragma once
// The GDB remote protocol over TCP, for one client at a time: a second one is refused while one
// is attached. The target stands halted until a client resumes it; while it runs, a 0x03 byte
// from the client interrupts it between slices. A client that goes away leaves the target as it
// is (halted, or running on to its next stop); another may attach then, which halts it.
#include <memory>
#include <string>
#include <variant>

#include "gdb/debug_target.hpp"

namespace emu::gdb {

class gdb_server {
  public:
    // Listens on host (dotted IPv4) and port (0: a free one); a one-line reason if it cannot.
    static std::variant<std::unique_ptr<gdb_server>, std::string> listen(const std::string& host,
                                                                         int port);
    gdb_server(const gdb_server&) = delete;
    gdb_server& operator=(const gdb_server&) = delete;
    ~gdb_server();

    // HOST:PORT as bound.
    std::string address() const;
    // Serves until the target's run ends (gdb is told) or gdb ends it.
    void serve(debug_target& target);

  private:
    gdb_server();
    struct connection;
    std::unique_ptr<connection> connection_;
};

}  // namespace emu::gdb
