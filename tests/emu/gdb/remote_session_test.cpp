// A session's packets and replies, as gdb's manual gives them ("Packets", "General Query
// Packets", "Stop Reply Packets"), against a target that records what it was asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_target.hpp"
#include "gdb/remote_session.hpp"
#include "gdb/target_description.hpp"

namespace {

using emu::gdb::remote_session;
using next_step = remote_session::next_step;
using namespace gdb_test;

std::string hex_of(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xFU];
    }
    return hex;
}

class RemoteSession : public ::testing::Test {
  protected:
    // The one reply to a packet that stays halted.
    std::string reply(std::string_view packet) {
        const remote_session::outcome outcome = session.handle(packet);
        EXPECT_EQ(outcome.next, next_step::reply) << packet;
        EXPECT_EQ(outcome.replies.size(), 1U) << packet;
        return outcome.replies.empty() ? std::string{"(none)"} : outcome.replies.back();
    }

    fake_target target;
    remote_session session{target};
};

TEST_F(RemoteSession, QSupportedOffersWhatTheServerDoes) {
    const std::string features =
        reply("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
    for (const char* wanted :
         {"PacketSize=4000", "qXfer:features:read+", "QStartNoAckMode+", "swbreak+", "hwbreak+"}) {
        EXPECT_NE(features.find(wanted), std::string::npos) << wanted;
    }
    const remote_session::outcome no_acks = session.handle("QStartNoAckMode");
    EXPECT_EQ(no_acks.replies, std::vector<std::string>{"OK"});
    EXPECT_TRUE(no_acks.acks_off);
}

TEST_F(RemoteSession, TheTargetDescriptionComesInPartsAndNamesTheCortexM4FsFeatures) {
    std::string xml;
    for (int part = 0; part < 100; ++part) {
        char range[32];
        std::snprintf(range, sizeof range, "%zx,100", xml.size());
        const std::string got = reply(std::string{"qXfer:features:read:target.xml:"} + range);
        ASSERT_FALSE(got.empty());
        ASSERT_TRUE(got[0] == 'm' || got[0] == 'l') << got;
        xml += got.substr(1);
        if (got[0] == 'l') {
            break;
        }
    }
    EXPECT_EQ(xml, emu::gdb::target_xml());
    for (const char* wanted :
         {"<architecture>arm</architecture>", "org.gnu.gdb.arm.m-profile",
          "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp", "name=\"xpsr\"", "name=\"msp\"",
          "name=\"psp\"", "name=\"primask\"", "name=\"basepri\"", "name=\"faultmask\"",
          "name=\"control\"", "name=\"d15\" bitsize=\"64\"", "name=\"fpscr\""}) {
        EXPECT_NE(xml.find(wanted), std::string::npos) << wanted;
    }
    EXPECT_EQ(reply("qXfer:features:read:other.xml:0,100"), "E00");
    EXPECT_EQ(reply("qXfer:features:read:target.xml:zz,100"), "E01");
}

TEST_F(RemoteSession, TheMemoryMapIsOfferedAndServedOnlyWhenTheTargetHasOne) {
    EXPECT_EQ(reply("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
    EXPECT_EQ(reply("qXfer:memory-map:read::0,100"), "E00");
    target.memory_map_xml = "<memory-map>" + std::string(300, ' ') + "</memory-map>";
    EXPECT_NE(reply("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
    const std::string first = reply("qXfer:memory-map:read::0,100");
    EXPECT_EQ(first, "m" + target.memory_map_xml.substr(0, 0x100));
    EXPECT_EQ(reply("qXfer:memory-map:read::100,400"), "l" + target.memory_map_xml.substr(0x100));
    EXPECT_EQ(reply("qXfer:memory-map:read:other:0,100"), "E00");
}

TEST_F(RemoteSession, FlashCommandsGoToTheTargetAndARefusalSaysWhy) {
    EXPECT_EQ(reply("vFlashErase:08000000,4000"), "OK");
    EXPECT_EQ(reply("vFlashWrite:08000010:ab#}"), "OK");
    EXPECT_EQ(reply("vFlashDone"), "OK");
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"erase 8000000 4000", "flash 8000010 ab#}", "flash done"}));
    target.flash_refusal = "locked";
    EXPECT_EQ(reply("vFlashErase:08000000,4000"), "E.locked");
    EXPECT_EQ(reply("vFlashWrite:08000000:x"), "E.locked");
    EXPECT_EQ(reply("vFlashErase:08000000"), "E01");
    EXPECT_EQ(reply("vFlashWrite:zz:x"), "E01");
    EXPECT_EQ(reply("vFlashOther"), "");
}

TEST_F(RemoteSession, RegistersGoLeastSignificantByteFirstInTheDescriptionsOrder) {
    ASSERT_EQ(target.registers.size(), emu::gdb::registers().size());
    const std::string all = reply("g");
    ASSERT_EQ(all.size(), 2 * emu::gdb::all_registers_bytes());
    EXPECT_EQ(all.substr(0, 16), "0101010102020202");  // r0, r1
    EXPECT_EQ(reply("pf"), "10101010");                // pc, register 15
    EXPECT_EQ(reply("p17"), "1818181800000000");       // d0, register 23, 64 bits
    EXPECT_EQ(reply("Pf=78563412"), "OK");
    EXPECT_EQ(target.registers[15], 0x1234'5678U);
    // G takes them all back in the same form.
    std::string changed = all;
    changed.replace(0, 8, "efbeadde");
    EXPECT_EQ(reply("G" + changed), "OK");
    EXPECT_EQ(target.registers[0], 0xDEAD'BEEFU);
    EXPECT_EQ(reply("g"), changed);
}

TEST_F(RemoteSession, AMalformedPacketGetsAnErrorAndChangesNothing) {
    const auto registers = target.registers;
    const std::string bad[] = {"p",
                               "p28",
                               "pzz",
                               "P0=1",
                               "Pf",
                               "G00",
                               "m",
                               "m20000000",
                               "mzz,4",
                               "m20000000,",
                               "M20000000,2:00",
                               "M20000000,1:0g",
                               "X20000000,2:a",
                               "Z0",
                               "Z0,zz,2",
                               "C",
                               "Szz",
                               "cxyz",
                               "qRcmd,6",
                               "vCont;x",
                               "m123456789,4"};
    for (const std::string& packet : bad) {
        SCOPED_TRACE(packet);
        EXPECT_EQ(reply(packet), "E01");
    }
    EXPECT_EQ(target.registers, registers);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(target.steps, 0);
}

TEST_F(RemoteSession, APacketThisSideLacksGetsTheEmptyReply) {
    const std::string unknown[] = {"qTStatus", "vMustReplyEmpty", "!", "Z5,20000000,4",
                                   "qL1200",   "vFile:open:",     "j", "QNonStop:1",
                                   "bc"};
    for (const std::string& packet : unknown) {
        SCOPED_TRACE(packet);
        EXPECT_EQ(reply(packet), "");
    }
}

TEST_F(RemoteSession, MemoryIsReadAndWrittenInHexOrBinaryAsFarAsItAnswers) {
    EXPECT_EQ(reply("M20000010,4:01020304"), "OK");
    EXPECT_EQ(reply("m20000010,4"), "01020304");
    // X carries raw bytes (the framing has already taken the escapes out).
    EXPECT_EQ(reply(std::string{"X20000014,3:#}\x00", 15}), "OK");
    EXPECT_EQ(reply("m20000014,3"), "237d00");
    EXPECT_EQ(reply("X20000000,0:"), "OK");  // gdb's probe for X
    // A read that runs off the end returns what was there; one where nothing is, an error.
    EXPECT_EQ(reply("m2000fffe,4"), "0000");
    EXPECT_EQ(reply("m10000000,4"), "E14");
    EXPECT_EQ(reply("M10000000,1:00"), "E14");
}

TEST_F(RemoteSession, BreakpointsAndWatchpointsGoToTheTarget) {
    const std::string packets[] = {"Z0,8000100,2",  "z0,8000100,2",  "Z1,8000104,4",
                                   "Z2,20000000,4", "Z3,20000004,1", "Z4,20000008,2;X1,0",
                                   "z4,20000008,2"};
    for (const std::string& packet : packets) {
        EXPECT_EQ(reply(packet), "OK") << packet;
    }
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"Z 8000100", "z 8000100", "Z 8000104", "W 20000000 4 write",
                                        "W 20000004 1 read", "W 20000008 2 access",
                                        "w 20000008 2 access"}));
}

TEST_F(RemoteSession, StopRepliesSayWhyAndQuestionMarkRepeatsTheLast) {
    struct stop_case {
        stop_reason stop;
        std::string reply;
    };
    using kind = stop_reason::kind;
    session.handle("qSupported:swbreak+;hwbreak+");
    session.handle("Z1,8000104,2");
    const stop_case cases[] = {
        {{kind::halted}, "S05"},
        {{kind::interrupted}, "T02"},
        {{kind::step}, "T05"},
        {{kind::breakpoint, watch_kind::write, 0x0800'0100}, "T05swbreak:;"},
        {{kind::breakpoint, watch_kind::write, 0x0800'0104}, "T05hwbreak:;"},
        {{kind::watchpoint, watch_kind::write, 0x2000'0010}, "T05watch:20000010;"},
        {{kind::watchpoint, watch_kind::read, 0x2000'0010}, "T05rwatch:20000010;"},
        {{kind::watchpoint, watch_kind::access, 0x1000'0abc}, "T05awatch:10000abc;"},
        {{kind::exited, watch_kind::write, 0, 3}, "W03"},
    };
    for (const stop_case& c : cases) {
        EXPECT_EQ(session.stop_reply(c.stop), c.reply);
        EXPECT_EQ(reply("?"), c.reply);
    }
    // A gdb that did not offer swbreak gets the plain reply.
    remote_session plain{target};
    EXPECT_EQ(plain.stop_reply({kind::breakpoint, watch_kind::write, 0x0800'0100}), "T05");
    EXPECT_EQ(plain.handle("?").replies, std::vector<std::string>{"T05"});
}

TEST_F(RemoteSession, ContinueAndStepInEveryFormTheProtocolHas) {
    struct resume_case {
        std::string packet;
        next_step next;
        int steps;
        std::uint64_t pc;
    };
    const resume_case cases[] = {
        {"c", next_step::resume, 0, 0x1010'1010},
        {"c8000200", next_step::resume, 0, 0x0800'0200},
        {"C05;8000300", next_step::resume, 0, 0x0800'0300},
        {"vCont;c", next_step::resume, 0, 0x1010'1010},
        {"vCont;C02:1", next_step::resume, 0, 0x1010'1010},
        {"s", next_step::reply, 1, 0x1010'1012},
        {"S05", next_step::reply, 1, 0x1010'1012},
        {"s8000400", next_step::reply, 1, 0x0800'0402},
        {"vCont;s:1;c", next_step::reply, 1, 0x1010'1012},
        {"vCont;S05:p1.1", next_step::reply, 1, 0x1010'1012},
    };
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.packet);
        fake_target fresh;
        remote_session s{fresh};
        const remote_session::outcome outcome = s.handle(c.packet);
        EXPECT_EQ(outcome.next, c.next);
        EXPECT_EQ(fresh.steps, c.steps);
        EXPECT_EQ(fresh.registers[15], c.pc);
        if (c.steps != 0) {
            EXPECT_EQ(outcome.replies, std::vector<std::string>{"T05"});
        }
    }
    EXPECT_EQ(reply("vCont?"), "vCont;c;C;s;S");
}

TEST_F(RemoteSession, MonitorCommandsComeInHexAndTheirOutputGoesBackAsConsoleOutput) {
    target.monitor_output = "12.5 ms\n";
    const remote_session::outcome outcome = session.handle("qRcmd," + hex_of("time"));
    EXPECT_EQ(outcome.replies, (std::vector<std::string>{"O" + hex_of("12.5 ms\n"), "OK"}));
    EXPECT_EQ(target.calls, std::vector<std::string>{"monitor time"});
    target.monitor_output.clear();
    EXPECT_EQ(session.handle("qRcmd," + hex_of("press 500")).replies,
              std::vector<std::string>{"OK"});
}

TEST_F(RemoteSession, TheEndsOfASession) {
    EXPECT_EQ(session.handle("D").next, next_step::detach);
    EXPECT_EQ(session.handle("D;1").replies, std::vector<std::string>{"OK"});
    EXPECT_EQ(session.handle("k").next, next_step::kill);
    EXPECT_EQ(session.handle("vKill;1").next, next_step::kill);
    EXPECT_EQ(reply("qAttached"), "0");
    EXPECT_EQ(reply("qC"), "QC1");
    EXPECT_EQ(reply("qfThreadInfo"), "m1");
    EXPECT_EQ(reply("qsThreadInfo"), "l");
    EXPECT_EQ(reply("Hg0"), "OK");
}

}  // namespace
