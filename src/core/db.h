// The library database as every user shares it: the one SQLite connection
// behind one lock. A holder that fails while holding it poisons it for the
// rest of the run.
#pragma once

#include "core/poison_mutex.h"
#include "core/sqlite.h"

namespace core {

using Db = PoisonMutex<sqlite::Connection>;

}  // namespace core
