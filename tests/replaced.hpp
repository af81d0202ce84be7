// A test's replacement of a call that the program makes through one of its
// tables of calls (writer_calls, comparison_calls, reader_calls), undone
// when the scope ends.

#pragma once

#include <type_traits>

// While one lives, `with` stands in place of a call of the program's, or of
// a whole table of them; the one it replaced is put back however the scope
// ends, a failed assertion's return or an exception too, so that no test
// leaves its call behind for the next.
template <typename calls> class replaced {
public:
    replaced(calls& slot, std::type_identity_t<calls> with) : slot_(slot), saved_(slot)
    {
        slot_ = with;
    }
    // For a test that replaces calls on its way: what to put back.
    explicit replaced(calls& slot) : slot_(slot), saved_(slot) {}
    replaced(const replaced&) = delete;
    replaced& operator=(const replaced&) = delete;
    ~replaced() { slot_ = saved_; }

private:
    calls& slot_;
    calls saved_;
};
