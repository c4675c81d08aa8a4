// The full description of an error, as the error report prints it.
#include "platform/errors/error.h"

#include <string>
#include <utility>

namespace repkit::errors {

Error::Error(std::string message, SourceLocation where)
    : message_(std::move(message)), where_(where) {}

Error::Error(std::string message, std::exception_ptr inner,
             SourceLocation where)
    // The inner error is kept, not raised.
    // NOLINTNEXTLINE(bugprone-throw-keyword-missing)
    : message_(std::move(message)), inner_(std::move(inner)), where_(where) {}

// An inner error is described through Describe, so its own inner errors nest in turn; with an
// empty message the kind stands alone, as in "TimeoutError" followed by the "at" line.
std::string Error::FullDescription() const {
  std::string text(Kind());
  if (!message_.empty()) {
    text += ": ";
    text += message_;
  }
  if (inner_) {
    text += "\n ---> ";
    text += Describe(inner_);
    text += "\n   --- End of inner exception stack trace ---";
  }
  text += "\n   at ";
  text += where_.function_name();
  text += " in ";
  text += where_.file_name();
  text += ":line ";
  text += std::to_string(where_.line());
  return text;
}

// For message "must not be empty" and parameter "path" the message becomes "must not be empty
// (Parameter 'path')".
ArgumentError::ArgumentError(std::string_view message,
                             std::string_view parameter, SourceLocation where)
    : Error(std::string(message) + " (Parameter '" + std::string(parameter) +
                "')",
            where),
      parameter_(parameter) {}

std::string Describe(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    return own->FullDescription();
  }
  return std::string("std::exception: ") + error.what();
}

// A null pointer gives "", and rethrowing recovers the type so own errors get their full
// description; anything not derived from std::exception is "unknown error".
std::string Describe(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Describe(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace repkit::errors
