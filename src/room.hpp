// What a case needs of its file system, held against what the file system has.

#pragma once

#include "families.hpp"
#include "pending.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace casegen {

class draws;

// A count of bytes that may pass 2^64, as the largest sizes' do: exact up
// to the largest 64-bit value, where it stays, and close enough beyond it
// to be told.
struct byte_count {
    std::uint64_t exact; // the largest value once past it
    double about;
};

byte_count operator+(byte_count a, byte_count b);

// The bytes of a case's files, before they are written: exact for the
// constant and single-peak families (the peak's place from the draw that `d`
// is to make next), the least possible for the random one, whose values
// take at least a digit and a space each.
struct case_bytes {
    byte_count input;
    byte_count answer;
    bool least; // the random family's: the files may be larger
};
case_bytes bytes_of(family kind, std::int64_t m, const draws& d, std::string_view newline);
// Both files' bytes, the largest 64-bit value once past it.
std::uint64_t both_files(const case_bytes& b);
// Both files' bytes as they are expected to be: for the random family, its
// values taken as the draws spread them; for the others, as they are.
double expected_bytes(family kind, std::int64_t m, const case_bytes& b);

// The room the cases of a run have: the file-size limit, read once, and the
// free space of the file system that holds the input files' directory,
// looked at again for each case, as other programs change it, unless the
// free space that the set's plan found holds that case and every case held
// before it. Where either cannot be known, it is not held against.
class room {
public:
    explicit room(std::string directory);
    // Throws failure, naming case i, what it needs and what there is, where
    // it cannot fit; a case that may fit is left to be written. `beside` is
    // what the cases written at the same time have still to write, which the
    // free space must hold too.
    void hold(std::int64_t i, const case_bytes& need, std::uint64_t beside = 0) const;
    // The file-size limit alone, for the case whose input file is the
    // largest.
    void hold_limit(std::int64_t i, const case_bytes& need) const;
    // The free space for the whole set, before its first byte: `need` is both
    // files of every case, `least` where that is only the least they take
    // and `expected` what they are expected to take, and `freed` what the
    // files it replaces give back.
    // `needs` begins a refusal: "the set needs", or a part of it.
    void hold_set(byte_count need, bool least, double expected, std::uint64_t freed,
                  const char* needs = "the set needs") const;
    // The free space, as hold_set finds it; empty where it cannot be known.
    std::optional<std::uint64_t> free() const;
    const std::string& directory() const { return directory_; }

private:
    // Whether the free space the plan found holds the case, with every case
    // held since, each file in whole pages: then the free space would
    // hold it now, unless another program took room meanwhile.
    bool within_plan(const case_bytes& need) const;

    std::string directory_;
    std::uint64_t file_limit_;
    // The free space when the set was planned, 0 where it was not; and the
    // pages held since.
    mutable std::atomic<std::uint64_t> planned_{0};
    mutable std::atomic<std::uint64_t> held_since_{0};
};

// What the cases written side by side have still to write, by slot, so
// that each case's room counts what the others are about to take. Every
// case's thread reads the others' slots.
class shared_room {
public:
    // The cases in progress at once: the pending files' slots.
    static constexpr std::size_t slots = pending::slots;

    // In the order taken up, so that a case can tell whether every case
    // before it is complete.
    void taken_up(std::size_t slot) const { place_[slot].store(taken_++); }
    void settled() const { settled_.fetch_add(1); }
    // Whether every case before it is settled: it is the case that one at a
    // time would be writing, and is written at its names.
    bool turn_come(std::size_t slot) const { return settled_.load() == place_[slot].load(); }
    // The case in the slot begins, to write `bytes` in all.
    void promise(std::size_t slot, std::uint64_t bytes) const;
    void wrote(std::size_t slot, std::uint64_t n) const
    {
        written_[slot].fetch_add(n, std::memory_order_relaxed);
    }
    // The case has no more to write; what it wrote stays on the file system
    // until it is settled or taken back, unless it was not completed.
    void ended(std::size_t slot, bool complete) const;
    void gone(std::size_t slot) const { held_[slot].store(false); }
    // Whether, since the case began, a case before it was not complete or
    // another not yet settled held room on the file system: the room it
    // found is not what one at a time would have given it.
    bool crowded(std::size_t slot) const { return crowded_[slot].load(); }
    // What the case in the slot has written since it began.
    std::uint64_t written(std::size_t slot) const
    {
        return written_[slot].load(std::memory_order_relaxed);
    }
    // What the cases in the other slots have still to write.
    std::uint64_t beside(std::size_t slot) const;

private:
    mutable std::atomic<std::uint64_t> needed_[slots]{};
    mutable std::atomic<std::uint64_t> written_[slots]{};
    mutable std::atomic<bool> held_[slots]{};
    mutable std::atomic<bool> crowded_[slots]{};
    mutable std::atomic<std::uint64_t> place_[slots]{};
    mutable std::atomic<std::uint64_t> settled_{0};
    mutable std::uint64_t taken_ = 0; // the run's thread's only
};

} // namespace casegen
