// Expectations on ZqException shared by every test area.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zqhost/zq_exception.h"

// Expects `statement` to throw ZqException with exactly this message.
#define EXPECT_ZQ_THROW(statement, expected_message)                                \
    do {                                                                            \
        try {                                                                       \
            statement;                                                              \
            ADD_FAILURE() << "no exception from " #statement;                       \
        } catch (const ZqException& e) {                                            \
            EXPECT_EQ(e.getMessage(), std::string(expected_message)) << #statement; \
        }                                                                           \
    } while (0)

// As EXPECT_ZQ_THROW, and the exception carries this tag.
#define EXPECT_ZQ_THROW_TAG(statement, expected_tag, expected_message)              \
    do {                                                                            \
        try {                                                                       \
            statement;                                                              \
            ADD_FAILURE() << "no exception from " #statement;                       \
        } catch (const ZqException& e) {                                            \
            EXPECT_EQ(e.getMessage(), std::string(expected_message)) << #statement; \
            EXPECT_EQ(e.getTag(), std::string(expected_tag)) << #statement;         \
        }                                                                           \
    } while (0)

// As EXPECT_ZQ_THROW_TAG, and the exception names this source file and
// carries this code.
#define EXPECT_ZQ_THROW_FROM(statement, expected_tag, expected_message, expected_source_file, expected_code) \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << "no exception from " #statement;                                                \
        } catch (const ZqException& e) {                                                                     \
            EXPECT_EQ(e.getMessage(), std::string(expected_message)) << #statement;                          \
            EXPECT_EQ(e.getTag(), std::string(expected_tag)) << #statement;                                  \
            EXPECT_EQ(e.getSourceFile(), std::string(expected_source_file)) << #statement;                   \
            EXPECT_EQ(e.getCode(), (expected_code)) << #statement;                                           \
        }                                                                                                    \
    } while (0)
