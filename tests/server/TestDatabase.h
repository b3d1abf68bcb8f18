#pragma once
// The database a server test runs on: a SQLite file in the test's temporary folder, or,
// when VELMORA_TEST_STORE=postgresql, a fresh database of its own on the private
// PostgreSQL cluster (scripts/pg-cluster.sh), dropped at the end.
#include <string>

namespace servertest {

class TestDatabase {
  public:
    // True when the tests of this run use PostgreSQL.
    static bool Postgres();
    // The private cluster's "postgres" database: VELMORA_TEST_PG when the test command
    // started the cluster, else a cluster of this process's own, removed at exit.
    static std::string ClusterUri();

    explicit TestDatabase(const std::string& folder);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // What --db takes: the file's path or the database's URI.
    const std::string& Address() const { return address_; }
    // Runs one statement with the server stopped; false (with `error`) when it fails.
    bool Exec(const std::string& sql, std::string* error = nullptr) const;
    // Every row of every table, as text: what a refused request must leave unchanged.
    std::string Dump() const;

  private:
    std::string address_;
    std::string name_;  // the PostgreSQL database's name
};

}  // namespace servertest
