#pragma once

#include "cpp/result.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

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

// A services result: a value, or the error answer to give instead.
template <typename T>
using ApiResult = Result<T, ApiError>;

struct Ok {};
using Status = ApiResult<Ok>;

} // namespace quorvel
