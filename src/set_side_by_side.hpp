// The set written (or checked) side by side: its cases taken up in order,
// their sizes read ahead, each written on a lane of its own, and their
// outcomes told in the cases' order.

#pragma once

#include "cases.hpp"
#include "draws.hpp"
#include "sizes.hpp"

#include <string_view>

namespace casegen {

// Where the sizes come from a regular file, they can be read ahead without
// a wait, and the cases written side by side, one a core, as many as the
// limit on open files has room for: where there is no room for two, one
// at a time.
unsigned cores_for_the_set(int fd, unsigned cores);

// Whether a lane can borrow the run's own writer (and comparison), which
// the set needs to be written side by side.
bool borrowable(const to_files& run);
bool borrowable(const to_check& run);

// Whether writing the set side by side pays: not where the plan finds that
// most of its bytes replace an older set's files, which one at a time
// writes over in place, their pages reused, where a case written ahead
// takes new pages and the older file's are freed, costing more than the
// cores save. A check always pays.
bool side_by_side_pays(const to_files& run);
inline bool side_by_side_pays(const to_check& /*run*/) { return true; }

// The cases of `at` on up to `cores` threads, their sizes read ahead from
// `in`: what stays is what one at a time would leave.
void side_by_side_cases(order& at, input& in, draws& d, to_files& to, std::string_view newline,
                        unsigned cores);
void side_by_side_cases(order& at, input& in, draws& d, to_check& to, std::string_view newline,
                        unsigned cores);

} // namespace casegen
