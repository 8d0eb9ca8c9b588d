// A test fixture around the fake HTTP engine (fixtures/fake_http_kesto.py):
// installed as "kesto" on PATH, steered by files in a control folder, with
// what it was asked and which processes it started read back. A start gate
// in front of it can hold engine starts or refuse them after a number.
#pragma once

#include "core/json.h"
#include "engine_fixture.h"
#include "process_support.h"
#include "support/build_files.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace engine_test {

class FakeHttpEngineTest : public EngineFixture {
  protected:
    FakeHttpEngineTest() {
        fs::create_directories(bin_);
        fs::create_directories(control_);
        fs::copy_file(testing_support::source_dir() / "tests/engine/fixtures/fake_http_kesto.py",
                      bin_ / "fake-kesto");
        fs::permissions(bin_ / "fake-kesto", fs::perms::owner_all);
        // Every "serve" start is counted in starts.log; while hold_start
        // exists a start waits; once serve_limit's count of starts is reached
        // a start fails at once.
        testing_support::write_file(bin_ / "kesto", R"sh(#!/bin/sh
dir="$FAKE_KESTO_DIR"
if [ "$1" = serve ]; then
  echo start >> "$dir/starts.log"
  while [ -e "$dir/hold_start" ]; do sleep 0.02; done
  if [ -e "$dir/serve_limit" ] && \
     [ "$(wc -l < "$dir/starts.log")" -gt "$(cat "$dir/serve_limit")" ]; then
    exit 1
  fi
fi
exec "$(dirname "$0")/fake-kesto" "$@"
)sh");
        fs::permissions(bin_ / "kesto", fs::perms::owner_all);
        put_on_path(bin_);
        env_.set("FAKE_KESTO_DIR", control_.string());
        // Any ggml file will do: the fake engine loads nothing, the vocabulary
        // is read from it.
        fs::create_symlink(testing_support::test_data_dir() / "for-tests-ggml-tiny.en.bin",
                           models_dir() / "ggml-fake.bin");
    }

    void touch(const std::string& name, const std::string& content = "") {
        testing_support::write_file(control_ / name, content);
    }
    void remove(const std::string& name) { fs::remove(control_ / name); }

    // What the fake engine was asked, in order: loads or transcriptions.
    std::vector<core::Json> requests(const std::string& path) const {
        std::vector<core::Json> out;
        std::ifstream in(control_ / "requests.log");
        for (std::string line; std::getline(in, line);) {
            core::Json request = core::Json::parse(line);
            if (request["path"] == path)
                out.push_back(request);
        }
        return out;
    }
    std::vector<core::Json> loads() const { return requests("/v1/models/load"); }
    std::vector<core::Json> transcriptions() const { return requests("/v1/audio/transcriptions"); }
    // Engine starts attempted so far.
    std::size_t starts() const { return lines_of("starts.log"); }
    // The serving processes in start order.
    std::vector<pid_t> serving_pids() const {
        std::vector<pid_t> out;
        std::ifstream in(control_ / "pids.log");
        for (pid_t pid; in >> pid;)
            out.push_back(pid);
        return out;
    }
    bool all_serving_ended() const {
        for (pid_t pid : serving_pids()) {
            if (!process_ended(pid))
                return false;
        }
        return true;
    }

    fs::path bin_ = tmp_ / "bin";
    fs::path control_ = tmp_ / "control";

  private:
    std::size_t lines_of(const std::string& name) const {
        std::ifstream in(control_ / name);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
};

}  // namespace engine_test
