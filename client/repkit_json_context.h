// RepkitJsonContext: the fixed writing settings and type information from
// which the removal payload is written as JSON, and the body writer that
// removal requests use.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <typeindex>

#include "client/remove_request_payload.h"
#include "platform/json/json_serializer_options.h"
#include "platform/json/json_writer.h"

namespace repkit {

// Answers for exactly three types: RemoveRequestPayload, its names array
// (RemoveRequestPayload::StringArray) and std::string. Only the shared
// default instance exists; its settings are every default, frozen.
class RepkitJsonContext final : public json::JsonTypeInfoResolver {
 public:
  using StringArray = ::repkit::RemoveRequestPayload::StringArray;

  // The one instance; its first use creates it (and the pre-encoded member
  // name) exactly once, also when threads race to it.
  static const RepkitJsonContext& Default();

  RepkitJsonContext(const RepkitJsonContext&) = delete;
  RepkitJsonContext& operator=(const RepkitJsonContext&) = delete;

  const json::JsonSerializerOptions& Options() const { return options_; }
  // The settings record every default that the instance's are copied from.
  const json::JsonSerializerOptions& GeneratedSerializerOptions() const {
    return *generated_defaults_;
  }

  // The payload's type information under this context's settings, the same
  // object at every use.
  const json::TypedJsonTypeInfo<::repkit::RemoveRequestPayload>&
  RemoveRequestPayload() const;

  // The resolver: a new type information for the three types, nullptr for
  // any other (matched exactly).
  std::unique_ptr<json::JsonTypeInfo> GetTypeInfo(
      std::type_index type,
      const json::JsonSerializerOptions& options) const override;

  std::unique_ptr<json::JsonTypeInfo> Create_RemoveRequestPayload(
      const json::JsonSerializerOptions& options) const;
  std::unique_ptr<json::JsonTypeInfo> Create_StringArray(
      const json::JsonSerializerOptions& options) const;
  std::unique_ptr<json::JsonTypeInfo> Create_String(
      const json::JsonSerializerOptions& options) const;

  // "Files", escaped once.
  static const json::JsonEncodedText& FilesPropertyName();

  // The fast writers: write the value at the writer's position ("null" when
  // absent); they neither flush nor finish the writer.
  static void RemoveRequestPayloadSerializeHandler(
      json::JsonWriter& writer, const ::repkit::RemoveRequestPayload* value);
  static void StringArraySerializeHandler(json::JsonWriter& writer,
                                          const StringArray* value);

 private:
  struct ClassState;
  RepkitJsonContext(const json::JsonSerializerOptions& generated_defaults);
  static const ClassState& State();

  const json::JsonSerializerOptions* generated_defaults_;
  json::JsonSerializerOptions options_;
  mutable std::atomic<
      const json::TypedJsonTypeInfo<::repkit::RemoveRequestPayload>*>
      payload_type_info_{nullptr};
};

// Writes the JSON text of `payload` ("null" for nullptr) through the shared
// default context, calling `write_chunk` once per flush of the writer: one
// call for the whole text, or, when more than nine tenths of the 16,384-byte
// working buffer is pending before the final closing brace, two calls (the
// text but the brace, then the brace). The HTTP layer turns each call into
// one chunk of the request body.
void WriteRemoveRequestBody(const RemoveRequestPayload* payload,
                            const json::JsonSink& write_chunk);
void WriteRemoveRequestBody(const RemoveRequestPayload& payload,
                            const json::JsonSink& write_chunk);

}  // namespace repkit
