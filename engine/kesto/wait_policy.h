// How the engine's worker threads wait for each other.
#pragma once

namespace kesto {

// The worker threads of a pass meet at a barrier after every step of the
// model. By default OpenMP spins at a barrier for 300,000 rounds before it
// sleeps; on a machine whose cores are all busy (a build, a browser), the
// spinning thread keeps the core its partner needs to reach the barrier, and a
// pass runs up to twenty times slower than its share of the machine allows. A
// spin of 30,000 rounds sleeps soon enough on a busy machine; a shorter one
// (10,000) slowed a dictation's pass where the engine shares two cores with
// the app and its pages, whose work between steps outlasted the spin.
//
// The OpenMP runtime reads its settings once, when it is loaded, before main:
// so unless the caller chose a wait policy or spin count, this starts the
// program again (the same process and arguments) with the short spin in its
// environment. It returns when the setting is already in place, or when
// starting again failed (the engine then runs with the default, and says so).
void wait_briefly_at_barriers(char** argv);

}  // namespace kesto
