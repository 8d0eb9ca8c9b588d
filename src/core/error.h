// Internal error chains and the result type every fallible operation returns.
//
// An AppError is one heap object behind one owning pointer: its own message,
// an optional typed value (so callers can recover e.g. an engine error from
// deep in a chain) and at most one cause. Plain display shows the outermost
// message; chain display joins every level with ": ".
#pragma once

#include <fmt/format.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace core {

class AppError {
  public:
    // A message alone. A string literal is kept as static text, without copying.
    template <std::size_t N>
    AppError(const char (&literal)[N]) : AppError(Node::make_static(literal)) {}
    explicit AppError(std::string message) : AppError(Node::make_owned(std::move(message))) {}

    // A formatted message, formatted once, here. A format without arguments is
    // taken as its literal text.
    template <typename... Args>
    static AppError format(fmt::format_string<Args...> f, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            fmt::string_view text = f;
            return AppError(std::string(text.data(), text.size()));
        } else {
            return AppError(fmt::format(f, std::forward<Args>(args)...));
        }
    }

    // A typed error value: its display text becomes the message and the value
    // stays queryable through find<T>(). T must have `std::string to_string() const`.
    template <typename T>
    static AppError typed(T value) {
        AppError e(value.to_string());
        e.node_->payload = std::move(value);
        return e;
    }

    // Conversions of library and platform errors: their own text is the message.
    static AppError from(const std::error_code& ec) { return AppError(ec.message()); }
    static AppError from(const std::exception& ex);
    // The current errno as an error, for a failed system call.
    static AppError from_errno();

    // This error, as the cause of a new error with the given message.
    AppError context(AppError outer) && {
        outer.node_->cause = std::move(node_);
        return outer;
    }
    template <std::size_t N>
    AppError context(const char (&literal)[N]) && {
        return std::move(*this).context(AppError(literal));
    }
    AppError context(std::string message) && {
        return std::move(*this).context(AppError(std::move(message)));
    }

    AppError(AppError&&) noexcept = default;
    AppError& operator=(AppError&&) noexcept = default;
    AppError(const AppError&) = delete;
    AppError& operator=(const AppError&) = delete;

    // The outermost message alone.
    std::string_view message() const { return node_->text(); }
    std::string display() const { return std::string(message()); }
    // The outermost message, then ": " and each cause in order.
    std::string chain() const;
    // The messages of the causes under this error's own, outermost first.
    std::vector<std::string> causes() const;
    // How many levels the chain has (1 for an error without a cause).
    std::size_t depth() const;

    // The first value of type T anywhere in the chain, outermost first.
    template <typename T>
    const T* find() const {
        for (const Node* n = node_.get(); n; n = n->cause.get()) {
            if (const T* v = std::any_cast<T>(&n->payload))
                return v;
        }
        return nullptr;
    }

  private:
    struct Node {
        const char* static_text = nullptr;
        std::string owned_text;
        std::any payload;
        std::unique_ptr<Node> cause;

        std::string_view text() const {
            return static_text ? std::string_view(static_text) : std::string_view(owned_text);
        }
        static std::unique_ptr<Node> make_static(const char* text) {
            auto n = std::make_unique<Node>();
            n->static_text = text;
            return n;
        }
        static std::unique_ptr<Node> make_owned(std::string text) {
            auto n = std::make_unique<Node>();
            n->owned_text = std::move(text);
            return n;
        }
    };

    explicit AppError(std::unique_ptr<Node> node) : node_(std::move(node)) {}
    std::unique_ptr<Node> node_;
};

template <typename T>
class [[nodiscard]] Result;

// The value-less success of a Result<void>.
struct Ok {};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}
    template <std::size_t N>
    Result(const char (&literal)[N]) : Result(AppError(literal)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    AppError& error() & { return std::get<1>(state_); }
    const AppError& error() const& { return std::get<1>(state_); }
    AppError&& error() && { return std::get<1>(std::move(state_)); }

    // A failure gets a new outer message; a success passes unchanged.
    template <typename Msg>
    Result context(Msg&& message) && {
        if (ok())
            return std::move(*this);
        return std::move(error()).context(std::forward<Msg>(message));
    }

    T value_or(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }

  private:
    std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Ok) {}
    Result(AppError error) : error_(std::move(error)) {}
    template <std::size_t N>
    Result(const char (&literal)[N]) : Result(AppError(literal)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    AppError& error() & { return *error_; }
    const AppError& error() const& { return *error_; }
    AppError&& error() && { return std::move(*error_); }

    template <typename Msg>
    Result context(Msg&& message) && {
        if (ok())
            return std::move(*this);
        return std::move(*error_).context(std::forward<Msg>(message));
    }

  private:
    std::optional<AppError> error_;
};

// An empty optional as an error with one level; a present one as its value.
template <typename T, typename Msg>
Result<T> value_or_error(std::optional<T> value, Msg&& message) {
    if (value)
        return std::move(*value);
    return AppError(std::forward<Msg>(message));
}

}  // namespace core

// The error of an expression, returned from the enclosing function; otherwise
// the expression's value. Works for Result<T> in functions returning any Result.
#define ORVEL_TRY(expr)                                  \
    ({                                                   \
        auto orvel_try_result_ = (expr);                 \
        if (!orvel_try_result_)                          \
            return std::move(orvel_try_result_).error(); \
        std::move(orvel_try_result_).value();            \
    })

// Same for Result<void>.
#define ORVEL_TRY_VOID(expr)                             \
    do {                                                 \
        auto orvel_try_result_ = (expr);                 \
        if (!orvel_try_result_)                          \
            return std::move(orvel_try_result_).error(); \
    } while (0)
