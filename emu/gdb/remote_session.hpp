#pragma once
// One gdb's session with the target: each packet's meaning and its reply (gdb's manual,
// "Packets", "General Query Packets", "Stop Reply Packets"). A packet this side does not know
// gets the empty reply that says so; a malformed one an error reply ("E01"), and a memory access
// nothing answers "E14"; none of them ends anything.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/debug_target.hpp"

namespace emu::gdb {

class remote_session {
  public:
    explicit remote_session(debug_target& target) : target_{target} {}

    enum class next_step {
        reply,   // stay halted
        resume,  // run until a stop or an interrupt, then send stop_reply
        detach,  // gdb is gone, the run goes on
        kill,    // the run ends now
        ended,   // the run ended (the reply said so)
    };
    struct outcome {
        std::vector<std::string> replies;  // payloads, in order
        next_step next = next_step::reply;
        bool acks_off = false;  // no acknowledgements after these replies (QStartNoAckMode)
    };
    outcome handle(std::string_view packet);
    // The reply for a stop, which '?' repeats until the next.
    std::string stop_reply(const stop_reason& stop);

  private:
    outcome query(std::string_view packet);
    outcome resumption(std::string_view packet);
    outcome breakpoint_or_watchpoint(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_memory(std::string_view arguments);
    std::string write_memory(std::string_view arguments, bool binary);
    std::string monitor(std::string_view hex, std::vector<std::string>& output);
    std::string flash(std::string_view packet);

    debug_target& target_;
    stop_reason last_stop_;
    bool gdb_knows_swbreak_ = false;
    bool gdb_knows_hwbreak_ = false;
    std::set<std::uint32_t> hardware_breakpoints_;  // Z1's, told apart in stop replies
};

}  // namespace emu::gdb
