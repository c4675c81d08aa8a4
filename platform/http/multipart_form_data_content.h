// Multipart bodies: MultipartFormDataContent, whose parts are written between
// boundary lines with their own header lines, and MakeBoundary(), a fresh
// random boundary.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_content.h"

namespace repkit::http {

class MultipartFormDataContent : public HttpContent {
 public:
  // `subtype` is the media subtype ("form-data"); `boundary` must be 1 to
  // 70 characters of the boundary alphabet, not ending in a blank.
  MultipartFormDataContent(std::string_view subtype, std::string boundary);

  // Appends a part as is.
  void Add(std::unique_ptr<HttpContent> part);
  // Appends a part with the Content-Disposition "form-data; name=...".
  void Add(std::unique_ptr<HttpContent> part, std::string_view name);
  // Appends a part with the Content-Disposition "form-data; name=...;
  // filename=...; filename*=utf-8''...". Blank names raise
  // errors::ArgumentError; quotation marks inside and line breaks raise
  // errors::FormatError.
  void Add(std::unique_ptr<HttpContent> part, std::string_view name,
           std::string_view file_name);

  std::future<void> SerializeToStreamAsync(Stream& stream,
                                           TransportContext* context) override;
  // The framing plus every part's own length, without reading any part;
  // false when a part cannot tell its length.
  bool TryComputeLength(std::int64_t& length) override;

 private:
  // The delimiter line before part `index` with the part's header lines.
  std::string PartHead(std::size_t index, const HttpContent& part) const;
  std::string CloseDelimiter() const;

  std::string boundary_;
  std::vector<std::unique_ptr<HttpContent>> parts_;
};

// A version-4 UUID from the system's secure random source: 36 lower-case
// characters, 8-4-4-4-12.
std::string MakeBoundary();

// The Content-Disposition parameter forms, exposed for tests: a value as a
// "name"/"filename" parameter (quoted, encoded word for non-ASCII), and the
// RFC 5987 form of a "filename*" parameter.
std::string EncodeDispositionValue(std::string_view value);
std::string EncodeExtendedValue(std::string_view value);

}  // namespace repkit::http
