#include "api/command_table.h"

namespace api {

core::CommandTable command_table() {
    core::CommandTable table;
    return table;
}

}  // namespace api
