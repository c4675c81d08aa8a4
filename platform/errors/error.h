// Error kinds of the program: every failure is an exception derived from Error,
// carrying a kind name, a message, an optional inner error and where it was
// raised.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace repkit::errors {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Where std::source_location is missing (clang 14 over libstdc++ 12, which
// the fuzz build uses), the same facts from the compiler's builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(),
      const char* function = __builtin_FUNCTION(),
      unsigned line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

class Error : public std::exception {
 public:
  explicit Error(std::string message,
                 SourceLocation where = SourceLocation::current());
  Error(std::string message, std::exception_ptr inner,
        SourceLocation where = SourceLocation::current());

  // The kind name printed at the head of the full description.
  virtual std::string_view Kind() const noexcept { return "Error"; }

  const std::string& Message() const noexcept { return message_; }
  const std::exception_ptr& Inner() const noexcept { return inner_; }
  const SourceLocation& Where() const noexcept { return where_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Kind, ": ", message, the inner error's description, then where it was
  // raised: the text of the error report.
  std::string FullDescription() const;

 private:
  std::string message_;
  std::exception_ptr inner_;
  SourceLocation where_;
};

// Declares a kind that differs from its base only in its name. Name and Base
// are a class name and a base-specifier, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define REPKIT_ERROR_KIND(Name, Base)                                 \
  class Name : public Base {                                          \
   public:                                                            \
    using KindBase = Base; /* lets Base be a qualified name */        \
    using KindBase::KindBase;                                         \
    std::string_view Kind() const noexcept override { return #Name; } \
  }
// NOLINTEND(bugprone-macro-parentheses)

// The cancellation kind: the command layer ends the run with exit code 1
// and reports nothing.
REPKIT_ERROR_KIND(CancelledError, Error);
REPKIT_ERROR_KIND(InvalidOperationError, Error);
REPKIT_ERROR_KIND(NotSupportedError, Error);
REPKIT_ERROR_KIND(FormatError, Error);
REPKIT_ERROR_KIND(IoError, Error);
REPKIT_ERROR_KIND(FileNotFoundError, IoError);
REPKIT_ERROR_KIND(DirectoryNotFoundError, IoError);
REPKIT_ERROR_KIND(PathTooLongError, IoError);
REPKIT_ERROR_KIND(AccessDeniedError, Error);
REPKIT_ERROR_KIND(TimeoutError, Error);

// An error about one argument of an operation: its message ends in
// " (Parameter '<name>')".
class ArgumentError : public Error {
 public:
  ArgumentError(std::string_view message, std::string_view parameter,
                SourceLocation where = SourceLocation::current());
  std::string_view Kind() const noexcept override { return "ArgumentError"; }
  const std::string& Parameter() const noexcept { return parameter_; }

 private:
  std::string parameter_;
};

// The full description of any exception; a foreign exception is described
// by its what() text.
std::string Describe(const std::exception& error);
std::string Describe(const std::exception_ptr& error);

}  // namespace repkit::errors
