// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A folder of its own under the system's temporary folder, removed with everything in it.

#include <string>

namespace testsupport {

class TemporaryFolder {
  public:
    // Named prefix followed by six random characters; path() is empty when it could not be made.
    explicit TemporaryFolder(const std::string& prefix = "vistrel-test-");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace testsupport
