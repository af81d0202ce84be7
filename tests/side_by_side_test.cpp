// The schedule of cases done side by side, with cases that only record what
// was done to them: settled in order, each once; the heaviest waiting first;
// never more at once than the workers, nor taken up beyond the window; and
// on a failure, the cases before it settled, the later ones stopped, never
// begun or taken back, and the earliest failure thrown, whichever came first.

#include "failure.hpp"
#include "pending.hpp"
#include "side_by_side.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace casegen;
namespace sbs = side_by_side;

// A set of cases by weight; `fails` names the cases that fail, and `slow`
// those that take a while (and end early once stopped).
struct fake_set {
    // Weights in units of the lightest case that goes to a worker; 0 for
    // a light case.
    explicit fake_set(std::vector<std::uint64_t> w, std::vector<std::size_t> f = {},
                      std::vector<std::size_t> s = {})
        : weights(std::move(w)), fails(std::move(f)), slow(std::move(s))
    {
        for (std::uint64_t& x : weights)
            x *= sbs::light_below;
    }

    std::vector<std::uint64_t> weights;
    std::vector<std::size_t> fails;
    std::vector<std::size_t> slow;
    // Where set, the run's own thread's number: a light case that another
    // worker begins is left for later, as light cases whose names hold
    // older files are. And each case takes a while.
    unsigned later_unless_by = 0;
    std::chrono::microseconds light_time{0};
    std::chrono::microseconds heavy_time{0};

    // What happened, by case number (from 0).
    std::mutex m;
    std::vector<std::size_t> started, settled, undone, left;
    std::vector<std::size_t> stopped;
    std::vector<std::size_t> complete;  // done and not taken back
    std::vector<std::size_t> lonely;    // cases that must run with nothing beside them
    std::vector<std::size_t> alone_ran; // and did
    std::vector<std::size_t> asked;     // the times they asked for it
    bool fewer = false;                 // they lack what the cases beside them hold
    std::size_t at_once = 0, most_at_once = 0, taken_at_once = 0, most_taken = 0;
    std::size_t most_after_asking = 0;          // at once, among those begun since the first ask
    std::map<std::size_t, std::size_t> in_slot; // slot -> case
    std::map<std::size_t, unsigned> by;         // case -> the worker that did it
    std::vector<std::size_t> later;             // left for later
    std::size_t next = 0;

    std::size_t case_in(std::size_t slot)
    {
        const std::lock_guard<std::mutex> l(m);
        return in_slot.at(slot);
    }

    static bool in(const std::vector<std::size_t>& list, std::size_t k)
    {
        return std::find(list.begin(), list.end(), k) != list.end();
    }

    sbs::cases schedule()
    {
        sbs::cases c;
        c.take = [this](std::size_t slot, std::uint64_t& weight) {
            const std::lock_guard<std::mutex> l(m);
            if (next == weights.size())
                return sbs::taken::none;
            in_slot[slot] = next;
            weight = weights[next];
            most_taken = std::max(most_taken, ++taken_at_once);
            return ++next == weights.size() ? sbs::taken::last : sbs::taken::one;
        };
        c.work = [this](std::size_t slot, unsigned worker, const std::atomic<bool>& stop) {
            std::size_t k;
            {
                const std::lock_guard<std::mutex> l(m);
                k = in_slot.at(slot);
                if (later_unless_by > 0 && weights[k] == 0 && worker != later_unless_by) {
                    later.push_back(k);
                    throw sbs::not_yet{};
                }
                started.push_back(k);
                by[k] = worker;
                most_at_once = std::max(most_at_once, ++at_once);
                if (!asked.empty())
                    most_after_asking = std::max(most_after_asking, at_once);
            }
            const auto done = [&] {
                const std::lock_guard<std::mutex> l(m);
                --at_once;
            };
            // A case to be done alone asks for it while another runs, or
            // another's files are there beside it.
            if (in(lonely, k)) {
                const std::lock_guard<std::mutex> l(m);
                const bool beside = std::any_of(complete.begin(), complete.end(),
                                                [k](std::size_t j) { return j > k; });
                if (at_once > 1 || settled.size() < k || beside) {
                    --at_once;
                    asked.push_back(k);
                    throw sbs::again_alone{fewer ? sbs::again_alone::lack::means
                                                 : sbs::again_alone::lack::turn};
                }
                alone_ran.push_back(k);
            }
            std::this_thread::sleep_for(weights[k] == 0 ? light_time : heavy_time);
            if (in(slow, k))
                for (int t = 0; t < 200 && !stop; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop) {
                done();
                const std::lock_guard<std::mutex> l(m);
                stopped.push_back(k);
                throw sbs::stopped{};
            }
            done();
            if (in(fails, k))
                throw failure("case " + std::to_string(k));
            const std::lock_guard<std::mutex> l(m);
            complete.push_back(k);
        };
        c.settle = [this](std::size_t slot) {
            const std::lock_guard<std::mutex> l(m);
            settled.push_back(in_slot.at(slot));
            --taken_at_once;
        };
        c.undo = [this](std::size_t slot) {
            const std::lock_guard<std::mutex> l(m);
            undone.push_back(in_slot.at(slot));
            std::erase(complete, in_slot.at(slot));
        };
        c.left = [this](std::size_t slot) { left.push_back(in_slot.at(slot)); };
        return c;
    }
};

std::thread plain_start(std::function<void()> f) { return std::thread(std::move(f)); }

std::vector<std::size_t> upto(std::size_t n)
{
    std::vector<std::size_t> v(n);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = k;
    return v;
}

// The workers, and the window of cases taken up at once: one, a few, and
// the run's.
class ScheduleShape : public testing::TestWithParam<std::tuple<unsigned, std::size_t>> {};

TEST_P(ScheduleShape, SettlesEveryCaseInOrderOnce)
{
    const auto [workers, window] = GetParam();
    fake_set s({5, 1, 9, 2, 8, 3, 7, 4, 6, 0, 5, 5, 5, 1, 1, 9, 9, 2});
    sbs::cases c = s.schedule();
    sbs::run(c, workers, window, plain_start);
    EXPECT_EQ(s.settled, upto(s.weights.size()));
    EXPECT_EQ(s.started.size(), s.weights.size());
    EXPECT_LE(s.most_at_once, workers);
    EXPECT_LE(s.most_taken, window);
    EXPECT_TRUE(s.undone.empty() && s.left.empty());
}

INSTANTIATE_TEST_SUITE_P(WorkersAndWindows, ScheduleShape,
                         testing::Combine(testing::Values(1u, 2u, 3u, 8u, 40u),
                                          testing::Values(std::size_t{1}, std::size_t{3},
                                                          pending::slots)),
                         [](const auto& info) {
                             return "Workers" + std::to_string(std::get<0>(info.param)) + "Window" +
                                 std::to_string(std::get<1>(info.param));
                         });

TEST(Schedule, StartsTheHeaviestWaitingFirst)
{
    fake_set s({1, 7, 3, 9, 2});
    sbs::cases c = s.schedule();
    // One worker, held in its first case until all five are taken up: it
    // takes the others by weight, the heaviest first.
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    bool first = true;
    const sbs::cases inner = c;
    c.work = [&](std::size_t slot, unsigned w, const std::atomic<bool>& stop) {
        if (first) {
            first = false;
            const std::lock_guard<std::mutex> l(gate);
        }
        inner.work(slot, w, stop);
    };
    c.take = [&](std::size_t slot, std::uint64_t& weight) {
        const sbs::taken t = inner.take(slot, weight);
        if (t == sbs::taken::last)
            held.unlock();
        return t;
    };
    sbs::run(c, 1, pending::slots, plain_start);
    // The first was started as soon as it could be, while the rest were
    // still being taken up; the rest by weight.
    ASSERT_EQ(s.started.size(), 5u);
    std::vector<std::size_t> rest = {3, 1, 2, 4, 0};
    std::erase(rest, s.started.front());
    EXPECT_EQ(std::vector<std::size_t>(s.started.begin() + 1, s.started.end()), rest);
    EXPECT_EQ(s.settled, upto(5));
}

// Light cases left for later among heavy ones, on two workers: a light case
// waits for the run's own thread while both workers are busy, and is taken
// once one of them ends, whichever case that is; the run never stalls.
TEST(Schedule, TakesALightCaseLeftForLaterOnceAWorkerEnds)
{
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::uint64_t> weights;
        for (std::uint64_t k = 0; k < 120; ++k)
            weights.push_back(k % 5 == 0 || k % 7 == 0 ? 0 : 2 + k % 3);
        fake_set s(weights);
        s.light_time = std::chrono::microseconds(50);
        s.heavy_time = std::chrono::microseconds(300);
        s.later_unless_by = 2;
        sbs::cases c = s.schedule();
        sbs::run(c, 2, pending::slots, plain_start);
        EXPECT_EQ(s.settled, upto(120));
        if (HasFailure())
            break;
    }
}

// Light cases, many of them: the run's own thread (the last worker's
// number) does them, and the workers take them too, several in a row,
// never more at once than the workers.
TEST(Schedule, TakesManyLightCasesOnTheWorkersToo)
{
    for (unsigned workers : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fake_set s(std::vector<std::uint64_t>(300, 0));
        s.light_time = std::chrono::microseconds(100);
        sbs::cases c = s.schedule();
        sbs::run(c, workers, pending::slots, plain_start);
        EXPECT_EQ(s.settled, upto(300));
        EXPECT_LE(s.most_at_once, workers);
        EXPECT_TRUE(std::any_of(s.by.begin(), s.by.end(),
                                [&](const auto& b) { return b.second != workers; }));
    }
}

// A light case that a worker leaves for later (its names hold older files)
// waits again, and is done by the run's own thread, as every light case
// from then on is, in order; the heavy ones stay the workers'.
TEST(Schedule, LeavesLightCasesToItselfOnceOneIsLeftForLater)
{
    fake_set s({0, 4, 0, 0, 3, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0});
    s.light_time = std::chrono::microseconds(200);
    s.later_unless_by = 2;
    sbs::cases c = s.schedule();
    sbs::run(c, 2, pending::slots, plain_start);
    EXPECT_EQ(s.settled, upto(16));
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ(s.by.at(k) == 2, s.weights[k] == 0) << k;
    // A row of light cases ends at the one left for later, and once one is,
    // no worker takes another: one each at most, those begun meanwhile.
    EXPECT_LE(s.later.size(), 2u);
}

// A case that asks to be done alone is done once every case before it is
// complete and none runs beside it; the cases after it that were complete
// are taken back and done again, and everything settles in order.
TEST(Schedule, DoesACaseAgainAlone)
{
    for (unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fake_set s({3, 3, 2, 9, 3, 3, 9, 3}, {}, {1});
        s.lonely = {2, 5};
        sbs::cases c = s.schedule();
        sbs::run(c, workers, pending::slots, plain_start);
        EXPECT_EQ(s.settled, upto(8));
        EXPECT_EQ(s.alone_ran, (std::vector<std::size_t>{2, 5}));
        for (std::size_t k : s.undone)
            EXPECT_GT(k, 2u);
    }
}

// A case that lacks what the cases beside it hold (a descriptor, memory)
// is done alone, and fewer cases run at once from then on: never again as
// many as when it lacked, and one at a time once one lacks beside a single
// other.
TEST(Schedule, DoesFewerAtOnceOnceACaseLacks)
{
    for (unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fake_set s({3, 3, 9, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        s.lonely = {2, 6};
        s.fewer = true;
        sbs::cases c = s.schedule();
        sbs::run(c, workers, pending::slots, plain_start);
        EXPECT_EQ(s.settled, upto(12));
        EXPECT_EQ(s.alone_ran, (std::vector<std::size_t>{2, 6}));
        ASSERT_FALSE(s.asked.empty());
        EXPECT_LE(s.most_after_asking, std::max(1u, workers - 1));
        if (workers == 2) {
            EXPECT_EQ(s.most_after_asking, 1u);
        }
    }
}

// Case 0 is settled; case 3 asks to be done alone, and case 4, complete, is
// taken back. While its files go, case 1 asks too, with case 2 complete:
// case 2 must be taken back as well before case 1 is done alone, with no
// case's end left to tell the run so.
TEST(Schedule, TakesBackForAnEarlierCaseThatAsksMeanwhile)
{
    fake_set s({9, 2, 3, 5, 8});
    s.lonely = {1, 3};
    sbs::cases c = s.schedule();
    const sbs::cases inner = c;
    const auto has = [&](const std::vector<std::size_t>& list, std::size_t k) {
        const std::lock_guard<std::mutex> l(s.m);
        return fake_set::in(list, k);
    };
    const auto wait_for = [](const std::function<bool()>& done) {
        for (int t = 0; t < 5000 && !done(); ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<bool> undoing{false};
    c.work = [&](std::size_t slot, unsigned w, const std::atomic<bool>& stop) {
        if (s.case_in(slot) == 4)
            wait_for([&] { return has(s.settled, 0); });
        if (s.case_in(slot) == 2)
            wait_for([&] { return undoing.load(); });
        inner.work(slot, w, stop);
    };
    c.undo = [&](std::size_t slot) {
        if (s.case_in(slot) == 4) {
            undoing = true;
            wait_for([&] { return has(s.asked, 1) && has(s.complete, 2); });
            // And the end of case 1 has been told.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        inner.undo(slot);
    };
    sbs::run(c, 1, pending::slots, plain_start);
    EXPECT_EQ(s.settled, upto(5));
    EXPECT_EQ(s.alone_ran, (std::vector<std::size_t>{1, 3}));
}

// Where no thread can be started, the run's own thread does every case.
TEST(Schedule, DoesTheCasesItselfWithoutAThread)
{
    fake_set s({1, 2, 3, 4});
    sbs::cases c = s.schedule();
    const progress::thread_start none = [](const std::function<void()>& /*work*/) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    sbs::run(c, 4, pending::slots, none);
    EXPECT_EQ(s.settled, upto(4));
}

// Whichever case fails first in time, the earliest in order is the one
// thrown; the cases before it settle, those after it are taken back if they
// were complete, and every case from it on is left.
struct failing_row {
    const char* name;
    std::vector<std::size_t> fails;
    std::vector<std::size_t> slow;
    std::size_t thrown;
    bool light = false; // every case light, taken in rows
};

const failing_row failing_rows[] = {
    {"OneFails", {3}, {}, 3},
    // A later case fails first, while an earlier slow one is still
    // running and then fails too.
    {"EarlierFailsLater", {2, 5}, {2}, 2},
    // A slow case after the failure is stopped, not waited for.
    {"SlowAfterIt", {1}, {6}, 1},
    {"FirstFails", {0}, {}, 0},
    {"LastFails", {9}, {}, 9},
    // In a row of light cases on a worker: the rest of the row is never
    // begun, or taken back.
    {"LightOneFails", {4}, {}, 4, true},
    {"LightTwoFail", {3, 7}, {}, 3, true},
};

void PrintTo(const failing_row& r, std::ostream* os) { *os << r.name; }

class ScheduleFailure : public testing::TestWithParam<std::tuple<failing_row, unsigned>> {};

TEST_P(ScheduleFailure, EndsAtTheEarliestFailure)
{
    const auto& [r, workers] = GetParam();
    fake_set s(r.light ? std::vector<std::uint64_t>(10, 0)
                       : std::vector<std::uint64_t>{3, 3, 9, 3, 3, 3, 9, 3, 3, 3},
               r.fails, r.slow);
    s.light_time = std::chrono::microseconds(100);
    sbs::cases c = s.schedule();
    try {
        sbs::run(c, workers, pending::slots, plain_start);
        ADD_FAILURE() << "no failure thrown";
    } catch (const failure& e) {
        EXPECT_EQ(std::string(e.what()), "case " + std::to_string(r.thrown));
    }
    EXPECT_EQ(s.settled, upto(r.thrown));
    ASSERT_FALSE(s.left.empty());
    EXPECT_EQ(s.left.front(), r.thrown);
    for (std::size_t k = 1; k < s.left.size(); ++k)
        EXPECT_EQ(s.left[k], s.left[k - 1] + 1);
    for (std::size_t k : s.undone)
        EXPECT_GT(k, r.thrown);
    for (std::size_t k : s.stopped)
        EXPECT_GT(k, r.thrown);
}

INSTANTIATE_TEST_SUITE_P(Failures, ScheduleFailure,
                         testing::Combine(testing::ValuesIn(failing_rows),
                                          testing::Values(1u, 3u, 8u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Workers" +
                                 std::to_string(std::get<1>(info.param));
                         });

// A case whose settling fails fails there, as if its work had: the cases
// before it stay settled, the complete ones after it are taken back, and
// its failure is thrown.
TEST(Schedule, FailsACaseWhoseSettlingFails)
{
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fake_set s({3, 3, 9, 3, 3, 3});
        sbs::cases c = s.schedule();
        const sbs::cases inner = c;
        c.settle = [&](std::size_t slot) {
            if (s.case_in(slot) == 2)
                throw failure("cannot replace case 2");
            inner.settle(slot);
        };
        try {
            sbs::run(c, workers, pending::slots, plain_start);
            ADD_FAILURE() << "no failure thrown";
        } catch (const failure& e) {
            EXPECT_EQ(std::string(e.what()), "cannot replace case 2");
        }
        EXPECT_EQ(s.settled, upto(2));
        ASSERT_FALSE(s.left.empty());
        EXPECT_EQ(s.left.front(), 2u);
        for (std::size_t k : s.undone)
            EXPECT_GT(k, 2u);
    }
}

} // namespace
