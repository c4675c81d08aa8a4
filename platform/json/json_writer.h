// The JSON writer: tokens into a pending buffer handed to a sink on Flush(),
// the default string escaping rule and pre-encoded names.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace repkit::json {

// The longest string, in UTF-16 code units, that may be written: any longer
// one could not be escaped within the writer's size limits.
inline constexpr std::size_t kMaxCharacterTokenSize = 166'666'666;

// Throws errors::Error "The JSON value of length {0} is too large and not
// supported." when `utf8` is longer than `limit` UTF-16 code units (each
// invalid UTF-8 sequence counting as the one U+FFFD it stands for).
void CheckStringLength(std::string_view utf8,
                       std::size_t limit = kMaxCharacterTokenSize);

// Index of the first byte of `utf8` that the default rule does not write
// unchanged, or npos when the text needs no escaping at all.
std::size_t FindFirstCharacterToEscape(std::string_view utf8);

// Appends `utf8` escaped by the default rule: printable ASCII unchanged
// except " & ' + < > \ `; \b \t \n \f \r \\ as two-character escapes;
// everything else as \uXXXX (upper-case hex, UTF-16 code units, surrogate
// pairs above U+FFFF). Each maximal invalid UTF-8 subpart becomes \uFFFD.
// The result is always 7-bit ASCII.
void AppendEscaped(std::string& out, std::string_view utf8);

// A text escaped once, to be written many times (member names).
class JsonEncodedText {
 public:
  // Escapes `utf8` by the default rule; subject to CheckStringLength.
  static JsonEncodedText Encode(std::string_view utf8);

  // The escaped UTF-8 bytes, without quotation marks.
  std::string_view EncodedUtf8Bytes() const { return value_; }
  // The same escaped text; in this program text is UTF-8 already.
  const std::string& Value() const { return value_; }

  friend bool operator==(const JsonEncodedText&,
                         const JsonEncodedText&) = default;

 private:
  explicit JsonEncodedText(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// Receives the writer's bytes, one call per flush.
using JsonSink = std::function<void(std::string_view)>;

struct JsonWriterOptions {
  std::size_t max_depth = 64;
  // When non-zero, the writer flushes by itself at each object member
  // boundary (before the next member's name and before the closing brace)
  // once more than this many bytes are pending. Streaming serialization
  // sets it to nine tenths of the working buffer; 0 leaves flushing to the
  // caller.
  std::size_t flush_threshold = 0;
};

// Writes compact JSON (no whitespace): commas between the values of one
// container, none between a member name and its value. Misuse (an end that
// matches no start, a name outside an object, nesting beyond max_depth)
// throws errors::InvalidOperationError.
class JsonWriter {
 public:
  explicit JsonWriter(JsonSink sink, JsonWriterOptions options = {});
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void WriteStartObject();
  void WriteEndObject();
  void WriteStartArray();
  void WriteEndArray();
  void WritePropertyName(const JsonEncodedText& name);
  void WriteStringValue(std::string_view utf8);
  void WriteNullValue();

  // Hands the pending bytes to the sink (nothing when none are pending).
  void Flush();
  std::size_t BytesPending() const { return pending_.size(); }
  std::size_t CurrentDepth() const { return containers_.size(); }

 private:
  struct Container {
    bool is_object;
    bool has_members;
  };
  void BeforeValue();
  void Start(bool is_object, char token);
  void End(bool is_object, char token);
  void MemberBoundary();

  JsonSink sink_;
  JsonWriterOptions options_;
  std::string pending_;
  std::vector<Container> containers_;
  bool after_name_ = false;  // a member name was written, its value not yet
  bool root_written_ = false;
};

}  // namespace repkit::json
