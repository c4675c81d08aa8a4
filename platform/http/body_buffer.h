// BodyBuffer: the bytes of a message body, in one block that grows in place
// where the system allows it.
#pragma once

#include <cstddef>
#include <string_view>

namespace repkit::http {

// Holds bytes in one block of realloc(3)'s. A large block is one of the
// allocator's own page mappings, which realloc moves by remapping instead of
// copying, so a body whose length nobody announced is not held twice while
// it grows; the pages reserved beyond its end take no memory until written.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  explicit BodyBuffer(std::string_view bytes) { Append(bytes); }
  BodyBuffer(const BodyBuffer& other) : BodyBuffer(other.View()) {}
  BodyBuffer& operator=(const BodyBuffer& other);
  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  ~BodyBuffer();

  std::string_view View() const noexcept { return {data_, size_}; }
  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  bool Empty() const noexcept { return size_ == 0; }

  // Makes room for `capacity` bytes in all (never less than it holds).
  // Raises std::bad_alloc when there is no memory, leaving the bytes.
  void Reserve(std::size_t capacity);
  // Adds `bytes` at the end, growing the room by at least half; `bytes` may
  // be a part of the buffer itself.
  void Append(std::string_view bytes);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace repkit::http
