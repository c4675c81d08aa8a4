// Tests of the error base: the full description with kind, message, place
// and inner error, and the kinds with something of their own.
#include "platform/errors/error.h"

#include <gtest/gtest.h>

namespace repkit::errors {
namespace {

TEST(ErrorTest, FullDescriptionHasKindMessageAndPlace) {
  const FormatError error("bad value");
  const std::string text = error.FullDescription();
  // rfind at position 0 equals 0 only when the text starts with the given prefix.
  EXPECT_EQ(text.rfind("FormatError: bad value\n   at ", 0), 0u) << text;
  EXPECT_NE(text.find("error_test.cc:line "), std::string::npos) << text;
}

// The inner error follows the outer message after " ---> " and brings its own place. An end marker
// then separates it from the outer error's place.
TEST(ErrorTest, InnerErrorIsNestedInTheDescription) {
  auto inner = std::make_exception_ptr(IoError("disk gone"));
  const Error outer("copy failed", inner);
  const std::string text = outer.FullDescription();
  EXPECT_EQ(
      text.rfind("Error: copy failed\n ---> IoError: disk gone\n   at ", 0), 0u)
      << text;
  EXPECT_NE(
      text.find("\n   --- End of inner exception stack trace ---\n   at "),
      std::string::npos)
      << text;
}

TEST(ErrorTest, ArgumentErrorNamesTheParameter) {
  const ArgumentError error("Value cannot be null.", "path");
  // The parameter's name is appended to the message in parentheses, and the kind stays
  // ArgumentError.
  EXPECT_EQ(error.Message(), "Value cannot be null. (Parameter 'path')");
  EXPECT_EQ(error.Kind(), "ArgumentError");
}

TEST(ErrorTest, CancellationIsItsOwnKind) {
  try {
    throw CancelledError("gone");
  } catch (const Error& e) {
    // Caught through the base, the error keeps its dynamic type, so callers can tell cancellation
    // apart.
    EXPECT_NE(dynamic_cast<const CancelledError*>(&e), nullptr);
    EXPECT_EQ(e.Kind(), "CancelledError");
  }
}

}  // namespace
}  // namespace repkit::errors
