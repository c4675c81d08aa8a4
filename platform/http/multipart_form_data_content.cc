// The multipart body, its Content-Disposition values and random boundaries.
#include "platform/http/multipart_form_data_content.h"

#include <cstring>
#include <utility>

#include "platform/async/ready_future.h"
#include "platform/errors/error.h"
#include "platform/http/header_syntax.h"
#include "platform/io/system_call.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace repkit::http {
namespace {

// attr-char of RFC 5987.
bool IsAttrChar(char c) {
  // The characters left as they are in the filename* value; the predicate tells
  // text::PercentEncode which bytes to keep.
  return text::IsAsciiAlphaNumeric(c) ||
         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// Base64 with '=' padding; each group of up to 3 bytes yields 4 characters, e.g. 2 bytes give 3
// letters and one '='.
std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps bytes above 0x7F from sign-extending into group.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}

// `parameter` names the argument that the ArgumentError reports.
void CheckNotBlank(std::string_view value, std::string_view parameter) {
  if (text::IsBlank(value)) {
    throw errors::ArgumentError(
        "The value cannot be an empty string or composed entirely of "
        "whitespace.",
        parameter);
  }
}

[[noreturn]] void ThrowInvalidFormat(std::string_view value) {
  throw errors::FormatError("The format of value '" + std::string(value) +
                            "' is invalid.");
}

bool IsValidBoundary(std::string_view boundary) {
  // A boundary holds 1 to 70 characters from the set below and may not end in a space; e.g. a
  // 71-character boundary or "abc " is refused.
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') {
    return false;
  }
  for (char c : boundary) {
    if (!text::IsAsciiAlphaNumeric(c) &&
        std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// One pair of surrounding quotes is stripped and any quote left inside is refused. Non-ASCII text
// becomes a quoted encoded word, e.g. "é" (bytes C3 A9) gives "=?utf-8?B?w6k=?=". ASCII stays bare
// only if every character is a token character: "field1" stays as is, "my field" and an empty
// value get quotes.
std::string EncodeDispositionValue(std::string_view value) {
  std::string result(value);
  bool quote = false;
  if (result.size() >= 2 && result.front() == '"' && result.back() == '"') {
    result = result.substr(1, result.size() - 2);
    quote = true;
  }
  if (result.find('"') != std::string::npos) ThrowInvalidFormat(value);
  if (!text::IsAscii(result)) {
    result = "=?utf-8?B?" + Base64(result) + "?=";
    quote = true;
  } else if (!quote) {
    for (char c : result) {
      if (!IsTokenChar(c)) {
        quote = true;
        break;
      }
    }
    if (result.empty()) quote = true;
  }
  if (!quote) return result;
  result = "\"" + result + "\"";
  // Base64 and token characters never hold CR or LF, so only quoted ASCII input can raise here.
  if (result.find_first_of("\r\n") != std::string::npos) {
    ThrowInvalidFormat(result);
  }
  return result;
}

std::string EncodeExtendedValue(std::string_view value) {
  return "utf-8''" + text::PercentEncode(value, IsAttrChar);
}

MultipartFormDataContent::MultipartFormDataContent(std::string_view subtype,
                                                   std::string boundary)
    : boundary_(std::move(boundary)) {
  // The check runs on the stored boundary before the header is built, so a refused boundary never
  // reaches Content-Type.
  if (!IsValidBoundary(boundary_)) {
    throw errors::ArgumentError(
        "The format of value '" + boundary_ + "' is invalid.", "boundary");
  }
  // The boundary is always quoted here, which its allowed spaces and punctuation need.
  Headers().Add("Content-Type", "multipart/" + std::string(subtype) +
                                    "; boundary=\"" + boundary_ + "\"");
}

void MultipartFormDataContent::Add(std::unique_ptr<HttpContent> part) {
  // Takes ownership; parts are written in the order added, with their headers left as they are.
  parts_.push_back(std::move(part));
}

void MultipartFormDataContent::Add(std::unique_ptr<HttpContent> part,
                                   std::string_view name) {
  CheckNotBlank(name, "name");
  // Set replaces any Content-Disposition the part already had, leaving a single line.
  part->Headers().Set("Content-Disposition",
                      "form-data; name=" + EncodeDispositionValue(name));
  Add(std::move(part));
}

void MultipartFormDataContent::Add(std::unique_ptr<HttpContent> part,
                                   std::string_view name,
                                   std::string_view file_name) {
  CheckNotBlank(name, "name");
  CheckNotBlank(file_name, "fileName");
  // File names come from paths; the encodings below need valid UTF-8.
  const std::string safe_name = text::SanitizeUtf8(file_name);
  std::string disposition = "form-data; name=" + EncodeDispositionValue(name) +
                            "; filename=" + EncodeDispositionValue(safe_name) +
                            "; filename*=" + EncodeExtendedValue(safe_name);
  part->Headers().Set("Content-Disposition", disposition);
  Add(std::move(part));
}

std::string MultipartFormDataContent::PartHead(std::size_t index,
                                               const HttpContent& part) const {
  // The first delimiter opens the body without a CRLF; each later one starts with the CRLF that
  // ends the previous part's bytes. E.g. boundary "b", index 0, one header Content-Type:
  // text/plain gives "--b\r\nContent-Type: text/plain\r\n\r\n".
  std::string head = index == 0 ? "--" : "\r\n--";
  head += boundary_;
  head += "\r\n";
  for (const auto& [name, value] : part.Headers().Lines()) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head += "\r\n";
  return head;
}

std::future<void> MultipartFormDataContent::SerializeToStreamAsync(
    Stream& stream, TransportContext* context) {
  return async::RunReady([&] {
    // With no parts the body is just an opening delimiter followed by the close delimiter.
    if (parts_.empty()) stream.Write("--" + boundary_ + "\r\n");
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      // The delimiter and the part's header lines go out as one write.
      stream.Write(PartHead(i, *parts_[i]));
      // get() waits for each part's body, and rethrows its error, before the next delimiter is
      // written.
      parts_[i]->SerializeToStreamAsync(stream, context).get();
    }
    stream.Write(CloseDelimiter());
  });
}

bool MultipartFormDataContent::TryComputeLength(std::int64_t& length) {
  // Must match SerializeToStreamAsync byte for byte; e.g. boundary "b" and no parts: close
  // "\r\n--b--\r\n" is 9, opening "--b\r\n" is 1 + 4 = 5, total 14.
  std::int64_t total = static_cast<std::int64_t>(CloseDelimiter().size());
  if (parts_.empty()) total += static_cast<std::int64_t>(boundary_.size()) + 4;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    std::int64_t part_length = 0;
    // One part of unknown length, such as a JsonContent, makes the whole length unknown and leaves
    // `length` untouched.
    if (!parts_[i]->TryComputeLength(part_length)) return false;
    total +=
        static_cast<std::int64_t>(PartHead(i, *parts_[i]).size()) + part_length;
  }
  length = total;
  return true;
}

std::string MultipartFormDataContent::CloseDelimiter() const {
  return "\r\n--" + boundary_ + "--\r\n";
}

std::string MakeBoundary() {
  unsigned char bytes[16];
  // A nonzero result is an errno code, turned into text by strerror.
  if (const int error = io::FillRandom(bytes); error != 0) {
    throw errors::IoError(std::string("getrandom failed: ") +
                          std::strerror(error));
  }
  // Sets the version nibble to 4 and the top variant bits to binary 10, the layout of a random
  // (version 4) UUID.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string uuid;
  uuid.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give hex groups of 8-4-4-4-12, 36 characters, all of
    // which IsValidBoundary accepts.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += text::kLowerHexDigits[bytes[i] >> 4];
    uuid += text::kLowerHexDigits[bytes[i] & 0x0F];
  }
  return uuid;
}

}  // namespace repkit::http
