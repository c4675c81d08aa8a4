// RepkitJsonContext: class-wide state, resolver, builders and fast writers.
#include "client/repkit_json_context.h"

#include <string>
#include <utility>

namespace repkit {

// Class-wide state. generated_defaults is declared before instance, so it is constructed first.
// The instance then copies those defaults and keeps a pointer to them.
struct RepkitJsonContext::ClassState {
  ClassState()
      : instance(generated_defaults),
        files_name(json::JsonEncodedText::Encode("Files")) {}

  json::JsonSerializerOptions generated_defaults;
  RepkitJsonContext instance;
  json::JsonEncodedText files_name;
};

// One ClassState per process, built on first use; both Default() and FilesPropertyName() reach it
// through here.
const RepkitJsonContext::ClassState& RepkitJsonContext::State() {
  // Function-local static: made once, other threads wait for it.
  static const ClassState state;
  return state;
}

const RepkitJsonContext& RepkitJsonContext::Default() {
  return State().instance;
}

const json::JsonEncodedText& RepkitJsonContext::FilesPropertyName() {
  return State().files_name;
}

// The settings are copied from the defaults. This context is then made their resolver and the
// settings are frozen, so they cannot change afterwards.
RepkitJsonContext::RepkitJsonContext(
    const json::JsonSerializerOptions& generated_defaults)
    : generated_defaults_(&generated_defaults), options_(generated_defaults) {
  options_.SetTypeInfoResolver(this);
  options_.Freeze();
}

const json::TypedJsonTypeInfo<::repkit::RemoveRequestPayload>&
RepkitJsonContext::RemoveRequestPayload() const {
  // No lock: racing first uses both get the settings' one cached object.
  const auto* kept = payload_type_info_.load(std::memory_order_acquire);
  if (kept == nullptr) {
    kept = &options_.GetTypeInfo<::repkit::RemoveRequestPayload>();
    payload_type_info_.store(kept, std::memory_order_release);
  }
  return *kept;
}

std::unique_ptr<json::JsonTypeInfo> RepkitJsonContext::GetTypeInfo(
    std::type_index type, const json::JsonSerializerOptions& options) const {
  // Matched by exact std::type_index, so a derived or differently qualified type is not answered.
  if (type == typeid(::repkit::RemoveRequestPayload)) {
    return Create_RemoveRequestPayload(options);
  }
  if (type == typeid(StringArray)) return Create_StringArray(options);
  if (type == typeid(std::string)) return Create_String(options);
  return nullptr;
}

namespace {

// Type information of T built for `options` by `context`.
template <typename T>
std::unique_ptr<json::JsonTypeInfo> Build(
    const json::JsonTypeInfoResolver* context, json::JsonTypeInfoKind kind,
    const json::JsonSerializerOptions& options,
    typename json::TypedJsonTypeInfo<T>::SerializeHandler handler) {
  // Builds the typed information with the given kind and writer. It records `context` as the
  // resolver it came from.
  auto info = std::make_unique<json::TypedJsonTypeInfo<T>>(kind, options,
                                                           std::move(handler));
  info->SetOriginatingResolver(context);
  return info;
}

// A null string pointer is written as JSON null.
void WriteString(json::JsonWriter& writer, const std::string* value) {
  if (value == nullptr) {
    writer.WriteNullValue();
  } else {
    writer.WriteStringValue(*value);
  }
}

}  // namespace

std::unique_ptr<json::JsonTypeInfo>
RepkitJsonContext::Create_RemoveRequestPayload(
    const json::JsonSerializerOptions& options) const {
  // The payload is an object kind, written by the fast payload writer.
  return Build<::repkit::RemoveRequestPayload>(
      this, json::JsonTypeInfoKind::kObject, options,
      &RemoveRequestPayloadSerializeHandler);
}

std::unique_ptr<json::JsonTypeInfo> RepkitJsonContext::Create_StringArray(
    const json::JsonSerializerOptions& options) const {
  // The names array is a collection kind, written by the fast array writer.
  return Build<StringArray>(this, json::JsonTypeInfoKind::kCollection, options,
                            &StringArraySerializeHandler);
}

std::unique_ptr<json::JsonTypeInfo> RepkitJsonContext::Create_String(
    const json::JsonSerializerOptions& options) const {
  // std::string is a value kind, written by WriteString above.
  return Build<std::string>(this, json::JsonTypeInfoKind::kValue, options,
                            &WriteString);
}

void RepkitJsonContext::RemoveRequestPayloadSerializeHandler(
    json::JsonWriter& writer, const ::repkit::RemoveRequestPayload* value) {
  // A null payload is written as "null". Otherwise the writer emits an object with the single
  // pre-encoded member "Files". An absent array inside it becomes {"Files":null}.
  if (value == nullptr) {
    writer.WriteNullValue();
    return;
  }
  writer.WriteStartObject();
  writer.WritePropertyName(FilesPropertyName());
  StringArraySerializeHandler(writer, value->Files().get());
  writer.WriteEndObject();
}

void RepkitJsonContext::StringArraySerializeHandler(json::JsonWriter& writer,
                                                    const StringArray* value) {
  if (value == nullptr) {
    writer.WriteNullValue();
    return;
  }
  writer.WriteStartArray();
  // Elements are written in order, and an empty optional becomes null. For example, {"a", nullopt}
  // gives ["a",null].
  for (const std::optional<std::string>& element : *value) {
    if (element) {
      writer.WriteStringValue(*element);
    } else {
      writer.WriteNullValue();
    }
  }
  writer.WriteEndArray();
}

void WriteRemoveRequestBody(const RemoveRequestPayload* payload,
                            const json::JsonSink& write_chunk) {
  // Goes through the default context's cached payload information.
  json::SerializeToSink(payload,
                        RepkitJsonContext::Default().RemoveRequestPayload(),
                        write_chunk);
}

void WriteRemoveRequestBody(const RemoveRequestPayload& payload,
                            const json::JsonSink& write_chunk) {
  // The reference overload passes a non-null pointer, so it never writes a bare "null".
  WriteRemoveRequestBody(&payload, write_chunk);
}

}  // namespace repkit
