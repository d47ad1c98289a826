// Conditions and transactions.
#include "db/TxObject.h"

string sqlQuoted(const string& text)
{
    string literal = "'";
    for (const char character : text)
        literal.append(character == '\'' ? 2 : 1, character);
    return literal + '\'';
}

SqlCondition& SqlCondition::add(const string& test, SqlValue value)
{
    _tests += _tests.empty() ? test : " AND " + test;
    _values.push_back(std::move(value));
    return *this;
}

// LIKE has wildcards, and in SQLite it ignores case.
SqlCondition& SqlCondition::beginsWith(const char* column, const string& prefix)
{
    return add(formatted("SUBSTR(%s, 1, %d) = ?", column, prefix.length()), prefix);
}

string SqlCondition::describe() const
{
    string text;
    auto value = _values.begin();
    for (const char character : _tests) {
        if (character != '?')
            text += character;
        else if (const SqlValue& bound = *value++; std::holds_alternative<string>(bound))
            text += sqlQuoted(std::get<string>(bound));
        else if (std::holds_alternative<long>(bound))
            text += std::get<long>(bound);
        else
            text.appendf("%g", std::get<double>(bound));
    }
    return text;
}

TxObject::TxObject(DBConnection& connection)
{
    begin(&connection);
}

TxObject::TxObject(DBConnectionPool* pool) : _pool(pool), _pooled(pool ? pool->checkout() : nullptr)
{
    begin(_pooled.get());
}

void TxObject::begin(DBConnection* connection)
{
    if (connection && connection->setAutoCommit(false) == SqlSuccess)
        _connection = connection;
}

TxObject::~TxObject()
{
    const bool sound = rollback() == SqlSuccess && _connection->setAutoCommit(true) == SqlSuccess;
    if (_pooled)
        _pool->checkin(sound && !_discard ? std::move(_pooled) : nullptr);
}

SqlStatus TxObject::execStmt(const string& statement, const SqlValues& values)
{
    return _connection ? _connection->execute(statement, values) : SqlError;
}

SqlStatus TxObject::commit()
{
    return _connection ? _connection->endTransaction(true) : SqlError;
}

SqlStatus TxObject::rollback()
{
    return _connection ? _connection->endTransaction(false) : SqlError;
}

SqlStatus TxObject::select(const string& statement, const SqlValues& values)
{
    _rows.clear();
    _nextRow = 0;
    _queryStatus = _connection ? _connection->execute(statement, values, &_rows) : SqlError;
    if (_queryStatus != SqlSuccess)
        _rows.clear();
    return _queryStatus;
}

int TxObject::countRows(const char* table, const SqlCondition& condition)
{
    std::vector<SqlRow> rows;
    const string statement = string("SELECT COUNT(*) FROM ") + table + condition.where();
    if (!_connection || _connection->execute(statement, condition._values, &rows) != SqlSuccess || rows.empty())
        return SqlError;
    return parseInt(rows.front().front()).value_or(SqlError);
}
