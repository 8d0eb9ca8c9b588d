// What the meeting-link tests share: the engine tests' application (recorded
// events, private data folder, the process's log) with the meeting link's and
// capture's states connected as at set-up, the whole command table, and the
// listener on its fixed port.
#pragma once

#include "api/command_table.h"
#include "capture/capture_state.h"
#include "core/dispatch.h"
#include "core/settings_store.h"
#include "engine/engine_fixture.h"
#include "engine/polish_slot.h"
#include "link_client.h"
#include "meet/link_listener.h"
#include "meet/meet_hooks.h"
#include "meet/meet_state.h"
#include "support/eventually.h"

#include <future>

namespace meet_test {

class MeetFixture : public engine_test::EngineFixture {
  protected:
    MeetFixture() {
        app_.manage(capture_);
        app_.manage(polish_);
        app_.manage(meet_);
        meet::connect_capture_hooks(app_, capture_->hooks, meet_);
    }

    // Another program on the port (the app on this desktop, another
    // checkout's tests) would answer in the listener's place: the test stops
    // at once and says so.
    void start_listener() {
        const std::string taken = port_taken_message();
        ASSERT_TRUE(taken.empty()) << taken;
        meet::ensure_listener(*meet_, app_);
        ASSERT_TRUE(testing_support::eventually([] { return Connection().connected(); }))
            << "the listener never accepted";
        std::lock_guard held(meet_->listener_mutex);
        ASSERT_TRUE(meet_->listener && !meet_->listener->finished->load())
            << "the listener did not bind: " << port_taken_message();
    }

    // The link token as stored in settings.json.
    std::string token() {
        auto store = core::settings_store();
        return (*store)->get("meet").value_or(core::Json::object()).value("token", "");
    }
    std::string with_token(std::string_view path) {
        return std::string(path) + "?token=" + token();
    }

    std::future<core::Answer> start_command(const std::string& name, core::Json args) {
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_.dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        return future;
    }
    core::Answer command(const std::string& name, core::Json args = core::Json::object()) {
        auto future = start_command(name, std::move(args));
        return async_test::await_future(future, name.c_str());
    }

    // Waits until the event was emitted `count` times; its payloads.
    std::vector<core::Json> wait_events(std::string_view name, std::size_t count) {
        EXPECT_TRUE(testing_support::eventually([&] {
            return events_.payloads(name).size() >= count;
        })) << name
            << " was not emitted " << count << " time(s)";
        return events_.payloads(name);
    }

    std::shared_ptr<capture::CaptureState> capture_ = std::make_shared<capture::CaptureState>();
    std::shared_ptr<engine::polish::MeetingPolishState> polish_ =
        std::make_shared<engine::polish::MeetingPolishState>();
    std::shared_ptr<meet::MeetState> meet_ = std::make_shared<meet::MeetState>();
    core::Dispatcher dispatcher_{app_, api::command_table()};
};

}  // namespace meet_test
