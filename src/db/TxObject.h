// Database transactions over the table classes. Values are always bound, so none can change a statement.
#pragma once

#include "db/DBConnection.h"

// Tests of columns, all of which must hold. The empty condition holds for every row.
class SqlCondition {
public:
    SqlCondition& equals(const char* column, SqlValue value) { return add(string(column) + " = ?", std::move(value)); }
    SqlCondition& below(const char* column, SqlValue value) { return add(string(column) + " < ?", std::move(value)); }
    // No character of the prefix is a wildcard.
    SqlCondition& beginsWith(const char* column, const string& prefix);

    // With its values written out, for log lines.
    string describe() const;

private:
    friend class TxObject;

    SqlCondition& add(const string& test, SqlValue value);
    string where() const { return _values.empty() ? string() : " WHERE " + _tests; }

    string _tests;
    SqlValues _values;
};

// The text as an SQL literal.
string sqlQuoted(const string& text);

// Automatic commit is off: what is not committed when the object goes is rolled back.
// Without a connection every operation gives SqlError.
class TxObject {
public:
    // Borrows the connection.
    explicit TxObject(DBConnection& connection);
    // Checks a connection out for its lifetime. The pool may be null.
    explicit TxObject(DBConnectionPool* pool);
    TxObject(const TxObject&) = delete;
    ~TxObject();

    bool connected() const { return _connection != nullptr; }
    string lastError() const { return _connection ? _connection->lastError() : "no connection"; }
    bool busy() const { return _connection && _connection->busy(); }
    bool full() const { return _connection && _connection->full(); }
    // The pooled connection is closed in the end, not returned.
    void discardConnection() { _discard = true; }

    SqlStatus execStmt(const string& statement, const SqlValues& values = {});
    SqlStatus commit();
    SqlStatus rollback();

    // Selects whole rows, for fetch. `order` is a constant such as "frequency DESC".
    template <class Table>
    SqlStatus query(const SqlCondition& condition = {}, const char* order = Table::Key)
    {
        return select("SELECT " + columnsOf<Table>() + " FROM " + Table::Name + condition.where() + " ORDER BY " +
                          order,
                      condition._values);
    }
    // The next row of the last query; SqlNoData after its last, and SqlError when the query failed.
    template <class Table>
    SqlStatus fetch(Table& record)
    {
        if (_nextRow == _rows.size())
            return _queryStatus == SqlSuccess ? SqlNoData : _queryStatus;
        auto cell = _rows[_nextRow++].begin();
        record.forEachColumn([&](const char*, auto& member) { store(*cell++, member); });
        return SqlSuccess;
    }
    // Negative after a failure.
    template <class Table>
    int count(const SqlCondition& condition = {})
    {
        return countRows(Table::Name, condition);
    }
    template <class Table>
    SqlStatus del(const SqlCondition& condition = {})
    {
        return execStmt(string("DELETE FROM ") + Table::Name + condition.where(), condition._values);
    }
    template <class Table>
    SqlStatus insert(Table record)
    {
        SqlValues values;
        record.forEachColumn([&](const char*, auto& member) { values.emplace_back(std::move(member)); });
        return execStmt(formatted("INSERT INTO %s (%s) VALUES (%s)", Table::Name, columnsOf<Table>().c_str(),
                                  join(Strings(values.size(), "?"), ", ").c_str()),
                        values);
    }
    // Leaves a table alone that exists.
    template <class Table>
    SqlStatus create()
    {
        string columns;
        Table().forEachColumn(
            [&](const char* name, auto& member) { columns.appendf("%s %s, ", name, sqlType(member)); });
        return execStmt(
            formatted("CREATE TABLE IF NOT EXISTS %s (%sPRIMARY KEY (%s))", Table::Name, columns.c_str(), Table::Key));
    }

private:
    template <class Table>
    static string columnsOf()
    {
        Strings names;
        Table().forEachColumn([&](const char* name, auto&) { names.emplace_back(name); });
        return join(names, ", ");
    }
    static const char* sqlType(int) { return "INTEGER"; }
    static const char* sqlType(long) { return "BIGINT"; }
    static const char* sqlType(double) { return "DOUBLE PRECISION"; }
    static const char* sqlType(const string&) { return "TEXT"; }
    static void store(string& cell, int& member) { member = parseInt(cell).value_or(0); }
    static void store(string& cell, long& member) { member = parseLong(cell).value_or(0); }
    static void store(string& cell, double& member) { member = parseDouble(cell).value_or(0); }
    static void store(string& cell, string& member) { member = std::move(cell); }

    void begin(DBConnection* connection);
    SqlStatus select(const string& statement, const SqlValues& values);
    int countRows(const char* table, const SqlCondition& condition);

    DBConnectionPool* const _pool = nullptr;
    std::unique_ptr<DBConnection> _pooled;
    DBConnection* _connection = nullptr;
    bool _discard = false;
    std::vector<SqlRow> _rows;
    size_t _nextRow = 0;
    SqlStatus _queryStatus = SqlError;
};
