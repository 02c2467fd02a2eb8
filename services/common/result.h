#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// A failure fit to answer a client: an HTTP status and a text to show. `extra`
// holds further fields of the error body (for example a `code` or `valid`).
struct ApiError {
    int status = 500;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();
};

inline ApiError bad_request(std::string message) {
    return {400, std::move(message)};
}
inline ApiError unauthorized(std::string message = "Unauthorized") {
    return {401, std::move(message)};
}
inline ApiError forbidden(std::string message) {
    return {403, std::move(message)};
}
inline ApiError not_found(std::string message) {
    return {404, std::move(message)};
}
inline ApiError conflict(std::string message) {
    return {409, std::move(message)};
}

// Raised inside a request handler to end it with an error answer. The listener
// catches it before control returns to libsoup, so it never crosses a GLib callback.
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(ApiError error) : std::runtime_error(error.message), m_error(std::move(error)) {}
    const ApiError& error() const { return m_error; }

  private:
    ApiError m_error;
};

[[noreturn]] inline void fail(ApiError error) {
    throw HttpError(std::move(error));
}

// A value or the reason there is none; used at module edges.
template <typename T>
class Result {
  public:
    Result(T value) : m_value(std::move(value)) {}
    Result(ApiError error) : m_value(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(m_value); }
    const T& value() const { return std::get<T>(m_value); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const ApiError& error() const { return std::get<ApiError>(m_value); }

    // Inside a handler: the value, or end the request with the error.
    T take() {
        if (!ok())
            fail(error());
        return std::move(value());
    }

  private:
    std::variant<T, ApiError> m_value;
};

struct Ok {};
using Status = Result<Ok>;

} // namespace quorvel
