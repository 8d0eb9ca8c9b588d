// Seams at the process's edge with the kernel: this test program's own
// renameat2 and fsync stand in front of the C library's, passing every call
// through until a test asks otherwise. A forked child inherits what was set.
#pragma once

#include <functional>

namespace testing_support {

// While `error` is not 0, renameat2 with RENAME_NOREPLACE fails with it, as
// on a file system that has no such rename (NFS, eCryptfs, FUSE without
// rename2); 0 passes it through again.
void refuse_rename_noreplace(int error);

// Called on the calling thread before each fsync of this process (a slow
// flush); none passes them straight through again.
void before_fsync(std::function<void(int fd)> hook);

}  // namespace testing_support
