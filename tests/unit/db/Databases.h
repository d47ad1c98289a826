// A fixture that runs each test on an empty SQLite database and on an empty PostgreSQL one.
#pragma once

#include "db/ConfigTransaction.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

class Database : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override;

    ConfigReply run(QVR_config_op op, Strings items, Strings hosts = {"default"}) const;
    // From these contents of a configuration file and an administration file.
    ConfigReply load(const string& configuration, const string& administration = {}) const;

    TemporaryDirectory directory;
    CfglocData location;
    std::unique_ptr<DBConnection> connection;
};
