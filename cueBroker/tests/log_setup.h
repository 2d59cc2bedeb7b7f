/* Starts log4c once for a test binary, before any test runs. */
#ifndef CUEBROKER_TESTS_LOG_SETUP_H
#define CUEBROKER_TESTS_LOG_SETUP_H

#include <gtest/gtest.h>

#include "tvo_log.h"

class CueBrokerLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }
};

static ::testing::Environment *const cueBrokerLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new CueBrokerLogEnvironment);

#endif
