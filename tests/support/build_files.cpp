/*
 * Holds the three folder macros as paths in function-local statics, so the header's inline
 * constants can call these functions during static initialisation.
 */
#include "support/build_files.h"

namespace testing_support {

const std::filesystem::path& source_dir() {
    static const std::filesystem::path dir = ORVEL_SOURCE_DIR;
    return dir;
}

const std::filesystem::path& binary_dir() {
    static const std::filesystem::path dir = ORVEL_BINARY_DIR;
    return dir;
}

const std::filesystem::path& test_data_dir() {
    static const std::filesystem::path dir = ORVEL_TEST_DATA;
    return dir;
}

}  // namespace testing_support
