// The console: flushed writes to standard output and standard error, encoded
// in the locale's character set, terminal detection and width, colours from
// the terminal's description.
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

// The control sequences that colour a report: `reset` gives the terminal back
// its own colours, `red` turns the foreground red.
struct ColourSequences {
  std::string reset;
  std::string red;
  bool operator==(const ColourSequences&) const = default;
};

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
  // The colour sequences of the terminal that TERM names, or none. Ask only
  // when about to colour: the first call may read the terminal database.
  virtual std::optional<ColourSequences> Colours() const = 0;
};

// The encoding that the locale names: LC_ALL, LC_MESSAGES, LANG (the first
// set and not blank), the part after the first "." and before a later "@",
// looked up in the charset table; UTF-8 otherwise.
text::Encoding LocaleEncoding();

// The colour sequences in the terminfo description of `terminal`: orig_pair,
// and set_a_foreground (else set_foreground) for red. None when the name is
// empty or unknown, when the description lacks either capability, or when a
// sequence is not plain ASCII (the console writes text, not raw bytes).
// Padding ("$<5>") is dropped, as tputs does where no delay is needed.
std::optional<ColourSequences> TerminfoColours(const std::string& terminal);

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
  // Looked up once, on the first call, so that a run that colours nothing
  // never reads the terminal database.
  std::optional<ColourSequences> Colours() const override;

 private:
  text::Encoding encoding_;
  std::mutex mutex_;
  mutable std::once_flag colours_once_;
  mutable std::optional<ColourSequences> colours_;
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
  std::optional<ColourSequences> Colours() const override {
    ++colour_lookups;
    return colours;
  }

  std::string out;
  std::string err;
  bool terminal = false;
  std::size_t width = 80;
  std::optional<std::string> no_color;  // what Env("NO_COLOR") answers
  // Markers that no terminal uses, so a test sees where they came from.
  std::optional<ColourSequences> colours = ColourSequences{"<reset>", "<red>"};
  mutable int colour_lookups = 0;
};

}  // namespace repkit::io
