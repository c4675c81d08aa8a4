// Tests of the serializer options: their defaults, freezing, the cache of
// type information, and serializing to a sink.
#include "platform/json/json_serializer_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace repkit::json {
namespace {

// Resolves only std::string, to a value-kind type info that writes the string as a JSON string;
// every other type gets nullptr, which the options turn into NotSupportedError. The count of
// builds lets a test see whether the options cached the result.
class CountingResolver : public JsonTypeInfoResolver {
 public:
  std::unique_ptr<JsonTypeInfo> GetTypeInfo(
      std::type_index type,
      const JsonSerializerOptions& options) const override {
    if (type != typeid(std::string)) return nullptr;
    ++builds;
    return std::make_unique<TypedJsonTypeInfo<std::string>>(
        JsonTypeInfoKind::kValue, options,
        [](JsonWriter& writer, const std::string* value) {
          writer.WriteStringValue(*value);
        });
  }
  // Mutable because GetTypeInfo is const and still has to count each build.
  mutable int builds = 0;
};

TEST(JsonSerializerOptionsTest, DefaultsAndFreezing) {
  JsonSerializerOptions options;
  EXPECT_EQ(options.DefaultBufferSize(), 16384u);
  EXPECT_EQ(options.MaxDepth(), 64u);
  EXPECT_FALSE(options.WriteIndented());
  EXPECT_EQ(options.FlushThreshold(), 14745u);
  options.SetMaxDepth(8);
  // Once frozen, every setter throws InvalidOperationError, while the values set before freezing
  // stay in force.
  options.Freeze();
  EXPECT_THROW(options.SetMaxDepth(9), errors::InvalidOperationError);
  EXPECT_THROW(options.SetWriteIndented(true), errors::InvalidOperationError);
  EXPECT_THROW(options.SetDefaultBufferSize(1), errors::InvalidOperationError);
  EXPECT_THROW(options.SetTypeInfoResolver(nullptr),
               errors::InvalidOperationError);
  // A copy keeps the settings, here the max depth of 8, but not the frozen state, so copying a
  // read-only options object gives one that can be changed again.
  const JsonSerializerOptions copy(options);
  EXPECT_EQ(copy.MaxDepth(), 8u);
  EXPECT_FALSE(copy.IsReadOnly());
}

TEST(JsonSerializerOptionsTest, CachesTheFirstTypeInfoAndRefusesUnknownTypes) {
  CountingResolver resolver;
  JsonSerializerOptions options;
  options.SetTypeInfoResolver(&resolver);
  const auto& first = options.GetTypeInfo<std::string>();
  const auto& second = options.GetTypeInfo<std::string>();
  // The same address from both calls, with one build, shows that the second lookup was served from
  // the cache and not from the resolver.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(resolver.builds, 1);
  // The type info refers back to the options that built it, because the resolver passed `options`
  // on to its constructor.
  EXPECT_EQ(&first.Options(), &options);
  EXPECT_THROW(options.GetTypeInfo(typeid(int)), errors::NotSupportedError);

  std::vector<std::string> chunks;
  const std::string value = "x+y";
  SerializeToSink(&value, first,
                  [&](std::string_view bytes) { chunks.emplace_back(bytes); });
  EXPECT_EQ(chunks, std::vector<std::string>{R"("x\u002By")"});
}

TEST(SerializeToSinkTest, RefusesIndentation) {
  JsonSerializerOptions options;
  options.SetWriteIndented(true);
  // The refusal comes before anything is serialized, so the empty write callback and the empty
  // sink are never reached.
  EXPECT_THROW(
      SerializeToSink([](JsonWriter&) {}, options, [](std::string_view) {}),
      errors::NotSupportedError);
}

}  // namespace
}  // namespace repkit::json
