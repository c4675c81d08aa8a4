// Tests of the JSON writer: the default escaping rule, commas, misuse,
// flushes at member boundaries, and the length limit of strings.
#include "platform/json/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace repkit::json {
namespace {

// Collects what the writer hands on, one entry per flush.
struct Recorder {
  // One entry for each call of the sink, so tests can count flushes as well as read the bytes.
  std::vector<std::string> chunks;
  JsonSink Sink() {
    return [this](std::string_view bytes) { chunks.emplace_back(bytes); };
  }
};

// Writes one top-level string and flushes once. .at(0) throws if nothing reached the sink, so a
// value that was never flushed fails the test instead of reading past the end.
std::string WrittenString(std::string_view utf8) {
  Recorder recorder;
  JsonWriter writer(recorder.Sink());
  writer.WriteStringValue(utf8);
  writer.Flush();
  return recorder.chunks.at(0);
}

struct EscapeCase {
  const char* label;
  std::string input;
  // Bare, because JsonEncodedText::Encode gives the escaped body alone while the writer adds the
  // quotes itself.
  std::string expected;  // without the quotation marks
};

class EscapingTest : public testing::TestWithParam<EscapeCase> {};

// Both paths must apply the same escaping rule, so a case fails if the writer and the encoder
// disagree.
TEST_P(EscapingTest, WritesTheDefaultRule) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(WrittenString(c.input), "\"" + c.expected + "\"");
  EXPECT_EQ(JsonEncodedText::Encode(c.input).Value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapingTest,
    testing::Values(
        EscapeCase{"plain", "hello", "hello"}, EscapeCase{"empty", "", ""},
        EscapeCase{"plus", "libc++1", "libc\\u002B\\u002B1"},
        EscapeCase{"unchanged_punctuation", "~:_-./", "~:_-./"},
        EscapeCase{"quote", "a\"b", "a\\u0022b"},
        EscapeCase{"html_and_grave", "&'<>`",
                   "\\u0026\\u0027\\u003C\\u003E\\u0060"},
        EscapeCase{"backslash", "a\\b", "a\\\\b"},
        EscapeCase{"two_char_controls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        EscapeCase{"other_controls", std::string("\x00\x0B\x1F", 3),
                   "\\u0000\\u000B\\u001F"},
        EscapeCase{"delete", "\x7F", "\\u007F"},
        EscapeCase{"e_acute", "caf\xC3\xA9", "caf\\u00E9"},
        EscapeCase{"upper_hex_only", "\xEF\xBF\xBE\xE2\x82\xAC",
                   "\\uFFFE\\u20AC"},
        EscapeCase{"astral_pair", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        EscapeCase{"max_code_point", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        EscapeCase{"lone_continuation", "a\x80z", "a\\uFFFDz"},
        EscapeCase{"truncated_sequence", "\xE2\x82", "\\uFFFD"},
        EscapeCase{"truncated_then_ascii", "\xF0\x9F\x98z", "\\uFFFDz"},
        EscapeCase{"encoded_surrogate", "\xED\xA0\x80",
                   "\\uFFFD\\uFFFD\\uFFFD"},
        EscapeCase{"overlong", "\xC0\xAF", "\\uFFFD\\uFFFD"},
        EscapeCase{"above_max", "\xF4\x90\x80\x80",
                   "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        EscapeCase{"bad_lead", "\xFF", "\\uFFFD"}),
    [](const testing::TestParamInfo<EscapeCase>& info) {
      // The labels become the test names, so by gtest's rules they must be unique and use only
      // letters, digits and underscores.
      return std::string(info.param.label);
    });

TEST(JsonWriterTest, PutsCommasBetweenValuesOnly) {
  Recorder recorder;
  JsonWriter writer(recorder.Sink());
  const auto a = JsonEncodedText::Encode("a");
  const auto b = JsonEncodedText::Encode("b");
  writer.WriteStartObject();
  writer.WritePropertyName(a);
  writer.WriteStartArray();
  writer.WriteStringValue("x");
  writer.WriteNullValue();
  writer.WriteStartArray();
  writer.WriteEndArray();
  writer.WriteStartObject();
  writer.WriteEndObject();
  writer.WriteEndArray();
  writer.WritePropertyName(b);
  writer.WriteNullValue();
  writer.WriteEndObject();
  // 31 is the full length of the expected text. No comma goes before the first element of a
  // container or before a closing bracket, and none goes after a property name.
  EXPECT_EQ(writer.BytesPending(), 31u);
  EXPECT_TRUE(recorder.chunks.empty());
  writer.Flush();
  writer.Flush();  // nothing pending: the sink is not called again
  ASSERT_EQ(recorder.chunks.size(), 1u);
  // All output arrives as one chunk, because no flush came before the explicit one.
  EXPECT_EQ(recorder.chunks[0], R"({"a":["x",null,[],{}],"b":null})");
  EXPECT_EQ(writer.BytesPending(), 0u);
}

// Each block uses a fresh writer, because a refused call leaves its writer in the state before the
// call, which the next checks build on.
TEST(JsonWriterTest, RefusesMisuse) {
  Recorder recorder;
  const auto name = JsonEncodedText::Encode("n");
  {
    JsonWriter writer(recorder.Sink());
    writer.WriteStartArray();
    EXPECT_THROW(writer.WriteEndObject(), errors::InvalidOperationError);
    EXPECT_THROW(writer.WritePropertyName(name), errors::InvalidOperationError);
  }
  {
    JsonWriter writer(recorder.Sink());
    writer.WriteStartObject();
    // Inside an object a value is refused until a property name comes, and after a name the object
    // cannot close until its value is written.
    EXPECT_THROW(writer.WriteNullValue(), errors::InvalidOperationError);
    writer.WritePropertyName(name);
    EXPECT_THROW(writer.WriteEndObject(), errors::InvalidOperationError);
  }
  {
    JsonWriter writer(recorder.Sink());
    writer.WriteNullValue();
    // Only one top-level value is allowed, so a second one is misuse.
    EXPECT_THROW(writer.WriteNullValue(), errors::InvalidOperationError);
  }
  {
    // With max_depth 2, two nested arrays are allowed and a third opening throws.
    JsonWriter writer(recorder.Sink(), {.max_depth = 2});
    writer.WriteStartArray();
    writer.WriteStartArray();
    EXPECT_THROW(writer.WriteStartArray(), errors::InvalidOperationError);
  }
}

// The threshold is checked only where an object member begins or ends, never between array
// elements, so a flush never splits an array.
TEST(JsonWriterTest, FlushesAtMemberBoundariesPastTheThreshold) {
  Recorder recorder;
  JsonWriter writer(recorder.Sink(), {.flush_threshold = 10});
  const auto a = JsonEncodedText::Encode("a");
  const auto b = JsonEncodedText::Encode("b");
  writer.WriteStartObject();
  writer.WritePropertyName(a);
  writer.WriteStartArray();
  writer.WriteStringValue("0123456789");  // no check inside an array
  writer.WriteStringValue("0123456789");
  writer.WriteEndArray();
  // Far more than 10 bytes are pending here, yet nothing has gone out, because no member boundary
  // has been reached.
  EXPECT_TRUE(recorder.chunks.empty());
  writer.WritePropertyName(b);  // boundary: 31 bytes pending
  writer.WriteStringValue("c");
  writer.WriteEndObject();  // boundary: 8 bytes pending, kept
  writer.Flush();
  EXPECT_EQ(recorder.chunks,
            (std::vector<std::string>{R"({"a":["0123456789","0123456789"])",
                                      R"(,"b":"c"})"}));
}

// A flush happens only when pending bytes exceed the threshold. With 11, the 11 pending bytes stay
// and everything goes out in one chunk. With 10 they are flushed before the closing brace, which
// then goes out alone at Flush.
TEST(JsonWriterTest, ThresholdIsExclusive) {
  // {"a":"xxxx"} is 12 bytes; 11 pending before the brace.
  for (const std::size_t threshold : {11u, 10u}) {
    Recorder recorder;
    JsonWriter writer(recorder.Sink(), {.flush_threshold = threshold});
    writer.WriteStartObject();
    writer.WritePropertyName(JsonEncodedText::Encode("a"));
    writer.WriteStringValue("xxxx");
    writer.WriteEndObject();
    writer.Flush();
    EXPECT_EQ(recorder.chunks.size(), threshold == 11 ? 1u : 2u) << threshold;
  }
}

// Lengths are counted in UTF-16 units, not bytes. Three é are six bytes but three units. U+1F600
// is two units and the stray 0x80 one more, so 3 fits a limit of 3 and fails a limit of 2, and the
// message names 3.
TEST(JsonLengthLimitTest, CountsUtf16UnitsAndNamesTheLength) {
  EXPECT_NO_THROW(CheckStringLength("abcd", 4));
  // Two bytes of U+00E9 are one unit, U+1F600 is two, a stray byte one.
  EXPECT_NO_THROW(CheckStringLength("\xC3\xA9\xC3\xA9\xC3\xA9", 3));
  EXPECT_NO_THROW(CheckStringLength("\xF0\x9F\x98\x80\x80", 3));
  try {
    CheckStringLength("\xF0\x9F\x98\x80\x80", 2);
    FAIL() << "no error";
  } catch (const errors::Error& error) {
    EXPECT_EQ(error.Message(),
              "The JSON value of length 3 is too large and not supported.");
  }
}

TEST(JsonLengthLimitTest, WriterRefusesAStringAboveTheRealLimit) {
  // Each 'a' is one unit, so the reported length is the size, and the message shows
  // kMaxCharacterTokenSize is 166666666.
  const std::string huge(kMaxCharacterTokenSize + 1, 'a');
  Recorder recorder;
  JsonWriter writer(recorder.Sink());
  writer.WriteStartArray();
  try {
    writer.WriteStringValue(huge);
    FAIL() << "no error";
  } catch (const errors::Error& error) {
    EXPECT_EQ(error.Message(),
              "The JSON value of length 166666667 is too large and not "
              "supported.");
  }
  // The one pending byte is the '[' from WriteStartArray, so the length check runs before any byte
  // of the string goes into the buffer.
  EXPECT_EQ(writer.BytesPending(), 1u);  // nothing of the value was written
}

}  // namespace
}  // namespace repkit::json
