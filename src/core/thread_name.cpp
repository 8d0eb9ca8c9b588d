/*
 * Cuts names to 15 bytes, since Linux rejects longer ones outright.
 */
#include "core/thread_name.h"

#include <pthread.h>

#include <string>

namespace core {

void set_thread_name(std::string_view name) {
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace core
