// Runs alone in its own executable: the shared context must not exist yet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/repkit_json_context.h"

namespace repkit {
namespace {

TEST(RepkitJsonContextRaceTest, FirstUsesFromTwoThreadsShareOneState) {
  std::atomic<bool> go{false};
  const RepkitJsonContext* contexts[2] = {};
  const void* infos[2] = {};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      while (!go.load()) {
      }
      contexts[i] = &RepkitJsonContext::Default();
      infos[i] = &contexts[i]->RemoveRequestPayload();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(contexts[0], contexts[1]);
  EXPECT_EQ(infos[0], infos[1]);
  EXPECT_EQ(infos[0], &RepkitJsonContext::Default().RemoveRequestPayload());
}

}  // namespace
}  // namespace repkit
