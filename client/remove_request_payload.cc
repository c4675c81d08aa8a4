// RemoveRequestPayload: identity equality, hash and text form.
#include "client/remove_request_payload.h"

#include <typeindex>
#include <utility>

namespace repkit {
namespace {

// The multiplier for the type hash is held as its unsigned 32-bit bit pattern, so the
// multiplication in GetHashCode wraps instead of overflowing a signed value.
constexpr std::uint32_t kHashMultiplier =
    static_cast<std::uint32_t>(-1521134295);

// Hashes the address, not the contents, so the hash agrees with Equals: payloads that share one
// array hash alike. The result is truncated to 32 bits.
std::uint32_t IdentityHash(const void* object) {
  return static_cast<std::uint32_t>(std::hash<const void*>{}(object));
}

}  // namespace

RemoveRequestPayload::RemoveRequestPayload(
    std::shared_ptr<const StringArray> Files)
    : files_(std::move(Files)) {}

bool RemoveRequestPayload::Equals(const RemoveRequestPayload* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  // shared_ptr equality compares the stored pointers. Two separate arrays with identical names are
  // therefore unequal, and two absent arrays are equal.
  return files_ == other->files_;
}

// Tries a payload held by value, then a const pointer, then a non-const pointer. Any other
// content, including an empty std::any, gives false. A held null pointer gives false through
// Equals(pointer).
bool RemoveRequestPayload::Equals(const std::any& value) const {
  if (const auto* payload = std::any_cast<RemoveRequestPayload>(&value)) {
    return Equals(payload);
  }
  if (const auto* pointer =
          std::any_cast<const RemoveRequestPayload*>(&value)) {
    return Equals(*pointer);
  }
  if (const auto* pointer = std::any_cast<RemoveRequestPayload*>(&value)) {
    return Equals(*pointer);
  }
  return false;
}

std::int32_t RemoveRequestPayload::GetHashCode() const {
  static const std::uint32_t type_hash = static_cast<std::uint32_t>(
      std::hash<std::type_index>{}(typeid(RemoveRequestPayload)));
  // An absent array adds 0, so every array-less payload hashes to type_hash * kHashMultiplier.
  const std::uint32_t array_hash = files_ ? IdentityHash(files_.get()) : 0;
  // Unsigned arithmetic wraps; the conversion back is modular in C++20.
  return static_cast<std::int32_t>(type_hash * kHashMultiplier + array_hash);
}

std::string RemoveRequestPayload::ToString() const {
  std::string text = "RemoveRequestPayload { Files = ";
  if (files_) text += "std::string[]";
  text += " }";
  return text;
}

}  // namespace repkit
