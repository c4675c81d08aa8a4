// The incremental response parser.
#include "platform/http/response_parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/http/header_syntax.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace repkit::http {
namespace {

constexpr std::string_view kInvalid =
    "The server returned an invalid or unrecognized response.";

// Field values may hold visible characters, obs-text, blanks and tabs.
bool IsValidFieldValue(std::string_view value) {
  // Refuses C0 controls other than tab, and DEL; bytes 0x80 and above pass as obs-text. For
  // example, "a\tb" passes and "a\x01b" fails.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// Calls `each` with every element of a comma-separated header list.
template <typename Each>
void ForEachListElement(std::string_view list, Each&& each) {
  // For " gzip , ,chunked", `each` gets "gzip" and then "chunked"; empty elements between commas
  // are skipped. With no comma left, substr(0, npos) takes the rest.
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view element = TrimSpacesAndTabs(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

[[noreturn]] void ThrowBodyTooLarge(std::int64_t limit) {
  throw HttpRequestError(
      "Cannot write more bytes to the buffer than the configured maximum "
      "buffer size: " +
      std::to_string(limit) + ".");
}

}  // namespace

// Marks the parser failed before throwing, so that any later Feed raises the same error at once
// and no call continues from a half-parsed state.
void ResponseParser::Fail() {
  state_ = State::kFailed;
  throw HttpRequestError(std::string(kInvalid));
}

bool ResponseParser::TakeLine(std::string_view& data, std::size_t& used) {
  std::size_t newline = data.find('\n');
  std::size_t take =
      newline == std::string_view::npos ? data.size() : newline + 1;
  // Partial lines count too, so a peer cannot grow `line_` without bound across feeds. The count
  // is reset only at the end of the final head, after each chunk's data and before the trailers.
  head_bytes_ += take;
  if (head_bytes_ > kMaxHeadBytes) {
    state_ = State::kFailed;
    throw HttpRequestError(
        "The HTTP response headers length exceeded the set limit of " +
        std::to_string(kMaxHeadBytes) + " bytes.");
  }
  line_.append(data.substr(0, take));
  data.remove_prefix(take);
  used += take;
  // No LF yet: the partial line stays in `line_` and `data` is now empty, which ends the Feed
  // loop.
  if (newline == std::string_view::npos) return false;
  line_.pop_back();  // LF
  // A line may end in LF or CRLF; a CR anywhere else in the line is refused.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.find('\r') != std::string::npos) Fail();
  return true;
}

std::size_t ResponseParser::Feed(std::string_view data) {
  if (state_ == State::kFailed) Fail();
  std::size_t used = 0;
  // Stops at kDone, so bytes of a following response stay unconsumed and are not counted in
  // `used`.
  while (!data.empty() && state_ != State::kDone) {
    switch (state_) {
      case State::kStatusLine:
        if (TakeLine(data, used)) OnStatusLine();
        break;
      case State::kHeaderLines:
        if (TakeLine(data, used)) OnHeaderLine();
        break;
      case State::kChunkSize:
        if (TakeLine(data, used)) OnChunkSizeLine();
        break;
      case State::kChunkDataEnd:
        if (TakeLine(data, used)) {
          // The line after a chunk's data must be empty, which is the CRLF that closes the chunk.
          if (!line_.empty()) Fail();
          line_.clear();
          state_ = State::kChunkSize;
        }
        break;
      case State::kTrailers:
        if (TakeLine(data, used)) OnTrailerLine();
        break;
      case State::kBodyLength:
      case State::kChunkData: {
        // For example, with remaining_ 10 and 25 bytes of data, 10 go to the body and the other 15
        // stay for the next state, or for the caller once the body is done.
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining_, data.size()));
        AppendBody(data.substr(0, take));
        data.remove_prefix(take);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) {
          if (state_ == State::kBodyLength) {
            state_ = State::kDone;
          } else {
            // The chunk's closing CRLF and the next size line get a fresh head limit.
            head_bytes_ = 0;
            state_ = State::kChunkDataEnd;
          }
        }
        break;
      }
      case State::kBodyToClose:
        // Everything is body until FinishInput marks the end.
        AppendBody(data);
        used += data.size();
        data = {};
        break;
      case State::kDone:
      case State::kFailed:
        break;
    }
  }
  return used;
}

void ResponseParser::FinishInput() {
  // Any other state, including a partial line or a part-read body, is a premature end.
  if (state_ == State::kBodyToClose) {
    state_ = State::kDone;
    return;
  }
  if (state_ == State::kDone) return;
  state_ = State::kFailed;
  throw HttpRequestError("The response ended prematurely.");
}

void ResponseParser::OnStatusLine() {
  std::string_view line = line_;
  // HTTP/1.x NNN[ reason]
  if (line.size() < 12 || !line.starts_with("HTTP/1.") ||
      !text::IsAsciiDigit(line[7]) || line[8] != ' ' ||
      !text::IsAsciiDigit(line[9]) || !text::IsAsciiDigit(line[10]) ||
      !text::IsAsciiDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
    Fail();
  }
  minor_version_ = line[7] - '0';
  int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status < 100) Fail();
  // A fresh message, so an interim response's status and fields do not carry into the final one.
  message_ = HttpResponseMessage();
  message_.status_code_ = status;
  if (line.size() > 12) {
    std::string_view reason = line.substr(13);
    if (!IsValidFieldValue(reason)) Fail();
    // Latin-1 maps each obs-text byte to one character.
    message_.reason_ = text::Decode(reason, text::Encoding::kLatin1);
  }
  line_.clear();
  state_ = State::kHeaderLines;
}

void ResponseParser::OnHeaderLine() {
  std::string line = std::move(line_);
  // The moved-from string is cleared so that TakeLine appends to an empty line.
  line_.clear();
  if (line.empty()) {
    OnHeadEnd();
    return;
  }
  if (line[0] == ' ' || line[0] == '\t') {
    // obs-fold: the continuation joins the previous field with one space.
    std::string_view more = TrimSpacesAndTabs(line);
    // A continuation with no field before it, such as the first line after the status, is refused.
    // "X: a" followed by " b" gives "a b".
    if (!pending_name_ || !IsValidFieldValue(more)) Fail();
    if (!more.empty()) {
      if (!pending_value_.empty()) pending_value_ += ' ';
      pending_value_.append(more);
    }
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) Fail();
  std::string_view name = std::string_view(line).substr(0, colon);
  // Blanks before the colon ("Name : v") are not token characters, so such a line fails.
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) Fail();
  std::string_view value =
      TrimSpacesAndTabs(std::string_view(line).substr(colon + 1));
  if (!IsValidFieldValue(value)) Fail();
  // The held field is committed only now that a new field line shows it has no more continuations.
  AddPendingField();
  pending_name_ = std::string(name);
  pending_value_ = std::string(value);
}

void ResponseParser::AddPendingField() {
  if (!pending_name_) return;
  message_.headers_.Add(*pending_name_, pending_value_);
  pending_name_.reset();
  pending_value_.clear();
}

void ResponseParser::OnHeadEnd() {
  AddPendingField();
  const int status = message_.status_code_;
  if (status < 200) {
    // Interim response: the real one follows. The head limit spans them
    // all, so that a peer cannot keep us reading interim heads forever.
    state_ = State::kStatusLine;
    return;
  }
  head_bytes_ = 0;
  head_received_ = true;
  // HTTP/1.0 defaults to close. A "close" option in any Connection field also closes, so
  // "keep-alive, close" closes.
  bool close = minor_version_ == 0;
  for (const auto& [name, value] : message_.headers_.Lines()) {
    if (!text::EqualsIgnoreAsciiCase(name, "Connection")) continue;
    ForEachListElement(value, [&](std::string_view option) {
      if (text::EqualsIgnoreAsciiCase(option, "close")) close = true;
    });
  }
  keep_alive_ = !close;
  // These responses have no body whatever the framing fields say; keep_alive_ is already set.
  if (options_.head_request || status == 204 || status == 304) {
    state_ = State::kDone;
    return;
  }
  bool has_transfer_encoding = false;
  bool chunked = false;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : message_.headers_.Lines()) {
    if (text::EqualsIgnoreAsciiCase(name, "Transfer-Encoding")) {
      ForEachListElement(value, [&](std::string_view coding) {
        has_transfer_encoding = true;
        // Only the last coding across all fields decides: "gzip, chunked" is chunked, while
        // "chunked, gzip" runs to the close.
        chunked = text::EqualsIgnoreAsciiCase(coding, "chunked");
      });
    } else if (text::EqualsIgnoreAsciiCase(name, "Content-Length")) {
      ForEachListElement(value, [&](std::string_view digits) {
        // At most 18 digits keeps stoull below 2^64. Repeats must agree: "5, 5" gives 5, while "5,
        // 6" fails.
        if (digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), text::IsAsciiDigit)) {
          Fail();
        }
        std::uint64_t parsed = std::stoull(std::string(digits));
        if (length && *length != parsed) Fail();
        length = parsed;
      });
    }
  }
  // Transfer-Encoding takes precedence over Content-Length, which has still been checked for form.
  if (has_transfer_encoding) {
    if (chunked) {
      state_ = State::kChunkSize;
    } else {
      // Only chunked frames a coded body; anything else runs to the close.
      keep_alive_ = false;
      state_ = State::kBodyToClose;
    }
    return;
  }
  if (length) {
    // A length above the limit is refused before any body byte is read.
    if (*length > static_cast<std::uint64_t>(options_.max_body_bytes)) {
      state_ = State::kFailed;
      ThrowBodyTooLarge(options_.max_body_bytes);
    }
    remaining_ = *length;
    state_ = remaining_ == 0 ? State::kDone : State::kBodyLength;
    return;
  }
  keep_alive_ = false;
  state_ = State::kBodyToClose;
}

void ResponseParser::OnChunkSizeLine() {
  std::string_view line = line_;
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    int digit = text::HexDigitValue(line[i]);
    if (digit < 0) break;
    // The check comes before the multiply: at most 2^59 * 16 + 15 stays below 2^64. For "1a;x=y"
    // the size is 26 and the rest is ";x=y".
    if (size > (std::uint64_t{1} << 59)) Fail();
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  // Without a leading hex digit (an empty line, ";x") there is no size.
  if (i == 0) Fail();
  std::string_view rest = TrimSpacesAndTabs(line.substr(i));
  // chunk-ext: ";" name [ "=" value ], not interpreted
  if (!rest.empty() && (rest[0] != ';' || !IsValidFieldValue(rest))) Fail();
  line_.clear();
  // The last chunk: the trailer section gets its own head limit.
  if (size == 0) {
    head_bytes_ = 0;
    state_ = State::kTrailers;
    return;
  }
  // The chunk is refused when it would take the body past the limit, before any of its data is
  // read.
  if (size > static_cast<std::uint64_t>(options_.max_body_bytes) -
                 message_.body_.Size()) {
    state_ = State::kFailed;
    ThrowBodyTooLarge(options_.max_body_bytes);
  }
  remaining_ = size;
  state_ = State::kChunkData;
}

void ResponseParser::OnTrailerLine() {
  std::string_view line = line_;
  if (line.empty()) {
    line_.clear();
    state_ = State::kDone;
    return;
  }
  // Trailer fields are checked for form and otherwise dropped.
  bool folded = line[0] == ' ' || line[0] == '\t';
  std::size_t colon = line.find(':');
  if (!folded &&
      (colon == std::string_view::npos || colon == 0 ||
       !std::all_of(line.begin(), line.begin() + colon, IsTokenChar))) {
    Fail();
  }
  if (!IsValidFieldValue(line)) Fail();
  line_.clear();
}

void ResponseParser::AppendBody(std::string_view bytes) {
  // The bytes already stored count, so the body never exceeds max_body_bytes in total.
  if (bytes.size() > static_cast<std::uint64_t>(options_.max_body_bytes) -
                         message_.body_.Size()) {
    state_ = State::kFailed;
    ThrowBodyTooLarge(options_.max_body_bytes);
  }
  BodyBuffer& body = message_.body_;
  // A body of announced length grows to its full size in one step once a
  // good part of it has come (a length alone claims no memory), so that it
  // is not copied again and again while it grows; one of unknown length
  // grows as the buffer sees fit, which holds a large body once.
  if (state_ == State::kBodyLength && body.Size() >= kReserveAfterBytes &&
      bytes.size() > body.Capacity() - body.Size()) {
    // Feed lowers remaining_ only after this call, so this reserves the whole length. For example,
    // with 1 MiB stored and 9 MiB remaining, it reserves 10 MiB.
    body.Reserve(body.Size() + static_cast<std::size_t>(remaining_));
  }
  body.Append(bytes);
}

}  // namespace repkit::http
