// The JSON writer and the default escaping rule.
#include "platform/json/json_writer.h"

#include <array>
#include <string>
#include <utility>

#include "platform/errors/error.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace repkit::json {
namespace {

// Printable ASCII written unchanged; everything else is escaped.
constexpr std::array<bool, 128> kUnchanged = [] {
  // Built at compile time: 0x20 through 0x7E are set, then the eight characters that the default
  // rule always escapes are cleared again.
  std::array<bool, 128> table{};
  for (char c = 0x20; c < 0x7F; ++c)
    table[static_cast<unsigned char>(c)] = true;
  for (char c : std::string_view("\"&'+<>\\`")) {
    table[static_cast<unsigned char>(c)] = false;
  }
  return table;
}();

void AppendUnitEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += text::kUpperHexDigits[(unit >> shift) & 0xF];
}

void AppendEscapedCodePoint(std::string& out, char32_t code_point) {
  switch (code_point) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (code_point < 0x80 && kUnchanged[code_point]) {
    out += static_cast<char>(code_point);
  } else if (code_point > 0xFFFF) {
    const char32_t offset = code_point - 0x10000;
    AppendUnitEscape(out, 0xD800 + (offset >> 10));
    AppendUnitEscape(out, 0xDC00 + (offset & 0x3FF));
  } else {
    AppendUnitEscape(out, code_point);
  }
}

}  // namespace

void CheckStringLength(std::string_view utf8, std::size_t limit) {
  // A UTF-8 text never has more UTF-16 code units than bytes, so only a
  // text longer in bytes than the limit needs counting.
  if (utf8.size() <= limit) return;
  std::size_t units = 0;
  // Each ASCII byte is one unit; any other start goes through NextCodePoint, which advances pos,
  // and a code point above 0xFFFF counts as two units. A four-byte emoji under a limit of 3 counts
  // 2 units and passes.
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
      ++units;
    } else {
      units += text::NextCodePoint(utf8, pos) > 0xFFFF ? 2 : 1;
    }
  }
  if (units > limit) {
    throw errors::Error("The JSON value of length " + std::to_string(units) +
                        " is too large and not supported.");
  }
}

std::size_t FindFirstCharacterToEscape(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Any byte of 0x80 or above stops the scan, so every non-ASCII text is escaped from its first
    // such byte onward.
    if (c >= 0x80 || !kUnchanged[c]) return i;
  }
  return std::string_view::npos;
}

void AppendEscaped(std::string& out, std::string_view utf8) {
  std::size_t pos = FindFirstCharacterToEscape(utf8);
  if (pos == std::string_view::npos) {
    out += utf8;
    return;
  }
  // All bytes before pos are ASCII, so pos sits at the start of a code point and decoding can
  // begin there.
  out += utf8.substr(0, pos);
  while (pos < utf8.size())
    AppendEscapedCodePoint(out, text::NextCodePoint(utf8, pos));
}

JsonEncodedText JsonEncodedText::Encode(std::string_view utf8) {
  CheckStringLength(utf8);
  std::string value;
  AppendEscaped(value, utf8);
  return JsonEncodedText(std::move(value));
}

JsonWriter::JsonWriter(JsonSink sink, JsonWriterOptions options)
    : sink_(std::move(sink)), options_(options) {}

void JsonWriter::BeforeValue() {
  // At top level only one value may be written. In an object the value must follow a name and
  // consumes it; in an array every element but the first is preceded by a comma.
  if (containers_.empty()) {
    if (root_written_) {
      throw errors::InvalidOperationError(
          "Cannot write a JSON value after a single JSON value.");
    }
    root_written_ = true;
    return;
  }
  Container& current = containers_.back();
  if (current.is_object) {
    if (!after_name_) {
      throw errors::InvalidOperationError(
          "Cannot write a JSON value within an object without a property "
          "name.");
    }
    after_name_ = false;
    return;
  }
  if (current.has_members) pending_ += ',';
  current.has_members = true;
}

void JsonWriter::MemberBoundary() {
  // A threshold of 0 turns automatic flushing off; otherwise only a buffer strictly larger than
  // the threshold is handed on.
  if (options_.flush_threshold != 0 &&
      pending_.size() > options_.flush_threshold) {
    Flush();
  }
}

void JsonWriter::Start(bool is_object, char token) {
  // The depth is checked before BeforeValue, so a refused start changes no state. With max_depth
  // 64 and 64 containers open, the next start throws.
  if (containers_.size() >= options_.max_depth) {
    throw errors::InvalidOperationError(
        "CurrentDepth (" + std::to_string(containers_.size()) +
        ") is equal to or larger than the maximum allowed depth of " +
        std::to_string(options_.max_depth) +
        ". Cannot write the next JSON object or array.");
  }
  BeforeValue();
  containers_.push_back({is_object, false});
  pending_ += token;
}

void JsonWriter::End(bool is_object, char token) {
  // after_name_ refuses to close an object whose last name has no value yet.
  if (containers_.empty() || containers_.back().is_object != is_object ||
      after_name_) {
    throw errors::InvalidOperationError(
        std::string("Cannot write the end of JSON ") +
        (is_object ? "object" : "array") + " here.");
  }
  // The boundary check runs before the brace is appended, which is why a flush here leaves the
  // closing brace as the only byte of the next sink call.
  if (is_object && containers_.back().has_members) MemberBoundary();
  containers_.pop_back();
  pending_ += token;
}

void JsonWriter::WriteStartObject() { Start(true, '{'); }
void JsonWriter::WriteEndObject() { End(true, '}'); }
void JsonWriter::WriteStartArray() { Start(false, '['); }
void JsonWriter::WriteEndArray() { End(false, ']'); }

void JsonWriter::WritePropertyName(const JsonEncodedText& name) {
  if (containers_.empty() || !containers_.back().is_object || after_name_) {
    throw errors::InvalidOperationError(
        "Cannot write a JSON property name here.");
  }
  Container& current = containers_.back();
  if (current.has_members) {
    // Flushing before the comma makes each handed-on chunk end at a complete member.
    MemberBoundary();
    pending_ += ',';
  }
  current.has_members = true;
  pending_ += '"';
  pending_ += name.EncodedUtf8Bytes();
  pending_ += "\":";
  after_name_ = true;
}

void JsonWriter::WriteStringValue(std::string_view utf8) {
  // The length is checked before BeforeValue so that a rejected string leaves the container state
  // untouched.
  CheckStringLength(utf8);
  BeforeValue();
  pending_ += '"';
  AppendEscaped(pending_, utf8);
  pending_ += '"';
}

void JsonWriter::WriteNullValue() {
  BeforeValue();
  pending_ += "null";
}

void JsonWriter::Flush() {
  if (pending_.empty()) return;
  // The sink may throw; the bytes then stay pending, as nothing was taken.
  sink_(pending_);
  pending_.clear();
}

}  // namespace repkit::json
