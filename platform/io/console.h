// The console: flushed writes to standard output and standard error, encoded
// in the locale's character set, terminal detection and width, colours.
// The command layer talks to the Console interface so that tests can use
// MemoryConsole.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/encoding.h"

namespace repkit::io {

class Console {
 public:
  virtual ~Console() = default;
  // Each write reaches its stream at once. Text is UTF-8. Out raises
  // errors::IoError when standard output cannot take the text, unless its
  // reader went away (EPIPE: a closed pipe is no failure of the program's
  // work); Err never raises, as there is nowhere left to report to.
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  void OutLine(std::string_view text) { Out(std::string(text) + "\n"); }
  void ErrLine(std::string_view text) { Err(std::string(text) + "\n"); }

  virtual bool IsOutputTerminal() const = 0;
  // The terminal's column count, or none when standard output is no terminal.
  virtual std::optional<std::size_t> Width() const = 0;
  // Reads an environment variable (so tests can set NO_COLOR and friends).
  virtual std::optional<std::string> Env(std::string_view name) const = 0;
};

// The encoding that the locale names: LC_ALL, LC_MESSAGES, LANG (the first
// set and not blank), the part after the first "." and before a later "@",
// looked up in the charset table; UTF-8 otherwise.
text::Encoding LocaleEncoding();

// Makes sure that descriptors 0, 1 and 2 are open, giving the null device to
// any that is closed, so that nothing the process opens later takes a
// standard stream's number (and output to a stream closed at start is
// discarded). Call it first in main, before anything is opened.
void OpenClosedStandardDescriptors() noexcept;

class StdConsole : public Console {
 public:
  StdConsole();
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool IsOutputTerminal() const override;
  std::optional<std::size_t> Width() const override;
  std::optional<std::string> Env(std::string_view name) const override;

 private:
  text::Encoding encoding_;
  std::mutex mutex_;
};

class MemoryConsole : public Console {
 public:
  void Out(std::string_view text) override { out += text; }
  void Err(std::string_view text) override { err += text; }
  bool IsOutputTerminal() const override { return terminal; }
  std::optional<std::size_t> Width() const override {
    return terminal ? std::optional<std::size_t>(width) : std::nullopt;
  }
  std::optional<std::string> Env(std::string_view name) const override;

  std::string out;
  std::string err;
  bool terminal = false;
  std::size_t width = 80;
  std::optional<std::string> no_color;  // what Env("NO_COLOR") answers
};

}  // namespace repkit::io
