#pragma once
// The X server of a test program (see xvfb.hpp), started before the first
// test and stopped after the last. A test without a display fails with the reason.
#include <gtest/gtest.h>

#include "support/xvfb.hpp"

namespace xtest {

class Server final : public ::testing::Environment {
  public:
    void SetUp() override { error = _xvfb.start(); }
    void TearDown() override { _xvfb.stop(); }
    pid_t pid() const { return _xvfb.pid(); }

    std::string error; // why there is no display

  private:
    Xvfb _xvfb;
};

// The program's server, registered before main runs.
inline Server& server() {
    static Server* s = [] {
        auto* created = new Server;
        ::testing::AddGlobalTestEnvironment(created); // gtest owns it
        return created;
    }();
    return *s;
}

} // namespace xtest
