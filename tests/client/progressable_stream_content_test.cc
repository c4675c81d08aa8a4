// Tests of the upload body's copy: the chunks it sends, the progress
// fractions it reports, and sources that read short or lie about their
// length.
#include "client/progressable_stream_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace repkit {
namespace {

// A source over a string that hands out at most `max_read` bytes per read
// and can be told to report a length other than its own.
class StringSource : public ByteSource {
 public:
  // SIZE_MAX as the cap means any read may take everything that is left.
  explicit StringSource(std::string data, std::size_t max_read = SIZE_MAX)
      : data_(std::move(data)), max_read_(max_read) {}
  std::int64_t Length() const override {
    // A negative reported_length_ means the true size is reported. Tests set it to make the source
    // lie about its length.
    return reported_length_ >= 0 ? reported_length_
                                 : static_cast<std::int64_t>(data_.size());
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    // n is the smallest of the request, the per-read cap and the bytes left. Once the position
    // reaches the end of data_, n is 0.
    const std::size_t n = std::min(
        {size, max_read_, data_.size() - static_cast<std::size_t>(position_)});
    data_.copy(buffer, n, static_cast<std::size_t>(position_));
    position_ += static_cast<std::int64_t>(n);
    // Each call is logged, zero-byte reads included.
    reads.push_back(n);
    return n;
  }
  std::int64_t Position() const override { return position_; }
  void Seek(std::int64_t position) override { position_ = position; }

  std::int64_t reported_length_ = -1;
  std::vector<std::size_t> reads;

 private:
  std::string data_;
  std::size_t max_read_;
  std::int64_t position_ = 0;
};

// Sink that keeps the concatenated bytes and the size of each Write, so tests can check how the
// body was chunked.
class RecordingStream : public http::Stream {
 public:
  void Write(std::string_view data) override {
    bytes.append(data);
    writes.push_back(data.size());
  }
  std::string bytes;
  std::vector<std::size_t> writes;
};

struct Sent {
  std::string bytes;
  std::vector<std::size_t> writes;
  std::vector<float> progress;
};

// Clears the shared vector first, so the result holds only this pass's callbacks. get() waits for
// the copy to finish and rethrows anything it threw.
Sent Send(ProgressableStreamContent& content, std::vector<float>& progress) {
  RecordingStream stream;
  progress.clear();
  content.SerializeToStreamAsync(stream, nullptr).get();
  return {stream.bytes, stream.writes, progress};
}

TEST(ProgressableStreamContentTest, ChunksAndFractions) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> writes;
    std::vector<float> progress;
  };
  // Sizes at and around the 8192-byte buffer. 0 bytes gives no write and no callback. 8193 bytes
  // goes out as 8192 then 1, and 8192/8193 rounds in single precision to 0.9998779296875. 20000
  // bytes gives 8192, 8192 and 20000 − 16384 = 3616, each fraction being the bytes sent so far
  // over the total.
  const std::vector<Case> cases = {
      {0, {}, {}},
      {1, {1}, {1.0f}},
      {8192, {8192}, {1.0f}},
      {8193, {8192, 1}, {0.9998779296875f, 1.0f}},
      {20000,
       {8192, 8192, 3616},
       {8192.0f / 20000.0f, 16384.0f / 20000.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    StringSource source(std::string(c.size, 'x'));
    std::vector<float> progress;
    ProgressableStreamContent content(source, 8192,
                                      [&](float f) { progress.push_back(f); });
    std::int64_t length = -1;
    // The length the content reports is the source's Length.
    EXPECT_TRUE(content.TryComputeLength(length));
    EXPECT_EQ(length, static_cast<std::int64_t>(c.size));
    const Sent sent = Send(content, progress);
    EXPECT_EQ(sent.bytes, std::string(c.size, 'x'));
    EXPECT_EQ(sent.writes, c.writes);
    EXPECT_EQ(sent.progress, c.progress);
  }
}

TEST(ProgressableStreamContentTest, ShortReadsGiveOneWriteAndOneCallEach) {
  // With at most 3 bytes per read, each short read becomes its own write and callback, even though
  // the buffer is 8192. The cumulative fractions over 10 bytes are 3/10, 6/10, 9/10 and 10/10.
  StringSource source("abcdefghij", 3);
  std::vector<float> progress;
  ProgressableStreamContent content(source, 8192,
                                    [&](float f) { progress.push_back(f); });
  const Sent sent = Send(content, progress);
  EXPECT_EQ(sent.writes, (std::vector<std::size_t>{3, 3, 3, 1}));
  EXPECT_EQ(sent.progress, (std::vector<float>{0.3f, 0.6f, 0.9f, 1.0f}));
}

// A null callback changes nothing about the bytes sent.
TEST(ProgressableStreamContentTest, WithoutCallbackTheSameBytesGoOut) {
  StringSource source(std::string(9000, 'y'));
  ProgressableStreamContent content(source, 8192, nullptr);
  std::vector<float> unused;
  EXPECT_EQ(Send(content, unused).bytes, std::string(9000, 'y'));
}

TEST(ProgressableStreamContentTest, ASourceLongerThanItsLengthPassesOne) {
  StringSource source(std::string(12, 'z'));
  // The source claims 8 bytes but holds 12, and the buffer is 4. The copy reads until the source
  // is exhausted, so the fractions are 4/8, 8/8 and 12/8 = 1.5.
  source.reported_length_ = 8;
  std::vector<float> progress;
  ProgressableStreamContent content(source, 4,
                                    [&](float f) { progress.push_back(f); });
  EXPECT_EQ(Send(content, progress).progress,
            (std::vector<float>{0.5f, 1.0f, 1.5f}));

  StringSource empty_reported(std::string(3, 'z'));
  // A reported length of 0 makes the single 3-byte chunk's fraction 3/0, which in float is
  // infinity.
  empty_reported.reported_length_ = 0;
  ProgressableStreamContent infinite(empty_reported, 8192,
                                     [&](float f) { progress.push_back(f); });
  const Sent sent = Send(infinite, progress);
  ASSERT_EQ(sent.progress.size(), 1u);
  EXPECT_TRUE(std::isinf(sent.progress[0]));
}

TEST(ProgressableStreamContentTest, LargeSizesRoundEachSideToSinglePrecision) {
  // 2^24 + 1 bytes: the total rounds to 2^24, so the last value is still 1.
  const std::size_t size = (1u << 24) + 1;
  StringSource source(std::string(size, 'q'));
  std::vector<float> progress;
  // 1 MiB chunks give 16 full chunks and a final 1-byte chunk. The 16th call is already 2^24 over
  // a float total of 2^24, which is 1.0, and the 17th is 1.0 again, so the values never decrease.
  ProgressableStreamContent content(source, 1 << 20,
                                    [&](float f) { progress.push_back(f); });
  Send(content, progress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(ProgressableStreamContentTest,
     ASecondPassSendsTheSourceAgainFromItsStart) {
  StringSource source("0123456789");
  source.Seek(2);  // the content reads on from wherever the source stands
  std::vector<float> progress;
  ProgressableStreamContent content(source, 4,
                                    [&](float f) { progress.push_back(f); });
  // The first pass sends only from position 2 on.
  EXPECT_EQ(Send(content, progress).bytes, "23456789");
  // The second pass sends the same bytes, so the content goes back to the position the source had
  // before the first pass. The source is left at its end.
  const Sent again = Send(content, progress);
  EXPECT_EQ(again.bytes, "23456789");
  EXPECT_FALSE(again.progress.empty());
  EXPECT_EQ(source.Position(), 10);
}

// The callback throws on the first chunk. The exception comes out of get(), and only that first
// chunk was written, so each write happens before its callback.
TEST(ProgressableStreamContentTest, ACallbackFailureEndsTheCopy) {
  StringSource source(std::string(20000, 'x'));
  ProgressableStreamContent content(
      source, 8192, [](float) { throw std::runtime_error("stop"); });
  RecordingStream stream;
  EXPECT_THROW(content.SerializeToStreamAsync(stream, nullptr).get(),
               std::runtime_error);
  EXPECT_EQ(stream.writes, std::vector<std::size_t>{8192});
}

}  // namespace
}  // namespace repkit
