// The remote protocol's framing, as gdb's manual gives it ("Overview", "Binary Data"): checksums,
// escapes, packet boundaries in a byte stream cut anywhere, and what is not a packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packets.hpp"

namespace {

using emu::gdb::frame;
using emu::gdb::packet_reader;
using kind = packet_reader::item::kind;

// Everything a stream holds, fed in pieces of `piece` bytes.
std::vector<packet_reader::item> read_all(const std::string& stream, std::size_t piece) {
    packet_reader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(std::string_view{stream}.substr(at, piece));
    }
    std::vector<packet_reader::item> items;
    while (const auto item = reader.next()) {
        items.push_back(*item);
    }
    return items;
}

TEST(Packets, AFrameCarriesItsChecksumAndEscapesWhatTheProtocolReserves) {
    struct frame_case {
        std::string payload;
        std::string framed;
    };
    const frame_case cases[] = {
        {"", "$#00"},
        {"OK", "$OK#9a"},
        {"S05", "$S05#b8"},
        // '}' escapes, then the byte XOR 0x20: '$' 0x24 -> 0x04, '#' 0x23 -> 0x03, '}' -> ']',
        // '*' -> '\n'; the checksum is over what is sent.
        {"a$b", std::string{"$a}\x04"} + "b#44"},
        {"#", std::string{"$}\x03#80"}},
        {"}", "$}]#da"},
        {"*", "$}\n#87"},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(frame(c.payload), c.framed);
    }
}

TEST(Packets, EveryByteValueComesThroughAFrameUnchanged) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const auto items = read_all(frame(all), 7);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].what, kind::packet);
    EXPECT_EQ(items[0].payload, all);
}

TEST(Packets, AStreamGivesTheSameItemsHoweverItIsCut) {
    // Acknowledgements, an interrupt and line noise between two packets, the second escaped.
    std::string stream{"+"};
    stream += frame("qSupported:swbreak+");
    stream += "xx\x03-";
    stream += frame("X0,1:}");
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        const auto items = read_all(stream, piece);
        ASSERT_EQ(items.size(), 5U);
        EXPECT_EQ(items[0].what, kind::ack);
        EXPECT_EQ(items[1].what, kind::packet);
        EXPECT_EQ(items[1].payload, "qSupported:swbreak+");
        EXPECT_EQ(items[2].what, kind::interrupt);
        EXPECT_EQ(items[3].what, kind::nak);
        EXPECT_EQ(items[4].what, kind::packet);
        EXPECT_EQ(items[4].payload, "X0,1:}");
    }
}

TEST(Packets, ABadPacketIsCorruptAndTheNextOneStillComes) {
    struct bad_case {
        const char* name;
        std::string stream;
    };
    const bad_case cases[] = {
        {"a wrong checksum", "$OK#9b"},
        {"a checksum that is not hex", "$OK#9g"},
        {"an escape with nothing after it", "$OK}#00"},
        {"a packet cut off by the next", "$OK"},
        {"longer than the packet size", frame(std::string(emu::gdb::max_packet, 'a'))},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = c.stream;
        stream += frame("g");
        const auto items = read_all(stream, 3);
        ASSERT_EQ(items.size(), 2U);
        EXPECT_EQ(items[0].what, kind::corrupt);
        EXPECT_TRUE(items[0].payload.empty());
        EXPECT_EQ(items[1].what, kind::packet);
        EXPECT_EQ(items[1].payload, "g");
    }
}

TEST(Packets, APacketAsLongAsThePacketSizeIsTaken) {
    // $, the payload and #cc: max_packet bytes from the $ to the last payload byte.
    const std::string payload(emu::gdb::max_packet - 1, 'm');
    const auto items = read_all(frame(payload), 64);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].what, kind::packet);
    EXPECT_EQ(items[0].payload, payload);
}

}  // namespace
