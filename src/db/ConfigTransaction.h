// One request of qvr_config as one database transaction.
#pragma once

#include "db/ConfigInterface.h"
#include "db/StoredConfig.h"

class ConfigTransaction {
public:
    ConfigTransaction(DBConnection& connection, const MasterFile& masterFile)
        : _connection(connection), _transaction(connection), _masterFile(masterFile)
    {}

    // Commits when all went well, and tells nobody.
    ConfigReply run(const ConfigRequest& request);
    // After a change that stands, while the copy for users, of the database of that account, cannot be made.
    static ConfigReply notCopied(const string& reason, uid_t account);

    // The configuration around a change that succeeded.
    StoredConfig before;
    StoredConfig after;

private:
    ConfigReply change(const ConfigRequest& request);
    bool createTables();
    bool markChanged();
    bool mayChange();
    ConfigReply databaseFailure() const;
    ConfigReply committed() const;

    DBConnection& _connection;
    TxObject _transaction;
    const MasterFile& _masterFile;
};
