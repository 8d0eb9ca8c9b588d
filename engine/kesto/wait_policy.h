// How the engine's worker threads wait for each other.
#pragma once

namespace kesto {

// The worker threads of a pass meet at a barrier after every step of the
// model. By default OpenMP spins at a barrier for a long while before it
// sleeps; on a machine whose cores are all busy (a build, a browser), the
// spinning thread keeps the core its partner needs to reach the barrier, and a
// pass runs ten to twenty times slower than its share of the machine allows.
// Waiting passively costs nothing measurable on a quiet machine.
//
// The OpenMP runtime reads its settings once, when it is loaded, before main:
// so unless the caller chose a wait policy or spin count, this starts the
// program again (the same process and arguments) with a passive wait policy in
// its environment. It returns when the setting is already in place, or when
// starting again failed (the engine then runs with the default, and says so).
void wait_passively_at_barriers(char** argv);

}  // namespace kesto
