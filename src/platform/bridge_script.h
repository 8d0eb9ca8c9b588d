// The script placed in every embedded page before its own scripts run. It
// defines the frozen object window.__ORVEL__ through which the page reaches
// the back end:
//   invoke(command, args)   -> Promise of the command's value, rejected with
//                              its {code, message} or the shell's text
//   facility(name, args)    -> the same for the shell's own operations
//   listen(event, handler)  -> a function that removes the handler
//   __emit(event, payload)  called by the back end to deliver an event
#pragma once

#include <string_view>

namespace platform {

extern const std::string_view kBridgeScript;

}  // namespace platform
