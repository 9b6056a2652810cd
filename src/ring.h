// SPDX-License-Identifier: MIT
// The hand-over between the capture loop and the writer thread: a
// single-producer, single-consumer ring of records held in memory allocated
// once. Each record is a small head (what to do, one number, the bytes of
// payload) followed by its payload, so a boundary between two files travels
// in the same order as the data around it.
//
// Each side owns one index and only reads the other's: the loop advances
// `head` once a record is complete (release), the writer advances `tail`
// once it has written a record out (release); each reads the other's index
// with acquire, so the bytes behind it are seen whole. These four accesses
// are sequentially consistent as well, so that a side that announces its
// sleep and then looks at the ring, and the other that moves its index and
// then looks for a sleeper, never both miss (no wake is lost). The indices
// only grow and are taken modulo the capacity on access.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace tunkit {

enum class RecordKind : uint32_t {
    data,         // payload: sample bytes of the file in progress
    channel_data, // payload: value bytes of each channel file in turn (-I)
    open_file,    // name and open the next file (or take standard output again)
    start_file,   // write its header; value: the byte count for the start hook
    end_file,     // complete the file in progress
    finish,       // the capture is over: nothing follows
};

struct RingRecord {
    RecordKind kind;
    uint32_t pad = 0;
    uint64_t value = 0;
    uint64_t bytes = 0; // payload after the head
};

class WriteRing {
public:
    // capacity 0 or an allocation that fails leaves the ring without memory.
    explicit WriteRing(size_t capacity)
        : memory_(new (std::nothrow) u_char[capacity]), capacity_(memory_ ? capacity : 0)
    {
    }

    bool allocated() const { return capacity_ > 0; }
    size_t capacity() const { return capacity_; }
    static constexpr size_t head_size = sizeof(RingRecord);

    // Producer side. Whether a record of `payload` bytes fits now.
    bool fits(size_t payload) const
    {
        const uint64_t used =
            head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_seq_cst);
        return capacity_ - used >= head_size + payload;
    }
    // Appends a record whose payload is the parts in turn; fits() said so.
    void push(RecordKind kind, uint64_t value, std::span<const std::span<const u_char>> parts)
    {
        RingRecord r{kind};
        r.value = value;
        for (const auto &part : parts)
            r.bytes += part.size();
        uint64_t at = head_.load(std::memory_order_relaxed);
        put(at, &r, sizeof r);
        at += sizeof r;
        for (const auto &part : parts) {
            put(at, part.data(), part.size());
            at += part.size();
        }
        head_.store(at, std::memory_order_seq_cst);
    }

    // Consumer side. The oldest record, if one is complete.
    bool peek(RingRecord &r) const
    {
        const uint64_t at = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_seq_cst) == at)
            return false;
        get(at, &r, sizeof r);
        return true;
    }
    // Up to two contiguous pieces of `bytes` payload bytes, `from` bytes
    // into the payload of the oldest record.
    struct Pieces {
        std::span<const u_char> first, second;
    };
    Pieces payload(uint64_t from, uint64_t bytes) const
    {
        const uint64_t at = tail_.load(std::memory_order_relaxed) + head_size + from;
        const size_t start = static_cast<size_t>(at % capacity_);
        const size_t n = static_cast<size_t>(bytes);
        const size_t first = std::min(n, capacity_ - start);
        return {{memory_.get() + start, first}, {memory_.get(), n - first}};
    }
    // Consumer side: the bytes free for the producer now.
    size_t room() const
    {
        return capacity_ - static_cast<size_t>(head_.load(std::memory_order_acquire) -
                                               tail_.load(std::memory_order_relaxed));
    }

    // How many bytes the writer has taken so far; grows as it makes progress.
    uint64_t consumed() const { return tail_.load(std::memory_order_acquire); }

    // The oldest record is done with: its room is free again.
    void pop(const RingRecord &r)
    {
        tail_.store(tail_.load(std::memory_order_relaxed) + head_size + r.bytes,
                    std::memory_order_seq_cst);
    }

private:
    void put(uint64_t at, const void *bytes, size_t n)
    {
        if (n == 0)
            return;
        const size_t start = static_cast<size_t>(at % capacity_);
        const size_t first = std::min(n, capacity_ - start);
        std::memcpy(memory_.get() + start, bytes, first);
        std::memcpy(memory_.get(), static_cast<const u_char *>(bytes) + first, n - first);
    }
    void get(uint64_t at, void *bytes, size_t n) const
    {
        const size_t start = static_cast<size_t>(at % capacity_);
        const size_t first = std::min(n, capacity_ - start);
        std::memcpy(bytes, memory_.get() + start, first);
        std::memcpy(static_cast<u_char *>(bytes) + first, memory_.get(), n - first);
    }

    std::unique_ptr<u_char[]> memory_;
    size_t capacity_;
    std::atomic<uint64_t> head_{0}; // written by the loop only
    std::atomic<uint64_t> tail_{0}; // written by the writer only
};

} // namespace tunkit
