/*
 * Bridges a waiting coroutine and the main thread, where the typing takes place. The coroutine's
 * completion handler travels inside a shared MainAnswer held by the queued work. Running the work
 * delivers the typing result, and destroying it unrun delivers false, so the coroutine is not left
 * waiting once the work is gone.
 */
#include "app/lost_page_typing.h"

#include "api/input_api.h"
#include "core/log.h"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace app {

namespace {

constexpr const char* kLostPageTypingLog = "halvorn::capture";

// The answer the main thread gives back to the waiting coroutine, on its own
// executor; dropped unanswered (the main thread never ran the work), it
// answers false.
template <typename Handler>
class MainAnswer {
  public:
    MainAnswer(Handler handler, asio::any_io_executor resume_on)
        : handler_(std::move(handler)), resume_on_(std::move(resume_on)) {}
    ~MainAnswer() { give(false); }
    MainAnswer(const MainAnswer&) = delete;
    MainAnswer& operator=(const MainAnswer&) = delete;

    void give(bool answer) {
        // The handler can be moved out and called only once. After give(true), the destructor's
        // give(false) stops here.
        if (given_)
            return;
        given_ = true;
        // Posted rather than called directly, so the coroutine resumes on its own executor and not
        // on the main thread.
        asio::post(resume_on_, [handler = std::move(handler_), answer]() mutable {
            std::move(handler)(answer);
        });
    }

  private:
    Handler handler_;
    asio::any_io_executor resume_on_;
    bool given_ = false;
};

bool type_now(core::App& app, const std::string& text) {
    auto typed = api::input_api::type_into_focused_window(app, text);
    // A call that succeeds but reports nothing sent counts as a failure too.
    if (typed && typed->sent)
        return true;
    LOG_WARN(kLostPageTypingLog, "the words of a dictation whose page was lost were not typed: {}",
             typed ? std::string("the focused window refused them") : typed.error().chain());
    return false;
}

}  // namespace

asio::awaitable<bool> type_for_lost_page(core::App& app, std::string text) {
    asio::any_io_executor resume_on = co_await asio::this_coro::executor;
    // A named local: g++ 12 mishandles lambdas made inside a co_await.
    auto initiation = [&app, resume_on](auto handler, std::string words) {
        // Shared because the queued work is a std::function, which must be copyable, while
        // MainAnswer is not.
        auto answer =
            std::make_shared<MainAnswer<decltype(handler)>>(std::move(handler), resume_on);
        app.run_on_main(
            [&app, answer, words = std::move(words)] { answer->give(type_now(app, words)); });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        std::move(initiation), asio::use_awaitable, std::move(text));
}

}  // namespace app
