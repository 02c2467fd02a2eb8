#pragma once

// Errors as values at module edges, shared by the shell and the services.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// A failure that can be shown as it is: the shell's commands reject with this text.
struct Error {
    std::string message;
};

// Either a value or the reason there is none. The shell uses the plain Error;
// the services carry an HTTP status with theirs (ApiError).
template <typename T, typename E = Error>
class Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_state); }
    const T& value() const { return std::get<0>(m_state); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const E& error() const { return std::get<1>(m_state); }

    // The value, or the error raised by the `fail` its type offers (found next to
    // the error type): inside a services request handler this ends the request.
    T take() {
        if (!ok())
            fail(error());
        return std::move(value());
    }

  private:
    std::variant<T, E> m_state;
};

template <typename E>
class Result<void, E> {
  public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *m_error; }

  private:
    std::optional<E> m_error;
};

} // namespace quorvel
