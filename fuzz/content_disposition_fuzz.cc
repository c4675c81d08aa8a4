// The Content-Disposition file-name rules of the upload form: the input is a
// path (the part after the first byte), whose base name becomes the form's
// file name as in an upload. A name the form takes must give a header fit
// to send (ASCII, no line break or NUL), a filename* that decodes back to
// the name, and a body of exactly the length announced.
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/errors/error.h"
#include "platform/http/multipart_form_data_content.h"
#include "platform/http/request_writer.h"
#include "platform/io/path.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace {

using repkit::fuzz::Check;

using repkit::http::HttpContent;
using repkit::http::Stream;

class FixedContent : public HttpContent {
 public:
  explicit FixedContent(std::string bytes) : bytes_(std::move(bytes)) {}
  std::future<void> SerializeToStreamAsync(
      Stream& stream, repkit::http::TransportContext*) override {
    stream.Write(bytes_);
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  bool TryComputeLength(std::int64_t& length) override {
    length = static_cast<std::int64_t>(bytes_.size());
    return true;
  }

 private:
  std::string bytes_;
};

class StringStream : public Stream {
 public:
  void Write(std::string_view data) override { written += data; }
  std::string written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit;
  if (size < 1) return 0;
  const std::string_view path(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  const std::string file_name = io::BaseName(path);
  http::MultipartFormDataContent form("form-data", "boundary-0123");
  auto part = std::make_unique<FixedContent>(std::string(data[0] % 8, 'x'));
  HttpContent* added = part.get();
  try {
    form.Add(std::move(part), "file", file_name);
  } catch (const errors::ArgumentError&) {
    Check(text::IsBlank(file_name));
    return 0;
  } catch (const errors::FormatError&) {
    return 0;  // quotation marks inside, line breaks
  }
  const std::string* disposition = added->Headers().Find("Content-Disposition");
  Check(disposition != nullptr);
  for (char c : *disposition) {
    auto u = static_cast<unsigned char>(c);
    Check(u < 0x80 && c != '\r' && c != '\n' && c != '\0');
  }
  // The header block goes out as it is.
  (void)http::SerializeRequestHead("POST", "/upload",
                                   {{"Content-Disposition", *disposition}});
  constexpr std::string_view kExtended = "; filename*=utf-8''";
  const std::size_t extended = disposition->rfind(kExtended);
  Check(extended != std::string::npos);
  Check(text::PercentDecode(disposition->substr(extended + kExtended.size())) ==
        text::SanitizeUtf8(file_name));
  std::int64_t length = 0;
  Check(form.TryComputeLength(length));
  StringStream stream;
  form.SerializeToStreamAsync(stream, nullptr).get();
  Check(static_cast<std::int64_t>(stream.written.size()) == length);
  return 0;
}
