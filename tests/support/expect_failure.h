/*
 * Turns a statement that must throw into a non-fatal GoogleTest check, so the test carries on
 * after a mismatch.
 */
#pragma once
// Expects a std::runtime_error with exactly the given message.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// The do/while (0) makes the expansion one statement, usable in an unbraced if. Exceptions not
// derived from std::runtime_error pass through to the caller.
#define EXPECT_FAILURE(statement, message)                                                    \
  do {                                                                                        \
    const std::string lumo_expected_message_ = (message);                                     \
    try {                                                                                     \
      statement;                                                                              \
      ADD_FAILURE() << "expected failure \"" << lumo_expected_message_ << "\", nothing thrown"; \
    } catch (const std::runtime_error& lumo_failure_) {                                       \
      EXPECT_EQ(std::string(lumo_failure_.what()), lumo_expected_message_);                   \
    }                                                                                         \
  } while (0)
