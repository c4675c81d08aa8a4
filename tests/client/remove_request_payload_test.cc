// Tests of the removal payload: it keeps the very array it is given, and its
// equality, hash and text form follow that array.
#include "client/remove_request_payload.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <unordered_set>

namespace repkit {
namespace {

using StringArray = RemoveRequestPayload::StringArray;

// Each call makes a new array with the same names, so two calls give equal contents at different
// addresses.
std::shared_ptr<const StringArray> Names() {
  return std::make_shared<const StringArray>(StringArray{"alpha", "beta"});
}

TEST(RemoveRequestPayloadTest, KeepsTheVeryArray) {
  const auto files = Names();
  const RemoveRequestPayload payload(files);
  // Files hands back the same shared pointer, and a copy of the payload shares that array rather
  // than holding its own.
  EXPECT_EQ(payload.Files(), files);
  const RemoveRequestPayload copy(payload);
  EXPECT_EQ(copy.Files().get(), files.get());
}

TEST(RemoveRequestPayloadTest, EqualityIsIdentityOfTheArray) {
  const auto files = Names();
  const RemoveRequestPayload payload(files);
  const RemoveRequestPayload same_array(files);
  const RemoveRequestPayload copy(payload);
  const RemoveRequestPayload same_names(Names());
  const RemoveRequestPayload absent(nullptr);
  const RemoveRequestPayload other_absent(nullptr);
  const RemoveRequestPayload empty(std::make_shared<const StringArray>());

  // The pointer overload. It is true for the payload itself and false for a null pointer (checked
  // below).
  EXPECT_TRUE(payload.Equals(&payload));
  EXPECT_TRUE(absent.Equals(&absent));
  EXPECT_TRUE(payload.Equals(copy));
  EXPECT_TRUE(payload == same_array);
  EXPECT_TRUE(absent == other_absent);
  // Equal contents in a different array do not count as equal: equality goes by which array is
  // held.
  EXPECT_FALSE(payload == same_names);
  // No array and an empty array differ, whichever side is asked.
  EXPECT_FALSE(absent == empty);
  EXPECT_FALSE(empty == absent);
  EXPECT_FALSE(
      payload.Equals(static_cast<const RemoveRequestPayload*>(nullptr)));
  EXPECT_TRUE(payload != same_names);

  // Payloads holding the same array, or both holding none, hash alike.
  EXPECT_EQ(payload.GetHashCode(), copy.GetHashCode());
  EXPECT_EQ(payload.GetHashCode(), same_array.GetHashCode());
  EXPECT_EQ(absent.GetHashCode(), other_absent.GetHashCode());
  EXPECT_NE(payload.GetHashCode(), same_names.GetHashCode());
  EXPECT_NE(absent.GetHashCode(), payload.GetHashCode());
}

TEST(RemoveRequestPayloadTest, EqualsWithAValueOfAnyType) {
  const auto files = Names();
  const RemoveRequestPayload payload(files);
  // The std::any overload accepts a payload held by value or by pointer. An array, its shared
  // pointer, an empty any and a null payload pointer all compare unequal.
  EXPECT_TRUE(payload.Equals(std::any(RemoveRequestPayload(files))));
  EXPECT_TRUE(payload.Equals(std::any(&payload)));
  EXPECT_FALSE(payload.Equals(std::any(RemoveRequestPayload(Names()))));
  EXPECT_FALSE(payload.Equals(std::any(files)));
  EXPECT_FALSE(payload.Equals(std::any(*files)));
  EXPECT_FALSE(payload.Equals(std::any()));
  EXPECT_FALSE(payload.Equals(
      std::any(static_cast<const RemoveRequestPayload*>(nullptr))));
}

TEST(RemoveRequestPayloadTest, HashFollowsTheFormulaAndWorksInSets) {
  const RemoveRequestPayload absent(nullptr);
  const RemoveRequestPayload payload(Names());
  // With no array only the type's part is left; the array's part is what
  // separates the two.
  const std::uint32_t type_part =
      static_cast<std::uint32_t>(absent.GetHashCode());
  // The subtraction is done in uint32, so any wrap-around is well defined. What remains must equal
  // std::hash of the array's address, cut to 32 bits.
  const std::uint32_t array_part =
      static_cast<std::uint32_t>(payload.GetHashCode()) - type_part;
  EXPECT_EQ(array_part, static_cast<std::uint32_t>(
                            std::hash<const void*>{}(payload.Files().get())));

  // The payload and its copy share an array and so count as one element. With the absent payload
  // that makes 2.
  std::unordered_set<RemoveRequestPayload> set;
  set.insert(payload);
  set.insert(RemoveRequestPayload(payload));
  set.insert(absent);
  EXPECT_EQ(set.size(), 2u);
}

TEST(RemoveRequestPayloadTest, TextFormNamesTheTypeNotTheElements) {
  // The text form shows the element type, not the names, so an empty array prints the same. With
  // no array, nothing follows "Files = ".
  EXPECT_EQ(RemoveRequestPayload(Names()).ToString(),
            "RemoveRequestPayload { Files = std::string[] }");
  EXPECT_EQ(
      RemoveRequestPayload(std::make_shared<const StringArray>()).ToString(),
      "RemoveRequestPayload { Files = std::string[] }");
  EXPECT_EQ(RemoveRequestPayload(nullptr).ToString(),
            "RemoveRequestPayload { Files =  }");
}

}  // namespace
}  // namespace repkit
