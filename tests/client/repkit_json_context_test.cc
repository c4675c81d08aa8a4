// Tests of the removal body's JSON and of the client's JSON context: the
// body's texts and where it splits, and the type information it hands out.
#include "client/repkit_json_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/error.h"

namespace repkit {
namespace {

using StringArray = RemoveRequestPayload::StringArray;

// Collects each piece handed to the sink separately, so tests can see where the body splits.
std::vector<std::string> Chunks(const RemoveRequestPayload* payload) {
  std::vector<std::string> chunks;
  WriteRemoveRequestBody(
      payload, [&](std::string_view chunk) { chunks.emplace_back(chunk); });
  return chunks;
}

std::string Body(const RemoveRequestPayload* payload) {
  std::string text;
  for (const std::string& chunk : Chunks(payload)) text += chunk;
  return text;
}

// Wraps the names in a new shared array.
RemoveRequestPayload Payload(StringArray names) {
  return RemoveRequestPayload(
      std::make_shared<const StringArray>(std::move(names)));
}

TEST(RemoveRequestBodyTest, BodyTexts) {
  const struct {
    std::optional<RemoveRequestPayload> payload;
    std::string expected;
  } cases[] = {
      {Payload({"hello"}), R"({"Files":["hello"]})"},
      {Payload({"alpha", "beta", "gamma"}),
       R"({"Files":["alpha","beta","gamma"]})"},
      {Payload({}), R"({"Files":[]})"},
      {Payload({"alpha", std::nullopt, ""}), R"({"Files":["alpha",null,""]})"},
      {RemoveRequestPayload(nullptr), R"({"Files":null})"},
      {std::nullopt, "null"},
      {Payload({"a+b", "x\"y"}), R"({"Files":["a\u002Bb","x\u0022y"]})"},
  };
  for (const auto& c : cases) {
    // Points into the optional when it holds a payload, and is null otherwise.
    const RemoveRequestPayload* payload = c.payload ? &*c.payload : nullptr;
    EXPECT_EQ(Chunks(payload), std::vector<std::string>{c.expected});
  }
}

TEST(RemoveRequestBodyTest, WritingAgainGivesTheSameText) {
  const RemoveRequestPayload payload = Payload({"pkg_1.0_amd64.deb"});
  const std::string first = Body(&payload);
  // Writing leaves the payload unchanged and later output identical.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Body(&payload), first);
}

// `{"Files":["` + name + `"]` is 13 bytes around the name.
TEST(RemoveRequestBodyTest, SplitsOffTheFinalBracePastNineTenthsOfTheBuffer) {
  // Nine tenths of the 16384-byte default buffer is 14745.6. A 14732-byte name puts 14745 bytes
  // before the brace, which stays pending, so everything goes out as one 14746-byte chunk.
  const RemoveRequestPayload fits = Payload({std::string(14745 - 13, 'a')});
  const auto one = Chunks(&fits);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 14746u);

  // One more byte puts 14746 bytes before the brace. That part is flushed, and "}" follows as its
  // own chunk.
  const RemoveRequestPayload over = Payload({std::string(14746 - 13, 'a')});
  const auto two = Chunks(&over);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 14746u);
  EXPECT_EQ(two[0].back(), ']');
  EXPECT_EQ(two[1], "}");
}

TEST(RemoveRequestBodyTest, EscapedLengthDecidesTheSplit) {
  // 2,455 plus signs escape to 14,730 bytes: with the 13 around and two or
  // three more letters the text before the brace is 14,745 or 14,746 bytes.
  const RemoveRequestPayload fits = Payload({std::string(2455, '+') + "ab"});
  EXPECT_EQ(Chunks(&fits).size(), 1u);
  const RemoveRequestPayload over = Payload({std::string(2455, '+') + "abc"});
  const auto chunks = Chunks(&over);
  ASSERT_EQ(chunks.size(), 2u);
  // The split counts bytes after escaping, not the name's 2458 characters.
  EXPECT_EQ(chunks[0].size(), 14746u);
  EXPECT_EQ(chunks[1], "}");
}

TEST(RemoveRequestBodyTest, TooLongNameFailsBeforeAnythingIsHandedOn) {
  // The too-long name comes second, and "ok" before it is never handed on either, so names are
  // checked before anything is written.
  const RemoveRequestPayload payload =
      Payload({"ok", std::string(json::kMaxCharacterTokenSize + 1, 'a')});
  std::vector<std::string> chunks;
  try {
    WriteRemoveRequestBody(
        payload, [&](std::string_view chunk) { chunks.emplace_back(chunk); });
    FAIL() << "no error";
  } catch (const errors::Error& error) {
    EXPECT_EQ(error.Message(),
              "The JSON value of length 166666667 is too large and not "
              "supported.");
  }
  EXPECT_TRUE(chunks.empty());
}

// Default always gives the same instance. Its options are frozen and resolve types through the
// context itself, and their 16384-byte buffer is the one the split tests measure against.
TEST(RepkitJsonContextTest, SettingsAreTheFrozenDefaults) {
  const RepkitJsonContext& context = RepkitJsonContext::Default();
  EXPECT_EQ(&context, &RepkitJsonContext::Default());
  const json::JsonSerializerOptions& options = context.Options();
  EXPECT_TRUE(options.IsReadOnly());
  EXPECT_EQ(options.TypeInfoResolver(), &context);
  EXPECT_EQ(options.DefaultBufferSize(), 16384u);
  EXPECT_EQ(options.MaxDepth(), 64u);
  EXPECT_FALSE(options.WriteIndented());
  // The generated options are a separate object, still writable and without a resolver.
  EXPECT_FALSE(context.GeneratedSerializerOptions().IsReadOnly());
  EXPECT_EQ(context.GeneratedSerializerOptions().TypeInfoResolver(), nullptr);
  EXPECT_EQ(RepkitJsonContext::FilesPropertyName().EncodedUtf8Bytes(), "Files");
}

// Each type's information is built once: repeated calls, and lookups through the options, return
// the same object, tied to the context and its options.
TEST(RepkitJsonContextTest, TypeInfoIsBuiltOnceAndShared) {
  const RepkitJsonContext& context = RepkitJsonContext::Default();
  const auto& payload_info = context.RemoveRequestPayload();
  EXPECT_EQ(&payload_info, &context.RemoveRequestPayload());
  EXPECT_EQ(&payload_info,
            &context.Options().GetTypeInfo<RemoveRequestPayload>());
  EXPECT_EQ(payload_info.Kind(), json::JsonTypeInfoKind::kObject);
  EXPECT_EQ(payload_info.OriginatingResolver(), &context);
  EXPECT_EQ(&payload_info.Options(), &context.Options());

  const auto& array_info = context.Options().GetTypeInfo<StringArray>();
  EXPECT_EQ(&array_info, &context.Options().GetTypeInfo<StringArray>());
  EXPECT_EQ(array_info.Kind(), json::JsonTypeInfoKind::kCollection);
  const auto& string_info = context.Options().GetTypeInfo<std::string>();
  EXPECT_EQ(string_info.Kind(), json::JsonTypeInfoKind::kValue);
  EXPECT_EQ(string_info.OriginatingResolver(), &context);
}

// Create_StringArray builds a new object on every call, apart from the cached one, but still names
// the context as its resolver.
TEST(RepkitJsonContextTest, BuildersMakeNewObjectsEachCall) {
  const RepkitJsonContext& context = RepkitJsonContext::Default();
  const auto a = context.Create_StringArray(context.Options());
  const auto b = context.Create_StringArray(context.Options());
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), &context.Options().GetTypeInfo<StringArray>());
  EXPECT_EQ(a->OriginatingResolver(), &context);
}

// Only these three exact types resolve. StringArray holds optional strings, so vector<std::string>
// is a different type and gets nullptr. Asking the options for an unknown type throws
// NotSupportedError.
TEST(RepkitJsonContextTest, ResolverAnswersForExactlyThreeTypes) {
  const RepkitJsonContext& context = RepkitJsonContext::Default();
  const auto& options = context.Options();
  EXPECT_NE(context.GetTypeInfo(typeid(RemoveRequestPayload), options),
            nullptr);
  EXPECT_NE(context.GetTypeInfo(typeid(StringArray), options), nullptr);
  EXPECT_NE(context.GetTypeInfo(typeid(std::string), options), nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(int), options), nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(std::vector<std::string>), options),
            nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(std::vector<int>), options), nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(const char*), options), nullptr);
  EXPECT_THROW(options.GetTypeInfo(typeid(int)), errors::NotSupportedError);
}

TEST(RepkitJsonContextTest, StringAndArrayTypeInfoWriteLikeTheFastWriters) {
  const auto& options = RepkitJsonContext::Default().Options();
  // The writer buffers its output. Flush pushes what is pending to the sink before the text is
  // returned.
  const auto write = [](auto&& serialize) {
    std::string text;
    json::JsonWriter writer([&](std::string_view bytes) { text += bytes; });
    serialize(writer);
    writer.Flush();
    return text;
  };
  // A tab is escaped as \t, and a missing element writes null.
  const StringArray names{"a\tb", std::nullopt};
  EXPECT_EQ(write([&](json::JsonWriter& w) {
              options.GetTypeInfo<StringArray>().Serialize(w, &names);
            }),
            R"(["a\tb",null])");
  EXPECT_EQ(write([&](json::JsonWriter& w) {
              options.GetTypeInfo<StringArray>().Serialize(w, nullptr);
            }),
            "null");
  const std::string text = "\xC3\xA9";
  EXPECT_EQ(write([&](json::JsonWriter& w) {
              options.GetTypeInfo<std::string>().Serialize(w, &text);
            }),
            R"("\u00E9")");
}

}  // namespace
}  // namespace repkit
