// A region: machines that report to one region manager.
#pragma once

#include "cluster/QvMachine.h"
#include "fwork/Verification.h"

enum : QV_Specification {
    QV_VarAdapterHeartbeatInterval = 17121,
    QV_VarAdapterHeartbeatRetries = 17123,
    QV_VarRegionName = 140001,
    QV_VarRegionActiveRegionMgr = 140002,
    QV_VarRegionMgrList = 140003,
};

// Every accessor takes the region's lock, and gives a copy.
class QvRegion : public QvConfig {
public:
    static constexpr const char* NoManager = "None";
    static constexpr int DefaultHeartbeatInterval = 30;
    static constexpr int DefaultHeartbeatRetries = 2;

    QV_Type sub_type() const override { return QV_RegionType; }
    const AttributeTable& attributes() const override;
    void contextReadLock(QvStream*) override;
    void contextUnLock(QvStream*) override;

    const string& get_name() const { return name; }
    Strings get_region_mgr_list() const { return read(_managers); }
    void set_region_mgr_list(const Strings& managers) { write(_managers, managers); }
    string get_activeRegMgr() const { return read(_activeRegMgr); }
    void set_activeRegMgr(const string& machine) { write(_activeRegMgr, machine); }
    bool hasActiveRegMgr() const;
    bool mayBeManagedBy(const Machine& machine) const { return contains(get_region_mgr_list(), machine.name); }

    // A value below 1 is stored as the default.
    int get_adapterHeartbeatInterval() const { return read(_heartbeatInterval); }
    int get_adapterHeartbeatRetries() const { return read(_heartbeatRetries); }
    void setAdapterHeartbeat(int interval, int retries);

    // The startds of the region that wait for verification. Getting them takes them.
    void addStartdListToVerify(const HostTable& startds);
    Ref<HostTable> getStartdsToVerify();
    // To the active manager; dropped when there is none.
    void queueRegMgr(Ref<OutboundTransAction> transaction) const;

private:
    template <class Value>
    Value read(const Value& member, std::source_location place = std::source_location::current()) const
    {
        const ReadLock hold(lock(), place.function_name(), place);
        return member;
    }
    template <class Value>
    void write(Value& member, const Value& value, std::source_location place = std::source_location::current())
    {
        const WriteLock hold(lock(), place.function_name(), place);
        member = value;
    }

    Strings _managers;
    string _activeRegMgr = NoManager;
    int _heartbeatInterval = DefaultHeartbeatInterval;
    int _heartbeatRetries = DefaultHeartbeatRetries;
    Ref<HostTable> _startdsToVerify;
};
