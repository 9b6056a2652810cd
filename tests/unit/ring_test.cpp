// SPDX-License-Identifier: MIT
// The ring between the capture loop and the writer: records come out whole
// and in order, across the wrap of the memory, and room is given back only
// once the consumer is done with a record; a producer and a consumer on two
// threads see every byte the other side wrote.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ring.h"

namespace tunkit {
namespace {

std::string payload_of(const WriteRing &ring, const RingRecord &r)
{
    const WriteRing::Pieces p = ring.payload(0, r.bytes);
    std::string s(p.first.begin(), p.first.end());
    s.append(p.second.begin(), p.second.end());
    return s;
}

void push_text(WriteRing &ring, RecordKind kind, uint64_t value, const std::string &text)
{
    const std::span<const u_char> part(reinterpret_cast<const u_char *>(text.data()), text.size());
    ring.push(kind, value, {&part, 1});
}

TEST(WriteRing, RecordsComeOutWholeAndInOrderAcrossTheWrap)
{
    // Room for two records of 10 bytes: every third record wraps.
    WriteRing ring(2 * (WriteRing::head_size + 10) + 7);
    ASSERT_TRUE(ring.allocated());
    for (int k = 0; k < 50; ++k) {
        const std::string text = "record" + std::to_string(1000 + k);
        ASSERT_TRUE(ring.fits(text.size()));
        push_text(ring, RecordKind::data, static_cast<uint64_t>(k), text);
        if (k % 2 == 0) {
            push_text(ring, RecordKind::end_file, 7, {});
        }
        RingRecord r{};
        ASSERT_TRUE(ring.peek(r));
        EXPECT_EQ(r.kind, RecordKind::data);
        EXPECT_EQ(r.value, static_cast<uint64_t>(k));
        EXPECT_EQ(payload_of(ring, r), text);
        ring.pop(r);
        if (k % 2 == 0) {
            ASSERT_TRUE(ring.peek(r));
            EXPECT_EQ(r.kind, RecordKind::end_file);
            EXPECT_EQ(r.bytes, 0u);
            ring.pop(r);
        }
        EXPECT_FALSE(ring.peek(r));
    }
}

TEST(WriteRing, RoomComesBackOnlyWhenARecordIsDone)
{
    WriteRing ring(WriteRing::head_size + 16);
    EXPECT_TRUE(ring.fits(16));
    EXPECT_FALSE(ring.fits(17));
    push_text(ring, RecordKind::data, 0, std::string(16, 'x'));
    EXPECT_FALSE(ring.fits(0));
    RingRecord r{};
    ASSERT_TRUE(ring.peek(r));
    EXPECT_FALSE(ring.fits(0)) << "a record being written keeps its room";
    ring.pop(r);
    EXPECT_TRUE(ring.fits(16));
}

// The hand-over as the capture uses it, under ThreadSanitizer too.
TEST(WriteRing, TwoThreadsSeeEveryByteInOrder)
{
    WriteRing ring(1000);
    constexpr int records = 20000;
    std::thread consumer([&ring] {
        uint32_t expected = 0;
        for (int k = 0; k < records;) {
            RingRecord r{};
            if (!ring.peek(r)) {
                std::this_thread::yield();
                continue;
            }
            const std::string bytes = payload_of(ring, r);
            ASSERT_EQ(r.bytes, 4 * r.value);
            for (size_t at = 0; at < bytes.size(); at += 4) {
                uint32_t v;
                memcpy(&v, bytes.data() + at, 4);
                ASSERT_EQ(v, expected++);
            }
            ring.pop(r);
            ++k;
        }
    });
    uint32_t next = 0;
    std::vector<uint32_t> chunk;
    for (int k = 0; k < records; ++k) {
        chunk.resize(1 + k % 50);
        for (uint32_t &v : chunk)
            v = next++;
        const std::span<const u_char> part(reinterpret_cast<const u_char *>(chunk.data()),
                                           chunk.size() * 4);
        while (!ring.fits(part.size()))
            std::this_thread::yield();
        ring.push(RecordKind::data, chunk.size(), {&part, 1});
    }
    consumer.join();
}

} // namespace
} // namespace tunkit
