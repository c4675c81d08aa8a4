// The success test and the body read as text.
#include "platform/http/http_response_message.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/ready_future.h"
#include "platform/errors/error.h"
#include "platform/http/header_syntax.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/text/unicode_text.h"

namespace repkit::http {
namespace {

// Counts token characters from `at`; 0 at the end or on a non-token character is how callers
// reject an empty type, subtype or parameter name.
std::size_t TokenLength(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && IsTokenChar(text[end])) ++end;
  return end - at;
}

void SkipWhitespace(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// The charset parameter of a Content-Type value, as written (a quoted value
// keeps its quotation marks); none when the value does not parse or has no
// charset.
std::optional<std::string> CharsetParameter(std::string_view content_type) {
  // `at` walks through type "/" subtype, then ";"-separated parameters; any malformed part makes
  // the whole value give none, even after a charset was found. E.g. "text/html; charset=latin1"
  // gives "latin1", but "text/html charset=x" gives none because the character after the
  // whitespace is not ';'.
  std::size_t at = 0;
  SkipWhitespace(content_type, at);
  std::size_t type = TokenLength(content_type, at);
  if (type == 0) return std::nullopt;
  at += type;
  if (at >= content_type.size() || content_type[at] != '/') return std::nullopt;
  ++at;
  std::size_t subtype = TokenLength(content_type, at);
  if (subtype == 0) return std::nullopt;
  at += subtype;
  std::optional<std::string> charset;
  while (true) {
    SkipWhitespace(content_type, at);
    // Trailing whitespace, or a trailing ";" at the check below, ends parsing normally.
    if (at == content_type.size()) return charset;
    if (content_type[at] != ';') return std::nullopt;
    ++at;
    SkipWhitespace(content_type, at);
    if (at == content_type.size()) return charset;
    std::size_t name_length = TokenLength(content_type, at);
    if (name_length == 0) return std::nullopt;
    std::string_view name = content_type.substr(at, name_length);
    at += name_length;
    SkipWhitespace(content_type, at);
    std::string_view value;
    if (at < content_type.size() && content_type[at] == '=') {
      ++at;
      SkipWhitespace(content_type, at);
      std::size_t start = at;
      if (at < content_type.size() && content_type[at] == '"') {
        ++at;
        while (at < content_type.size() && content_type[at] != '"') {
          // A backslash skips the next byte, so an escaped quote does not close the string; a
          // backslash as the last byte steps past the end, and the check below then answers none.
          at += content_type[at] == '\\' ? 2 : 1;
        }
        if (at >= content_type.size()) return std::nullopt;
        ++at;
      } else {
        at += TokenLength(content_type, at);
      }
      // An "=" followed by nothing usable, as in "charset=;", makes the value malformed.
      if (at == start) return std::nullopt;
      value = content_type.substr(start, at - start);
    }
    // Only the first charset parameter counts, but later parameters are still parsed for validity;
    // "charset" without "=" gives an empty name.
    if (!charset && text::EqualsIgnoreAsciiCase(name, "charset")) {
      charset = std::string(value);
    }
  }
}

// The body bytes to decode (without a byte-order mark that the encoding
// implies) and their encoding: the Content-Type charset, else a byte-order
// mark, else UTF-8. Raises for a charset that cannot be read.
std::string_view BytesToDecode(const HttpResponseMessage& response,
                               text::Encoding& encoding) {
  std::string_view body = response.Body();
  std::optional<std::string> charset;
  if (const std::string* content_type =
          response.Headers().Find("Content-Type")) {
    charset = CharsetParameter(*content_type);
  }
  if (charset) {
    std::string name = *charset;
    // Quotes are stripped only when at least one character sits between them, so a bare "" is
    // looked up as written; escapes inside are not undone.
    if (name.size() > 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    std::optional<text::Encoding> found = text::LookupCharset(name);
    if (!found) {
      throw errors::InvalidOperationError(
          "The character set provided in ContentType is invalid. Cannot read "
          "content as string using an invalid character set.");
    }
    if (*found == text::Encoding::kUtf7) {
      throw errors::NotSupportedError(
          "The character set '" + text::SanitizeUtf8(name) +
          "' is not supported for reading content as a string.");
    }
    encoding = *found;
    std::string_view mark = text::ByteOrderMark(encoding);
    // With a declared charset, only that encoding's own mark is dropped; the mark of another
    // encoding stays and is decoded as text.
    if (!mark.empty() && body.starts_with(mark)) {
      body.remove_prefix(mark.size());
    }
    return body;
  }
  // Reached when there is no Content-Type, it does not parse, or it has no charset; a leading mark
  // then picks the encoding and is dropped.
  if (std::optional<text::Bom> bom = text::DetectBom(body, false)) {
    encoding = bom->encoding;
    body.remove_prefix(bom->length);
    return body;
  }
  encoding = text::Encoding::kUtf8;
  return body;
}

}  // namespace

void HttpResponseMessage::EnsureSuccessStatusCode() const {
  // 200 to 299 inclusive pass; e.g. 404 with reason "Not Found" gives "...success: 404 (Not
  // Found)." and a blank reason gives "...success: 404.".
  if (status_code_ >= 200 && status_code_ <= 299) return;
  std::string message = "Response status code does not indicate success: " +
                        std::to_string(status_code_);
  if (reason_ && !text::IsBlank(*reason_)) {
    message += " (" + *reason_ + ").";
  } else {
    message += ".";
  }
  throw HttpRequestError(message);
}

std::future<std::string> HttpResponseMessage::ReadAsStringAsync() const {
  return async::RunReady([this] { return ReadAsString(); });
}

std::string HttpResponseMessage::ReadAsString() const {
  // An empty body answers "" before the charset is looked at, so an invalid charset raises nothing
  // then.
  if (body_.Empty()) return {};
  text::Encoding encoding;
  const std::string_view bytes = BytesToDecode(*this, encoding);
  return text::Decode(bytes, encoding);
}

void HttpResponseMessage::ReadAsStringInPieces(const TextSink& write,
                                               std::size_t piece_size) const {
  if (body_.Empty()) return;
  text::Encoding encoding;
  // The charset is resolved before any write, which is why its errors come before the first piece.
  std::string_view bytes = BytesToDecode(*this, encoding);
  text::PieceDecoder decoder(encoding);
  std::string piece;
  while (!bytes.empty()) {
    // A piece_size of 0 counts as 1 so the loop always advances; e.g. 100000 bytes at the default
    // 65536 go in two takes, 65536 then 34464.
    const std::size_t take =
        std::min(bytes.size(), std::max<std::size_t>(piece_size, 1));
    piece.clear();
    // The decoder may hold back the bytes of a character cut by the take, so a piece can come out
    // empty and is then not written.
    decoder.Decode(bytes.substr(0, take), piece);
    bytes.remove_prefix(take);
    if (!piece.empty()) write(piece);
  }
  piece.clear();
  // Finish hands over whatever the decoder still holds after the last take.
  decoder.Finish(piece);
  if (!piece.empty()) write(piece);
}

}  // namespace repkit::http
