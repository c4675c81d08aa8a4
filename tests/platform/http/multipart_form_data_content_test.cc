// The multipart form: exact framing and announced length, Content-Disposition
// values for file names, their refusals, and random boundaries.
#include "platform/http/multipart_form_data_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tests/platform/http/test_content.h"

namespace repkit::http {
namespace {

using testing::BytesContent;

// Checks a multipart body built from parts with optional names and file names: the exact bytes and
// length it writes, the Content-Disposition header it puts on each named part, the file names it
// refuses, and the boundaries MakeBoundary draws. Each form is serialized into a RecordingStream,
// which keeps every Write apart so a test can check both the joined bytes and how they were split.
// The length from TryComputeLength is expected to equal the byte count actually written.
constexpr char kBoundary[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class RecordingStream : public Stream {
 public:
  void Write(std::string_view data) override { writes.emplace_back(data); }
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;
};

// Gives the part its own Content-Type header, which the output shows ahead of the
// Content-Disposition line the form adds.
std::unique_ptr<BytesContent> FilePart(std::string bytes) {
  auto part = std::make_unique<BytesContent>(std::move(bytes));
  part->Headers().Add("Content-Type", "application/octet-stream");
  return part;
}

TEST(MultipartFormDataContent, FramesOneFilePartExactly) {
  const std::string file(1000, '\x7F');
  MultipartFormDataContent form("form-data", kBoundary);
  form.Add(FilePart(file), "file", "hello_1.0_amd64.deb");

  const std::string disposition =
      "form-data; name=file; filename=hello_1.0_amd64.deb; "
      "filename*=utf-8''hello_1.0_amd64.deb";
  // 88 bytes: 22 for the form-data and name parameters, 9 plus the 19-byte name for filename, 2
  // for the separator, and 10 plus 7 plus 19 for filename*. The length below depends on it.
  EXPECT_EQ(disposition.size(), 88u);
  EXPECT_EQ(*form.Headers().Find("Content-Type"),
            std::string("multipart/form-data; boundary=\"") + kBoundary + "\"");

  std::int64_t length = 0;
  ASSERT_TRUE(form.TryComputeLength(length));
  // 1237 = 40 for the opening boundary line, 40 for the Content-Type line, 21 + 88 + 4 for the
  // disposition line and the blank line, 1000 file bytes, and 4 + 36 + 4 for the closing boundary.
  EXPECT_EQ(length, 1237);

  RecordingStream stream;
  form.SerializeToStreamAsync(stream, nullptr).get();
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: " +
                           disposition + "\r\n\r\n";
  EXPECT_EQ(stream.All(), head + file + "\r\n--" + kBoundary + "--\r\n");
  EXPECT_EQ(stream.All().size(), 1237u);
  // The part's header lines are one small write ahead of its bytes.
  ASSERT_GE(stream.writes.size(), 3u);
  EXPECT_EQ(stream.writes[0], head);
}

TEST(MultipartFormDataContent, EmptyPartAndSecondSerialization) {
  MultipartFormDataContent form("form-data", kBoundary);
  form.Add(FilePart(""), "file", "hello_1.0_amd64.deb");
  std::int64_t length = 0;
  ASSERT_TRUE(form.TryComputeLength(length));
  // 237 is the 1237 above without the 1000 file bytes; the two passes check that serializing again
  // writes the same bytes.
  EXPECT_EQ(length, 237);
  for (int pass = 0; pass < 2; ++pass) {
    RecordingStream stream;
    form.SerializeToStreamAsync(stream, nullptr).get();
    EXPECT_EQ(stream.All().size(), 237u);
    // With an empty body, the blank line after the headers runs straight into the CRLF that opens
    // the closing boundary.
    EXPECT_THAT(stream.All(),
                ::testing::EndsWith(std::string("\r\n\r\n\r\n--") + kBoundary +
                                    "--\r\n"));
  }
}

TEST(MultipartFormDataContent, SeveralPartsAndNoPart) {
  // A part added without a name gets no Content-Disposition, so its header block is empty and a
  // bare CRLF follows the boundary; the part named second gets a name and no file parameters.
  MultipartFormDataContent form("mixed", "b");
  auto a = std::make_unique<BytesContent>("A");
  auto b = std::make_unique<BytesContent>("BB");
  b->Headers().Add("X-Part", "2");
  form.Add(std::move(a));
  form.Add(std::move(b), "second");
  RecordingStream stream;
  form.SerializeToStreamAsync(stream, nullptr).get();
  EXPECT_EQ(stream.All(),
            "--b\r\n\r\nA\r\n--b\r\nX-Part: 2\r\n"
            "Content-Disposition: form-data; name=second\r\n\r\nBB"
            "\r\n--b--\r\n");
  std::int64_t length = 0;
  ASSERT_TRUE(form.TryComputeLength(length));
  EXPECT_EQ(length, static_cast<std::int64_t>(stream.All().size()));

  // With no parts the form still writes an opening boundary and a blank line before the closing
  // one: 5 + 2 + 7 = 14 bytes.
  MultipartFormDataContent empty("form-data", "b");
  RecordingStream empty_stream;
  empty.SerializeToStreamAsync(empty_stream, nullptr).get();
  ASSERT_TRUE(empty.TryComputeLength(length));
  EXPECT_EQ(empty_stream.All(), "--b\r\n\r\n--b--\r\n");
  EXPECT_EQ(length, 14);
}

TEST(MultipartFormDataContent, LengthIsUnknownWhenAPartsIs) {
  MultipartFormDataContent form("form-data", kBoundary);
  auto part = FilePart("x");
  // Withholding the part's length makes the whole form's length unknown.
  part->AnnounceLength(std::nullopt);
  BytesContent* raw = part.get();
  form.Add(std::move(part), "file", "x.deb");
  std::int64_t length = -1;
  EXPECT_FALSE(form.TryComputeLength(length));
  EXPECT_EQ(raw->serializations, 0);  // nothing was read to find out
}

TEST(MultipartFormDataContent, FileNameParameters) {
  struct Case {
    std::string base_name;
    std::string filename;
    std::string filename_star;
  };
  // Names made only of plain characters stay bare; a space, colon, backslash or parentheses put
  // filename in quotes, a name already wrapped in quotes keeps them, and a non-ASCII name becomes
  // a quoted encoded word. filename* percent-encodes those characters and also quotes, apostrophe,
  // asterisk, percent and non-ASCII bytes, but leaves ! and ~ as they are.
  for (const Case& c : {
           Case{"hello_1.0_amd64.deb", "hello_1.0_amd64.deb",
                "utf-8''hello_1.0_amd64.deb"},
           Case{"my package.deb", "\"my package.deb\"",
                "utf-8''my%20package.deb"},
           Case{"1:2.0-1_all.deb", "\"1:2.0-1_all.deb\"",
                "utf-8''1%3A2.0-1_all.deb"},
           Case{"paquet-\xC3\xA9.deb", "\"=?utf-8?B?cGFxdWV0LcOpLmRlYg==?=\"",
                "utf-8''paquet-%C3%A9.deb"},
           Case{"a\\b.deb", "\"a\\b.deb\"", "utf-8''a%5Cb.deb"},
           Case{"\"pkg.deb\"", "\"pkg.deb\"", "utf-8''%22pkg.deb%22"},
           Case{"'*%!~.deb", "'*%!~.deb", "utf-8''%27%2A%25!~.deb"},
           Case{"a(b)", "\"a(b)\"", "utf-8''a%28b%29"},
       }) {
    MultipartFormDataContent form("form-data", kBoundary);
    auto part = FilePart("");
    // Kept before the move because Add writes the header onto the part itself, which the form then
    // owns.
    HttpContent* raw = part.get();
    form.Add(std::move(part), "file", c.base_name);
    EXPECT_EQ(*raw->Headers().Find("Content-Disposition"),
              "form-data; name=file; filename=" + c.filename +
                  "; filename*=" + c.filename_star)
        << c.base_name;
  }
}

TEST(MultipartFormDataContent, RefusesBadFileNames) {
  struct Case {
    std::string base_name;
    std::string message;
    bool argument;
  };
  const std::string blank =
      "The value cannot be an empty string or composed entirely of "
      "whitespace. (Parameter 'fileName')";
  // Blank names, including ones of only tabs or ideographic spaces, raise ArgumentError naming the
  // fileName parameter; a quote that does not merely wrap the whole name raises FormatError. For
  // CR or LF the message shows the name already wrapped in quotes, so those are refused after
  // quoting.
  for (const Case& c : {
           Case{"", blank, true},
           Case{" ", blank, true},
           Case{"\t\xE3\x80\x80", blank, true},  // U+3000 is White_Space
           Case{"\"pkg.deb", "The format of value '\"pkg.deb' is invalid.",
                false},
           Case{"pk\"g.deb", "The format of value 'pk\"g.deb' is invalid.",
                false},
           Case{"\"a\"b\"", "The format of value '\"a\"b\"' is invalid.",
                false},
           Case{"pkg\n.deb", "The format of value '\"pkg\n.deb\"' is invalid.",
                false},
           Case{"pkg.deb\r", "The format of value '\"pkg.deb\r\"' is invalid.",
                false},
       }) {
    MultipartFormDataContent form("form-data", kBoundary);
    try {
      form.Add(FilePart(""), "file", c.base_name);
      // Reached only if Add accepted the name.
      ADD_FAILURE() << c.base_name;
    } catch (const errors::ArgumentError& e) {
      EXPECT_TRUE(c.argument) << c.base_name;
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.Parameter(), "fileName");
    } catch (const errors::FormatError& e) {
      EXPECT_FALSE(c.argument) << c.base_name;
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(MakeBoundary, IsAFreshVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string b = MakeBoundary();
    ASSERT_EQ(b.size(), 36u);
    // The fixed 4 and the 8, 9, a or b mark a random version 4 UUID written in lowercase hex.
    EXPECT_THAT(b, ::testing::MatchesRegex(
                       "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}"
                       "-[0-9a-f]{12}"));
    seen.insert(b);
  }
  // All 64 draws must differ.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace repkit::http
