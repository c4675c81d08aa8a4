// Writing settings, the type information a resolver supplies for them, and
// streaming a value into a sink.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "platform/json/json_writer.h"

namespace repkit::json {

class JsonSerializerOptions;
class JsonTypeInfoResolver;

enum class JsonTypeInfoKind { kValue, kObject, kCollection };

// Describes how one type is written under one settings record.
class JsonTypeInfo {
 public:
  JsonTypeInfo(std::type_index type, JsonTypeInfoKind kind,
               const JsonSerializerOptions& options)
      : type_(type), kind_(kind), options_(&options) {}
  virtual ~JsonTypeInfo() = default;
  JsonTypeInfo(const JsonTypeInfo&) = delete;
  JsonTypeInfo& operator=(const JsonTypeInfo&) = delete;

  std::type_index Type() const { return type_; }
  JsonTypeInfoKind Kind() const { return kind_; }
  const JsonSerializerOptions& Options() const { return *options_; }

  // The resolver that built this type information.
  const JsonTypeInfoResolver* OriginatingResolver() const {
    return originating_resolver_;
  }
  void SetOriginatingResolver(const JsonTypeInfoResolver* resolver) {
    originating_resolver_ = resolver;
  }

 private:
  std::type_index type_;
  JsonTypeInfoKind kind_;
  const JsonSerializerOptions* options_;
  const JsonTypeInfoResolver* originating_resolver_ = nullptr;
};

// Type information of T with its writer; a null value means an absent one.
template <typename T>
class TypedJsonTypeInfo : public JsonTypeInfo {
 public:
  using SerializeHandler = std::function<void(JsonWriter&, const T*)>;

  TypedJsonTypeInfo(JsonTypeInfoKind kind, const JsonSerializerOptions& options,
                    SerializeHandler handler)
      : JsonTypeInfo(typeid(T), kind, options), handler_(std::move(handler)) {}

  // Writes `value` at the writer's current position; neither flushes nor
  // finishes the writer.
  void Serialize(JsonWriter& writer, const T* value) const {
    handler_(writer, value);
  }

 private:
  SerializeHandler handler_;
};

// Supplies type information; answers nullptr for types it does not know.
class JsonTypeInfoResolver {
 public:
  virtual ~JsonTypeInfoResolver() = default;
  virtual std::unique_ptr<JsonTypeInfo> GetTypeInfo(
      std::type_index type, const JsonSerializerOptions& options) const = 0;
};

// The writing settings. Every setter throws errors::InvalidOperationError
// once the record is frozen. Members are always written under their declared
// names, null values are always written, and no converters or reference
// metadata exist: the only settings are the ones below.
class JsonSerializerOptions {
 public:
  static constexpr std::size_t kDefaultBufferSize = 16384;
  static constexpr std::size_t kDefaultMaxDepth = 64;

  JsonSerializerOptions() = default;
  // Copies the settings, not the frozen state nor the type-information cache.
  JsonSerializerOptions(const JsonSerializerOptions& other);
  JsonSerializerOptions& operator=(const JsonSerializerOptions&) = delete;

  std::size_t DefaultBufferSize() const { return default_buffer_size_; }
  void SetDefaultBufferSize(std::size_t size);
  std::size_t MaxDepth() const { return max_depth_; }
  void SetMaxDepth(std::size_t depth);
  bool WriteIndented() const { return write_indented_; }
  void SetWriteIndented(bool indented);
  const JsonTypeInfoResolver* TypeInfoResolver() const { return resolver_; }
  void SetTypeInfoResolver(const JsonTypeInfoResolver* resolver);

  void Freeze() { frozen_ = true; }
  bool IsReadOnly() const { return frozen_; }

  // The type information for `type`: the first one the resolver built for
  // these settings, kept for their lifetime, so each type is built at most
  // once and every caller gets the same object. Throws
  // errors::NotSupportedError when the resolver has none.
  const JsonTypeInfo& GetTypeInfo(std::type_index type) const;

  template <typename T>
  const TypedJsonTypeInfo<T>& GetTypeInfo() const {
    return static_cast<const TypedJsonTypeInfo<T>&>(GetTypeInfo(typeid(T)));
  }

  // Nine tenths of the working buffer: streaming hands the pending bytes on
  // at a member boundary once more than this many are pending.
  std::size_t FlushThreshold() const { return default_buffer_size_ * 9 / 10; }

 private:
  void ThrowIfFrozen() const;

  std::size_t default_buffer_size_ = kDefaultBufferSize;
  std::size_t max_depth_ = kDefaultMaxDepth;
  bool write_indented_ = false;
  const JsonTypeInfoResolver* resolver_ = nullptr;
  bool frozen_ = false;

  mutable std::mutex cache_mutex_;
  mutable std::map<std::type_index, std::unique_ptr<JsonTypeInfo>> cache_;
};

// Writes one value into `sink` as a body is streamed: `write_value` writes
// it with a JsonWriter under `options`; whenever more than
// options.FlushThreshold() bytes are pending at an object member boundary
// the writer hands them to the sink, and at the end the rest follows. For an
// object whose members end after the threshold this gives two calls:
// everything but the final closing brace, then the brace alone; otherwise
// the whole text in one call.
void SerializeToSink(const std::function<void(JsonWriter&)>& write_value,
                     const JsonSerializerOptions& options,
                     const JsonSink& sink);

template <typename T>
void SerializeToSink(const T* value, const TypedJsonTypeInfo<T>& type_info,
                     const JsonSink& sink) {
  SerializeToSink(
      [&](JsonWriter& writer) { type_info.Serialize(writer, value); },
      type_info.Options(), sink);
}

}  // namespace repkit::json
