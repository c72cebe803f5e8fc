#pragma once
// The error kinds of the host access. Each carries its exact user-visible message in what(); the type is
// the kind. Callers catch `automation::Error` to catch all of them.

#include "ole/status.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace automation {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Raised by the operations on values: conversions, array creation and access, a call on a value that
// holds no object.
class ValueError : public Error {
public:
    using Error::Error;
};

// "Could not convert variant of type (%s) into type (%s)" and "Overflow while converting ...".
class ConversionError : public ValueError {
public:
    using ValueError::ValueError;
};

// "Invalid argument" (not an array) and "Variant or safe array index out of bounds".
class ArrayAccessError : public ValueError {
public:
    using ValueError::ValueError;
};

// Raised when the call form or the host refuses a call. With a status, the message is that status's
// message (ole::statusMessage).
class AutomationError : public Error {
public:
    explicit AutomationError(const std::string& message) : Error(message) {}
    explicit AutomationError(ole::Status status) : Error(ole::statusMessage(status)), m_status(status) {}
    AutomationError(const std::string& message, ole::Status status) : Error(message), m_status(status) {}

    std::optional<ole::Status> status() const { return m_status; }

private:
    std::optional<ole::Status> m_status;
};

// The host reported an exception of its own during a call. Only the message is shown to the user; the
// rest is kept for whoever wants to look.
class HostException : public AutomationError {
public:
    HostException(const std::string& message, ole::Status status, std::string source, std::string helpFile,
                  std::uint32_t helpContext)
        : AutomationError(message, status), m_source(std::move(source)), m_helpFile(std::move(helpFile)),
          m_helpContext(helpContext) {}

    const std::string& source() const { return m_source; }
    const std::string& helpFile() const { return m_helpFile; }
    std::uint32_t helpContext() const { return m_helpContext; }

private:
    std::string m_source;
    std::string m_helpFile;
    std::uint32_t m_helpContext;
};

} // namespace automation
