// Writing settings, their type-information cache and streaming a value.
#include "platform/json/json_serializer_options.h"

#include <string>

#include "platform/errors/error.h"

namespace repkit::json {

// Members are copied one by one so that frozen_, the mutex and cache_ start fresh in the copy: a
// copy of a frozen record can be changed again and builds its own type information.
JsonSerializerOptions::JsonSerializerOptions(const JsonSerializerOptions& other)
    : default_buffer_size_(other.default_buffer_size_),
      max_depth_(other.max_depth_),
      write_indented_(other.write_indented_),
      resolver_(other.resolver_) {}

void JsonSerializerOptions::ThrowIfFrozen() const {
  if (frozen_) {
    throw errors::InvalidOperationError(
        "This JsonSerializerOptions instance is read-only or has already been "
        "used in serialization or deserialization.");
  }
}

void JsonSerializerOptions::SetDefaultBufferSize(std::size_t size) {
  ThrowIfFrozen();
  // A zero size is refused rather than mapped to a default. FlushThreshold() takes nine tenths of
  // the size, so 16384 gives 14745, while a size of 1 gives 0, which the writer treats as no
  // automatic flushing.
  if (size == 0) {
    throw errors::ArgumentError("The value must be greater than zero.",
                                "value");
  }
  default_buffer_size_ = size;
}

void JsonSerializerOptions::SetMaxDepth(std::size_t depth) {
  ThrowIfFrozen();
  // Zero asks for the default, so SetMaxDepth(0) leaves the depth at 64.
  max_depth_ = depth == 0 ? kDefaultMaxDepth : depth;
}

void JsonSerializerOptions::SetWriteIndented(bool indented) {
  ThrowIfFrozen();
  write_indented_ = indented;
}

void JsonSerializerOptions::SetTypeInfoResolver(
    const JsonTypeInfoResolver* resolver) {
  ThrowIfFrozen();
  resolver_ = resolver;
}

const JsonTypeInfo& JsonSerializerOptions::GetTypeInfo(
    std::type_index type) const {
  // Built under the lock so that racing first uses build it only once.
  const std::lock_guard lock(cache_mutex_);
  auto found = cache_.find(type);
  if (found != cache_.end()) return *found->second;
  std::unique_ptr<JsonTypeInfo> built;
  if (resolver_ != nullptr) built = resolver_->GetTypeInfo(type, *this);
  // A resolver that answers with information for a different type is treated like one that has
  // none. This check is what makes the static_cast in the templated GetTypeInfo<T> match the
  // object returned.
  if (built == nullptr || built->Type() != type) {
    throw errors::NotSupportedError(
        std::string("JsonTypeInfo metadata for type '") + type.name() +
        "' was not provided by TypeInfoResolver.");
  }
  // The key was found absent under the same lock, so this insert always happens. Map nodes never
  // move, so the returned reference stays valid as other types are added.
  return *cache_.emplace(type, std::move(built)).first->second;
}

void SerializeToSink(const std::function<void(JsonWriter&)>& write_value,
                     const JsonSerializerOptions& options,
                     const JsonSink& sink) {
  if (options.WriteIndented()) {
    throw errors::NotSupportedError("Indented JSON is not supported.");
  }
  JsonWriter writer(sink, {.max_depth = options.MaxDepth(),
                           .flush_threshold = options.FlushThreshold()});
  write_value(writer);
  writer.Flush();
}

}  // namespace repkit::json
