// BodyBuffer: a realloc-grown block of bytes.
#include "platform/http/body_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace repkit::http {

// Copying first means a failed allocation leaves this buffer unchanged.
BodyBuffer& BodyBuffer::operator=(const BodyBuffer& other) {
  if (this != &other) {
    BodyBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

BodyBuffer::~BodyBuffer() { std::free(data_); }

// Never shrinks; realloc leaves the old block in place when it fails, so the bytes survive the
// throw.
void BodyBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void BodyBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (bytes.size() > kMax - size_) throw std::bad_alloc();
    // Bytes of its own move with the block when it grows.
    const std::less_equal<const char*> at_or_before;
    // std::less_equal orders any pointers, so bytes from inside the buffer are found, and after
    // realloc moves the block they are re-pointed at the same offset.
    const bool own = data_ != nullptr && at_or_before(data_, bytes.data()) &&
                     at_or_before(bytes.data() + bytes.size(), data_ + size_);
    const std::size_t offset = own ? bytes.data() - data_ : 0;
    // Grows to the larger of the needed size and one and a half times the room, capped at
    // SIZE_MAX: with 8 of 8 bytes used, appending 2 reserves 12; from empty, appending 5 reserves
    // 5.
    const std::size_t half = capacity_ / 2;
    Reserve(std::max(size_ + bytes.size(),
                     capacity_ > kMax - half ? kMax : capacity_ + half));
    if (own) bytes = std::string_view(data_ + offset, bytes.size());
  }
  // The source ends at or before size_ and the target starts there, so the two never overlap.
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace repkit::http
