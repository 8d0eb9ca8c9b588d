// A private PulseAudio daemon for one test process (pulse_fixture.sh), and
// playing sound files into its devices. Starting it points this process (and
// every child it starts) at the daemon through PULSE_SERVER.
#pragma once

#include "audio/wav_read.h"
#include "capture_testing.h"
#include "platform/audio/devices.h"
#include "platform/audio/input_stream.h"
#include "platform/process/child.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture_testing {

class PulseServer {
  public:
    PulseServer() {
        platform::process::Command command;
        command.program = testing_support::source_dir() / "tests/capture/pulse_fixture.sh";
        command.args = {dir_.path().string()};
        daemon_ = start(command);
        ::setenv("PULSE_SERVER", server().c_str(), 1);
        if (!eventually([] { return platform::audio::list_devices().ok(); })) {
            fail("did not come up");
        }
        // A null sink renders in 2 s blocks while no client asks for low
        // latency, so a stream that starts or resumes could wait that long
        // for audio. A quiet listener on each recordable device keeps it at
        // low latency, as real devices are.
        for (const char* device : {"test_mic", "speakers.monitor"}) {
            platform::process::Command listener;
            listener.program = "/usr/bin/parec";
            listener.args = {"--latency-msec=10", std::string("--device=") + device};
            listeners_.push_back(start(listener));
        }
        if (!eventually([] { return listener_count() == 2; }))
            fail("has no listeners");
        // The switch to low latency comes at the end of the block being
        // rendered: once audio flows on a device, it flows at once for every
        // later stream.
        auto list = platform::audio::list_devices();
        for (const auto& device : list->devices) {
            if (device.server_name != "test_mic" && device.server_name != "speakers")
                continue;
            if (!audio_flows(device))
                fail(device.server_name + " stays silent");
        }
    }
    ~PulseServer() {
        listeners_.clear();
        daemon_.kill();
        ::unsetenv("PULSE_SERVER");
    }

    std::string server() const { return "unix:" + (dir_ / "native").string(); }

    // Plays a file into a sink ("mic_feed" is what the test microphone
    // hears, "speakers" the default output) and waits until it has played.
    void play(const fs::path& file, const std::string& sink = "mic_feed") const {
        auto result = testing_support::run_child(
            {"/usr/bin/paplay", "--device=" + sink, file.string()}, "", {}, play_limit(file));
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

  private:
    // How long playing a file may take: five minutes, or its length and a
    // minute when it is longer (a benchmark's ten-minute meeting).
    static std::chrono::seconds play_limit(const fs::path& file) {
        constexpr std::chrono::seconds kShortest(300);
        std::ifstream in(file, std::ios::binary);
        auto header = audio::read_wav_header(in);
        if (!header || header->block_align == 0 || header->sample_rate == 0)
            return kShortest;
        const auto length = std::chrono::seconds(
            header->data_bytes / (std::uint64_t(header->block_align) * header->sample_rate));
        return std::max(kShortest, length + std::chrono::seconds(60));
    }

    static platform::process::Child start(const platform::process::Command& command) {
        auto child = platform::process::spawn(command);
        if (!child)
            throw std::runtime_error(command.program.string() + ": " + child.error().chain());
        return std::move(*child);
    }
    static std::size_t listener_count() {
        auto outputs =
            testing_support::run_child({"/usr/bin/pactl", "list", "short", "source-outputs"}, "")
                .out;
        std::size_t clients = 0;
        for (std::size_t at = 0; (at = outputs.find("protocol-native", at)) != std::string::npos;
             ++at) {
            ++clients;
        }
        return clients;
    }
    static bool audio_flows(const platform::audio::Device& device) {
        auto config = device.kind == platform::audio::DeviceKind::Input
                          ? platform::audio::input_config(device)
                          : platform::audio::output_config(device);
        auto heard = std::make_shared<std::atomic<bool>>(false);
        auto stream = platform::audio::open_input(
            device, *config, [heard](const platform::audio::SampleBlock&) { *heard = true; },
            nullptr);
        return stream && (*stream)->play().ok() && eventually([&] { return heard->load(); });
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("the test sound server " + what + ": " +
                                 testing_support::read_file(dir_ / "daemon.log"));
    }

    testing_support::TempDir dir_;
    platform::process::Child daemon_;
    std::vector<platform::process::Child> listeners_;
};

// One daemon for all tests of a test program.
class WithPulseServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<PulseServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static const PulseServer& pulse() { return *server_; }

  private:
    static inline std::unique_ptr<PulseServer> server_;
};

}  // namespace capture_testing
