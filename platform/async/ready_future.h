// RunReady: runs an operation at once and hands its outcome back as a
// future, the value or the error it raised. The program's operations that
// end in "Async" do their work on the calling thread (the command layer runs
// actions on a worker thread of their own), so this is their common tail.
#pragma once

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace repkit::async {

template <typename Operation>
auto RunReady(Operation&& operation)
    -> std::future<std::invoke_result_t<Operation&>> {
  using T = std::invoke_result_t<Operation&>;
  std::promise<T> promise;
  try {
    if constexpr (std::is_void_v<T>) {
      operation();
      promise.set_value();
    } else {
      promise.set_value(operation());
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
  return promise.get_future();
}

}  // namespace repkit::async
