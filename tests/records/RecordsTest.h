#pragma once

// What the records tests share: the program's server and a fresh database for each test.

#include "support/PgCluster.h"

#include "records/Database.h"

#include <gtest/gtest.h>

class RecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PgCluster &cluster = PgCluster::shared();
        ASSERT_TRUE(cluster.running()) << cluster.error();
        conninfo = cluster.freshDatabase();
        records::Failure f;
        db = records::Database::open(conninfo, f);
        ASSERT_TRUE(db) << f.message;
    }

    // The first column of the first row of a query.
    std::string single(const std::string &sql)
    {
        std::vector<records::Row> rows;
        const records::Failure f = db->exec(sql, {}, &rows);
        EXPECT_FALSE(f) << f.message;
        return rows.empty() || rows[0].empty() ? std::string("(none)")
                                               : rows[0][0].value_or("NULL");
    }

    PgCluster &cluster() { return PgCluster::shared(); }
    std::string conninfo;
    std::unique_ptr<records::Database> db;
};
