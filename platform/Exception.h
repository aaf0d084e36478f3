#pragma once

#include <stdexcept>
#include <string>

// The project's own exception class: what escapes a handler is shown to the
// user with its message and the program goes on.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A floating-point division by zero (for instance a tempo of 0 has no tick length).
class EZeroDivide : public Exception {
public:
    using Exception::Exception;
};
