// RepkitClient: construction, publishing, the upload and the removals.
#include "client/repkit_client.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client/remove_request_payload.h"
#include "client/repkit_json_context.h"
#include "platform/async/ready_future.h"
#include "platform/errors/error.h"
#include "platform/http/json_content.h"
#include "platform/http/multipart_form_data_content.h"
#include "platform/io/path.h"
#include "platform/io/read_only_file.h"

#ifndef REPKIT_BASE_ADDRESS
#error "REPKIT_BASE_ADDRESS must be defined by the build"
#endif

namespace repkit {
namespace {

// The header that carries the token on each request.
constexpr std::string_view kApiKeyHeader = "X-Api-Key";
// The file part is read and reported in chunks of this size. A 20000-byte file gives three
// reports: 0.4096, 0.8192 and 1.0.
constexpr std::int32_t kUploadBufferSize = 8192;

// Hands the text of a response that passed the success test to `text`.
void WriteResponseText(const http::HttpResponseMessage& response,
                       const http::TextSink& text) {
  // The status check comes first, so a failing response throws before any text reaches the sink.
  response.EnsureSuccessStatusCode();
  response.ReadAsStringInPieces(text);
}

// Runs an operation of the piecewise form and yields its text whole.
template <typename Operation>
std::future<std::string> WholeText(Operation&& operation) {
  // `operation` is captured by reference. The .get() waits until the piecewise operation has fed
  // every piece into `whole`, and only then is the joined text returned.
  return async::RunReady([&] {
    std::string whole;
    operation([&whole](std::string_view piece) { whole += piece; }).get();
    return whole;
  });
}

// Adapts the opened file to ByteSource and borrows it. ReadView is forwarded so that the file's
// own ReadView is used instead of the default copy into scratch.
class FileSource : public ByteSource {
 public:
  explicit FileSource(io::ReadOnlyFile& file) : file_(file) {}
  std::int64_t Length() const override { return file_.Length(); }
  std::size_t Read(char* buffer, std::size_t size) override {
    return file_.Read(buffer, size);
  }
  std::string_view ReadView(std::size_t size,
                            std::vector<char>& scratch) override {
    return file_.ReadView(size, scratch);
  }
  std::int64_t Position() const override { return file_.Position(); }
  void Seek(std::int64_t position) override { file_.Seek(position); }

 private:
  io::ReadOnlyFile& file_;
};

}  // namespace

// Fixed at build time; the #error above stops any build that does not define it.
std::string_view BaseAddress() { return REPKIT_BASE_ADDRESS; }

// Delegates with a null connector.
RepkitClient::RepkitClient(std::string_view token)
    : RepkitClient(token, nullptr) {}

// The token is added to the default headers and marked sensitive before the base address is set.
// The relative paths posted below ("/publish", "/upload", "/remove/...") are used against that
// address.
RepkitClient::RepkitClient(std::string_view token,
                           std::unique_ptr<http::Connector> connector)
    : http_(std::move(connector)) {
  http_.DefaultRequestHeaders().Add(kApiKeyHeader, token);
  http_.SetSensitiveHeader(kApiKeyHeader);
  http_.SetBaseAddress(BaseAddress());
}

// Each whole-text operation wraps its piecewise twin through WholeText, which joins the pieces.
std::future<std::string> RepkitClient::PublishPackageAsync() {
  return WholeText(
      [&](const http::TextSink& text) { return PublishPackageToAsync(text); });
}

std::future<std::string> RepkitClient::UploadPackageAsync(
    std::string_view path, ProgressCallback progress) {
  return WholeText([&](const http::TextSink& text) {
    // The callback is moved on into the piecewise upload, which hands it to the file part.
    return UploadPackageToAsync(path, std::move(progress), text);
  });
}

std::future<std::string> RepkitClient::RemoveIncomingPackagesAsync(
    const std::vector<std::string>& names) {
  return WholeText([&](const http::TextSink& text) {
    return RemoveIncomingPackagesToAsync(names, text);
  });
}

std::future<std::string> RepkitClient::RemovePooledPackagesAsync(
    const std::vector<std::string>& names) {
  return WholeText([&](const http::TextSink& text) {
    return RemovePooledPackagesToAsync(names, text);
  });
}

std::future<void> RepkitClient::PublishPackageToAsync(
    const http::TextSink& text) {
  return async::RunReady([&] {
    // Publishing posts no body: the content pointer is nullptr.
    WriteResponseText(http_.PostAsync("/publish", nullptr).get(), text);
  });
}

std::future<void> RepkitClient::UploadPackageToAsync(
    std::string_view path, ProgressCallback progress,
    const http::TextSink& text) {
  return async::RunReady([&] {
    // An empty path is refused before any file is opened, and the error names "path".
    if (path.empty()) {
      throw errors::ArgumentError("The value cannot be an empty string.",
                                  "path");
    }
    // Declared in the order of release, last first: the form goes before the
    // file part it owns, and the file is closed last.
    io::ReadOnlyFile file = io::ReadOnlyFile::Open(path);
    FileSource source(file);
    // The file part streams the file in kUploadBufferSize chunks and reports progress. It carries
    // its own octet-stream Content-Type.
    auto part = std::make_unique<ProgressableStreamContent>(
        source, kUploadBufferSize, std::move(progress));
    part->Headers().Add("Content-Type", "application/octet-stream");
    // Each upload gets a fresh boundary. The form takes ownership of the part under the name
    // "file", with io::BaseName(path) as its file name.
    http::MultipartFormDataContent form("form-data", http::MakeBoundary());
    form.Add(std::move(part), "file", io::BaseName(path));
    WriteResponseText(http_.PostAsync("/upload", &form).get(), text);
  });
}

std::future<void> RepkitClient::RemoveIncomingPackagesToAsync(
    const std::vector<std::string>& names, const http::TextSink& text) {
  // The two removals build the same request and differ only in the endpoint path.
  return SendRemoveRequestAsync("/remove/incoming", names, text);
}

std::future<void> RepkitClient::RemovePooledPackagesToAsync(
    const std::vector<std::string>& names, const http::TextSink& text) {
  return SendRemoveRequestAsync("/remove/pooled", names, text);
}

std::future<void> RepkitClient::SendRemoveRequestAsync(
    std::string_view path, const std::vector<std::string>& names,
    const http::TextSink& text) {
  return async::RunReady([&] {
    // Every name is copied into an engaged optional, so the array written here never holds a null
    // element.
    auto files = std::make_shared<std::vector<std::optional<std::string>>>(
        names.begin(), names.end());
    const RemoveRequestPayload payload(std::move(files));
    // The body captures `payload` by reference. The .get() below finishes the post inside this
    // lambda, while `payload` still exists. The text written is an object with one member "Files"
    // that holds the names in order.
    http::JsonContent body([&payload](http::Stream& stream) {
      WriteRemoveRequestBody(
          payload, [&stream](std::string_view chunk) { stream.Write(chunk); });
    });
    WriteResponseText(http_.PostAsync(path, &body).get(), text);
  });
}

}  // namespace repkit
