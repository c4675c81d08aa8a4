// Sets or unsets one environment variable for the life of a scope.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace repkit::io::testing_support {

class EnvGuard {
 public:
  // A null value unsets the variable.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace repkit::io::testing_support
