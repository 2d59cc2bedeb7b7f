/* Starts logging once per test binary, as the daemon does at its start. */
#include "tvo_log.h"

#include <gtest/gtest.h>

namespace {
class LogEnv : public ::testing::Environment {
public:
    void SetUp() override { tvo_log_init(); }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new LogEnv);
}
