// A home of the test's own for an application with its library: the XDG
// folders in a temporary folder, the export folder there, no audio kept but
// where a recording must keep it, and the library opened there and managed
// by the application.
#pragma once

#include "core/app.h"
#include "core/db.h"
#include "core/library_file.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace app_test {

inline void home_with_library(testing_support::EnvGuard& env, const testing_support::TempDir& tmp,
                              core::App& app) {
    env.set("HOME", tmp.path().string());
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    env.set("XDG_CACHE_HOME", (tmp / "cache").string());
    env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    testing_support::write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                                R"({"storage": {"exportDir": ")" + (tmp / "export").string() +
                                    R"(", "keepAudio": false}})");
    auto library = data::init::open_library();
    EXPECT_TRUE(library.ok());
    app.manage(std::make_shared<core::Db>(std::move(library).value()));
}

}  // namespace app_test
