// What a master does for others when the configuration is in the database.
#pragma once

#include "db/Hosts.h"
#include "fwork/MachineQueue.h"

#include <deque>

namespace master {

// Any thread may call it.
class ConfigService {
public:
    void startGetConfigFromDBThread();
    // Returns after a check that began after the call has compared the database with the configuration in force, and
    // reconfigured the master when they differ. Callers that wait together share one check.
    void awaitDatabaseCheck();

    // Carried out in order, in the background.
    void requestHostRegistration(const string& host);
    void requestHostDeregistration(const string& host);

private:
    [[noreturn]] void getConfigFromDBThread();
    void queueRegistrationRequest(HostProcedure request);
    void hostRegistrationThread();
    std::optional<HostProcedure> nextRequest();

    Mutex get_db_conf_mtx;
    Condition start_get_db_conf_cnd{get_db_conf_mtx};
    Condition fin_get_db_conf_cnd{get_db_conf_mtx};
    bool _checking = false; // the thread runs
    int db_conf_req_count = 0;
    long _checksBegun = 0;
    long _checksEnded = 0;

    Mutex _registration_lock;
    std::deque<HostProcedure> _reg_request_queue;
    const Ref<LocalQueue> _worker = makeRef<LocalQueue>();
};

} // namespace master
