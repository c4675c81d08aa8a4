// RepkitClient: the program's only road to the repository service. One client
// is made per run from the API token; each operation sends one request and
// yields the service's response text.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/progressable_stream_content.h"
#include "platform/http/connection.h"
#include "platform/http/http_client.h"

namespace repkit {

class RepkitClient {
 public:
  // Fails with "New-line characters are not allowed in header values." when
  // the token holds a carriage return or a line feed, and with "Null
  // characters are not allowed in header values." when it holds a NUL.
  explicit RepkitClient(std::string_view token);
  // The same over a connector of the caller's (tests).
  RepkitClient(std::string_view token,
               std::unique_ptr<http::Connector> connector);

  // Uploads one package file to the staging area; `progress` may be empty.
  std::future<std::string> UploadPackageAsync(std::string_view path,
                                              ProgressCallback progress);
  // Publishes the staged packages.
  std::future<std::string> PublishPackageAsync();
  // Remove the named packages from the staged set / the published pool.
  std::future<std::string> RemoveIncomingPackagesAsync(
      const std::vector<std::string>& names);
  std::future<std::string> RemovePooledPackagesAsync(
      const std::vector<std::string>& names);

  // The same, writing the answer text to `text` in pieces as it is decoded
  // rather than yielding it whole, so that a large answer is not held again.
  std::future<void> UploadPackageToAsync(std::string_view path,
                                         ProgressCallback progress,
                                         const http::TextSink& text);
  std::future<void> PublishPackageToAsync(const http::TextSink& text);
  std::future<void> RemoveIncomingPackagesToAsync(
      const std::vector<std::string>& names, const http::TextSink& text);
  std::future<void> RemovePooledPackagesToAsync(
      const std::vector<std::string>& names, const http::TextSink& text);

 private:
  std::future<void> SendRemoveRequestAsync(
      std::string_view path, const std::vector<std::string>& names,
      const http::TextSink& text);

  http::HttpClient http_;
};

// The built-in address of the service.
std::string_view BaseAddress();

}  // namespace repkit
