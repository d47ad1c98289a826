// The pool of connections. No connection is made or tried under its lock.
#include "db/DBConnection.h"

#include <atomic>

namespace {

// Lends connections and takes them back, with one pool for the process. init fills it and then
// publishes it through thePool, which Instance reads without the lock. checkout reserves a place,
// then reuses an idle connection or opens one. Each connection that is lent must come back through
// one checkin, or its place stays taken.
std::atomic<DBConnectionPool*> thePool;

} // namespace

bool DBConnectionPool::init(const CfglocData& location, int minimum, int maximum, string* failure)
{
    // Made once and not deleted, so a pointer from Instance stays good when a later init changes
    // the location or the maximum.
    static auto* const pool = new DBConnectionPool;
    if (const MutexLock hold(pool->_lock); thePool && pool->_location == location && pool->_maximum == maximum)
        return true;

    std::vector<std::unique_ptr<DBConnection>> connections;
    // With a minimum of 0 nothing is connected, and init succeeds without reaching the database.
    while (std::ssize(connections) < minimum)
        if (!connections.emplace_back(std::make_unique<DBConnection>(location))->connect()) {
            if (failure)
                *failure = connections.back()->lastError();
            return false;
        }

    const MutexLock hold(pool->_lock);
    pool->_location = location;
    pool->_maximum = maximum;
    // The former idle connections land in the local vector, which is destroyed after the lock is
    // released.
    pool->_idle.swap(connections);
    thePool = pool;
    return true;
}

DBConnectionPool* DBConnectionPool::Instance()
{
    return thePool;
}

std::unique_ptr<DBConnection> DBConnectionPool::checkout()
{
    std::unique_ptr<DBConnection> connection;
    CfglocData location;
    {
        const MutexLock hold(_lock);
        if (_out >= _maximum)
            return nullptr;
        // The place is taken before the lock is released, so threads that are still connecting
        // count too: with a maximum of 2 and 1 out, a second caller gets in and a third gets null.
        ++_out;
        location = _location;
        if (!_idle.empty()) {
            connection = std::move(_idle.back());
            _idle.pop_back();
        }
    }
    // The server may have been restarted while the connection was idle.
    if (!connection || connection->execute("SELECT 1") != SqlSuccess)
        connection = DBConnection::open(location);
    if (!connection)
        checkin(nullptr);
    return connection;
}

void DBConnectionPool::checkin(std::unique_ptr<DBConnection> connection)
{
    const MutexLock hold(_lock);
    --_out;
    // With a maximum of 5, 2 still out and 3 idle, 2 + 3 < 5 fails and the connection is dropped.
    // So is one to a location that init has since replaced.
    if (connection && connection->location() == _location && _out + std::ssize(_idle) < _maximum)
        _idle.push_back(std::move(connection));
}
