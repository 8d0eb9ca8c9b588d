/*
 * Runs a semaphore with one permit through orderly, abandoned and racing waits. A typical test
 * takes the permit with try_acquire, draws tickets on the test thread so that their order is
 * fixed, starts coroutines that wait on those tickets, then releases the permit and collects the
 * futures. The coroutines report to a shared HolderLog, which shows who held the permit, in what
 * order and how many at once. Since they refer to locals of the test, every future has to be
 * collected before the test body ends. A closing try_acquire shows that the permit came back.
 */
#include "core/semaphore.h"

#include "async_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <numeric>
#include <optional>
#include <random>
#include <system_error>

namespace {

using namespace std::chrono_literals;
using async_test::await_future;
using async_test::HolderLog;
using core::Semaphore;

class SemaphoreTest : public ::testing::Test {
  protected:
    // The runtime must stay declared before the executor, which is initialised from it.
    core::Runtime runtime{4, 1};
    asio::any_io_executor executor = runtime.executor();
};

// Waits on the ticket, then holds the permit across a suspension.
asio::awaitable<void> take_turn(Semaphore::Ticket ticket, int who, HolderLog& log) {
    // The permit is a local of the coroutine, so it goes back only when the frame ends, after
    // leave(). The next holder therefore cannot enter the log while this one is still in it.
    Semaphore::Permit permit = co_await ticket.wait();
    log.enter(who);
    // Suspending with the permit in hand lets other tasks run. A second permit given out by
    // mistake would then show up as two holders at once.
    co_await async_test::yield();
    log.leave();
}

std::vector<int> iota(int n) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

TEST_F(SemaphoreTest, GrantsInTicketOrderWhateverOrderTheTasksWaitIn) {
    constexpr int kWaiters = 300;
    Semaphore semaphore;
    // With the permit taken here, no ticket can be granted before the release below, and by then
    // all the tasks have been spawned in their shuffled order.
    auto first = semaphore.try_acquire();
    ASSERT_TRUE(first);

    std::vector<Semaphore::Ticket> tickets;
    for (int i = 0; i < kWaiters; ++i)
        tickets.push_back(semaphore.enqueue());
    std::vector<int> start_order = iota(kWaiters);
    // The constant seed repeats the same shuffle on each run with the same standard library, so a
    // failure can be reproduced.
    std::shuffle(start_order.begin(), start_order.end(), std::mt19937(7));

    HolderLog log;
    std::vector<std::future<void>> done;
    for (int who : start_order) {
        // The number logged is the ticket's index, not the position in the spawn order. Grants
        // that follow the tickets therefore log 0, 1, 2 and so on, however the tasks were
        // shuffled.
        done.push_back(asio::co_spawn(executor, take_turn(std::move(tickets[who]), who, log),
                                      asio::use_future));
    }
    first->release();
    for (auto& d : done)
        await_future(d);

    EXPECT_EQ(log.order(), iota(kWaiters));
    EXPECT_EQ(log.most_at_once(), 1);
    EXPECT_TRUE(semaphore.try_acquire());
}

TEST_F(SemaphoreTest, AbandonedPlacesAreSkippedAndTheRestKeepTheirOrder) {
    Semaphore semaphore;
    auto first = semaphore.try_acquire();
    std::vector<Semaphore::Ticket> tickets;
    for (int i = 0; i < 10; ++i)
        tickets.push_back(semaphore.enqueue());

    // 3: dropped without ever waiting.
    tickets[3] = Semaphore::Ticket();

    // 5: its waiting task is cancelled; the task then ends and drops the ticket.
    auto strand = asio::make_strand(executor);
    asio::cancellation_signal cancel;
    auto cancelled = asio::co_spawn(
        strand,
        [](Semaphore::Ticket ticket) -> asio::awaitable<std::error_code> {
            // Asio reports the cancelled wait as a thrown system_error. Returning its code lets
            // the future deliver a value to compare instead of rethrowing.
            try {
                co_await ticket.wait();
            } catch (const std::system_error& e) {
                co_return e.code();
            }
            co_return std::error_code();
        }(std::move(tickets[5])),
        asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // A cancellation signal may not be emitted while another thread works on its slot, so the emit
    // goes through the strand that runs the coroutine. The type is terminal because that is the
    // only one a spawned coroutine reacts to by default.
    auto emitted = asio::post(
        strand, asio::use_future([&] { cancel.emit(asio::cancellation_type::terminal); }));
    await_future(emitted);
    EXPECT_EQ(await_future(cancelled), asio::error::operation_aborted);

    // 7: its time limit runs out and its task gives up.
    auto timed_out =
        async_test::run(executor, [](Semaphore::Ticket ticket) -> asio::awaitable<bool> {
            // A time limit that runs out gives an empty optional, not an exception. The ticket is
            // a parameter of the coroutine, so its place is given up when the frame goes.
            co_return (co_await ticket.wait_for(1ms)).has_value();
        }(std::move(tickets[7])));
    EXPECT_FALSE(timed_out);

    HolderLog log;
    std::vector<std::future<void>> done;
    // Tickets 3, 5 and 7 are gone by now; the remaining seven have to be served in their old
    // order.
    for (int who : {0, 1, 2, 4, 6, 8, 9}) {
        done.push_back(asio::co_spawn(executor, take_turn(std::move(tickets[who]), who, log),
                                      asio::use_future));
    }
    first->release();
    for (auto& d : done)
        await_future(d);

    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2, 4, 6, 8, 9}));
    EXPECT_TRUE(semaphore.try_acquire());
}

TEST_F(SemaphoreTest, AReleasedPermitGoesToTheLineNotToTryAcquire) {
    Semaphore semaphore;
    auto held = semaphore.try_acquire();
    auto a = semaphore.enqueue();
    auto b = semaphore.enqueue();
    EXPECT_FALSE(semaphore.try_acquire());

    held->release();
    // After release() the optional still contains a Permit, but one that holds nothing, so held()
    // has to be asked on the Permit itself.
    EXPECT_FALSE(held->held());
    EXPECT_FALSE(semaphore.try_acquire()) << "the permit belongs to the first ticket now";

    // The first ticket never waits; dropping it hands the permit on.
    a = Semaphore::Ticket();
    EXPECT_FALSE(semaphore.try_acquire());
    // Dropping the first ticket has already passed the permit to b, so this wait needs no further
    // release.
    Semaphore::Permit permit = async_test::run(executor, b.wait());
    EXPECT_TRUE(permit.held());
    EXPECT_FALSE(semaphore.try_acquire());

    // A permit moved away is released once, by its last owner.
    Semaphore::Permit moved = std::move(permit);
    // Overwriting a moved-from permit must give nothing back. If the move had left it an owner,
    // the try_acquire below would succeed while the moved permit is still held.
    permit = Semaphore::Permit();
    EXPECT_FALSE(semaphore.try_acquire());
    moved.release();
    EXPECT_TRUE(semaphore.try_acquire());
}

TEST_F(SemaphoreTest, TicketThatTimedOutKeepsItsPlaceAndWaitsOn) {
    Semaphore semaphore;
    auto held = semaphore.try_acquire();
    auto a = semaphore.enqueue();
    auto b = semaphore.enqueue();

    HolderLog log;
    std::promise<void> a_timed_out;
    // The closure itself is handed to co_spawn, which keeps it alive as long as the coroutine
    // runs. Calling it here and passing the awaitable would leave the captured ticket in a
    // destroyed temporary.
    auto a_done = asio::co_spawn(
        executor,
        [&, ticket = std::move(a)]() mutable -> asio::awaitable<void> {
            std::optional<Semaphore::Permit> permit = co_await ticket.wait_for(5ms);
            EXPECT_FALSE(permit);
            permit = co_await ticket.wait_for(5ms);
            EXPECT_FALSE(permit);
            // Signalled only after both limits have run out, so the permit cannot be released
            // before the ticket has timed out twice.
            a_timed_out.set_value();
            permit = co_await ticket.wait();
            log.enter(0);
            co_await async_test::yield();
            log.leave();
        },
        asio::use_future);
    auto timed_out = a_timed_out.get_future();
    await_future(timed_out);

    // Drawn after the time-outs: if a time-out cost the first ticket its place, task 0 would no
    // longer come before 1 and 2 in the log.
    auto c = semaphore.enqueue();
    auto b_done = asio::co_spawn(executor, take_turn(std::move(b), 1, log), asio::use_future);
    auto c_done = asio::co_spawn(executor, take_turn(std::move(c), 2, log), asio::use_future);
    held->release();
    await_future(a_done);
    await_future(b_done);
    await_future(c_done);
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2}));

    // A free permit comes at once through a timed wait.
    auto d = semaphore.enqueue();
    // The permit is free again here. The long limit makes a wait that misses it stand out as a
    // stall instead of passing as a late grant.
    auto got = async_test::run(executor, d.wait_for(1h));
    EXPECT_TRUE(got && got->held());
}

// Busy-waits a little, to shift one side of a race by a random amount.
void spin(std::chrono::microseconds how_long) {
    // A sleep would overshoot delays of a few microseconds by far too much, so the clock is polled
    // instead.
    auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Ways in which the first waiter abandons its wait while the permit is being
// released to it from another thread.
enum class Abandon { CancelSignal, RaceWithTimer, TimeLimit };

const char* name_of(Abandon how) {
    switch (how) {
        case Abandon::CancelSignal:
            return "CancelSignal";
        case Abandon::RaceWithTimer:
            return "RaceWithTimer";
        case Abandon::TimeLimit:
            return "TimeLimit";
    }
    return "";
}
// GoogleTest finds this function through the enum's namespace and prints the name in place of the
// raw value.
void PrintTo(Abandon how, std::ostream* out) {
    *out << name_of(how);
}

class SemaphoreRaceTest : public SemaphoreTest, public ::testing::WithParamInterface<Abandon> {};

// Waits on the ticket until the permit comes or the wait is abandoned; holds
// the permit across a suspension when it came.
asio::awaitable<void> wait_or_abandon(Semaphore::Ticket ticket, Abandon how,
                                      std::chrono::microseconds limit, HolderLog& log) {
    using namespace asio::experimental::awaitable_operators;
    // A cancellation may also come after the permit did; the turn still runs.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<Semaphore::Permit> permit;
    try {
        switch (how) {
            case Abandon::CancelSignal:
                permit = co_await ticket.wait();
                break;
            case Abandon::RaceWithTimer: {
                asio::steady_timer timer(co_await asio::this_coro::executor, limit);
                // The operator cancels the branch that loses and waits for it to end; index 0
                // means that the ticket won. If the timer wins while the permit is also on its
                // way, that permit is dropped with the unused result and has to reach the second
                // ticket.
                auto first = co_await (ticket.wait() || timer.async_wait(asio::use_awaitable));
                if (first.index() == 0)
                    permit = std::move(std::get<0>(first));
                break;
            }
            case Abandon::TimeLimit:
                permit = co_await ticket.wait_for(limit);
                break;
        }
    } catch (const std::system_error& e) {
        // Cancellation is the one accepted reason for an exception; the permit then stays empty
        // and the turn is skipped.
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    if (permit) {
        log.enter(0);
        co_await async_test::yield();
        log.leave();
    }
}

TEST_P(SemaphoreRaceTest, AbandoningWhileThePermitArrivesNeverLosesOrDoublesIt) {
    constexpr int kRounds = 400;
    // The delays repeat from run to run, but how the threads interleave does not, hence the many
    // rounds.
    std::mt19937 random(11);
    for (int round = 0; round < kRounds; ++round) {
        Semaphore semaphore;
        HolderLog log;
        auto held = semaphore.try_acquire();
        auto first = semaphore.enqueue();
        auto second = semaphore.enqueue();
        // Each delay lies between 0 and 39 microseconds. A limit of 5 with a release delay of 30
        // tends to abandon the wait first, 30 with 5 tends to grant first, and nearly equal values
        // bring the two together.
        auto limit = std::chrono::microseconds(random() % 40);
        auto release_delay = std::chrono::microseconds(random() % 40);
        auto cancel_delay = std::chrono::microseconds(random() % 40);

        // The first waiter and the emit share this strand, while the release runs on the plain
        // executor and can overlap with both.
        auto strand = asio::make_strand(executor);
        asio::cancellation_signal cancel;
        auto first_done =
            asio::co_spawn(strand, wait_or_abandon(std::move(first), GetParam(), limit, log),
                           asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        auto second_done =
            asio::co_spawn(executor, take_turn(std::move(second), 1, log), asio::use_future);

        auto released = asio::post(executor, asio::use_future([&] {
                                       spin(release_delay);
                                       held->release();
                                   }));
        if (GetParam() == Abandon::CancelSignal) {
            auto emitted = asio::post(strand, asio::use_future([&] {
                                          spin(cancel_delay);
                                          cancel.emit(asio::cancellation_type::terminal);
                                      }));
            await_future(emitted, "the cancellation");
        }
        await_future(released, "the release");
        await_future(first_done, "the first waiter");
        await_future(second_done, "the second waiter");

        ASSERT_EQ(log.most_at_once(), 1);
        // The second waiter has no way to give up, so it must get its turn in each round. The
        // first may or may not, but if it does, its earlier ticket puts it ahead.
        ASSERT_TRUE(log.held_by(1));
        if (log.held_by(0)) {
            ASSERT_EQ(log.order(), (std::vector<int>{0, 1}));
        }
        ASSERT_TRUE(semaphore.try_acquire()) << "the permit was lost in round " << round;
    }
}

// The generated names become part of the test names, which GoogleTest requires to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, SemaphoreRaceTest,
                         ::testing::Values(Abandon::CancelSignal, Abandon::RaceWithTimer,
                                           Abandon::TimeLimit),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_F(SemaphoreTest, WaiterResumesOnItsOwnExecutor) {
    Semaphore semaphore;
    auto held = semaphore.try_acquire();
    auto ticket = semaphore.enqueue();
    auto strand = asio::make_strand(executor);
    std::promise<void> waiting;
    auto on_strand = asio::co_spawn(
        strand,
        [&, ticket = std::move(ticket)]() mutable -> asio::awaitable<bool> {
            bool told = false;
            std::optional<Semaphore::Permit> permit;
            // The permit is held by the test until the first time-out has been reported, so at
            // least one round of this loop ends empty.
            while (!(permit = co_await ticket.wait_for(1ms))) {
                // exchange returns false the first time and true afterwards. A second set_value on
                // the same promise would throw.
                if (!std::exchange(told, true))
                    waiting.set_value();
            }
            // True only if the coroutine was resumed through its strand, whichever thread released
            // the permit.
            co_return strand.running_in_this_thread();
        },
        asio::use_future);
    auto is_waiting = waiting.get_future();
    await_future(is_waiting);
    // Released from the test thread, which is not a runtime worker: the waiter
    // must not be resumed inline here.
    held->release();
    EXPECT_TRUE(await_future(on_strand));
}

}  // namespace
