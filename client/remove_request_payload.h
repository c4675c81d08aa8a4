// RemoveRequestPayload: the body of a removal request, the names of the
// packages to remove.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace repkit {

// An immutable record. Equality is by identity of the names array, never by
// its elements: payloads are equal when they share the array (or both have
// none).
class RemoveRequestPayload final {
 public:
  using StringArray = std::vector<std::optional<std::string>>;

  // Keeps that very array; nullptr stands for an absent array.
  explicit RemoveRequestPayload(std::shared_ptr<const StringArray> Files);
  // The copy shares the original's array.
  RemoveRequestPayload(const RemoveRequestPayload& other) = default;
  RemoveRequestPayload& operator=(const RemoveRequestPayload&) = delete;

  const std::shared_ptr<const StringArray>& Files() const { return files_; }

  bool Equals(const RemoveRequestPayload* other) const;
  bool Equals(const RemoveRequestPayload& other) const {
    return Equals(&other);
  }
  // A value of any type: equal only when it holds a RemoveRequestPayload (or
  // a pointer to one) that is equal to this one.
  bool Equals(const std::any& value) const;

  // T * -1521134295 + A in wrapping 32-bit arithmetic: T fixed for the type
  // within a run, A the identity hash of the array (0 when absent).
  std::int32_t GetHashCode() const;

  // "RemoveRequestPayload { Files = std::string[] }", the elements never
  // shown; "RemoveRequestPayload { Files =  }" without an array.
  std::string ToString() const;

  friend bool operator==(const RemoveRequestPayload& a,
                         const RemoveRequestPayload& b) {
    return a.Equals(&b);
  }

 private:
  std::shared_ptr<const StringArray> files_;
};

}  // namespace repkit

template <>
struct std::hash<repkit::RemoveRequestPayload> {
  std::size_t operator()(const repkit::RemoveRequestPayload& payload) const {
    return static_cast<std::size_t>(
        static_cast<std::uint32_t>(payload.GetHashCode()));
  }
};
