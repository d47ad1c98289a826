// What the requests that end their reply with the ending integer have in common.
#pragma once

#include "api/QueryParms.h"

namespace resmgr {

class UserCommand : public InboundTransAction {
protected:
    // Ends the reply with an integer element that says what CmdUser is, and sends it.
    bool send_ending_integer();

    string CmdUser; // as the request states it

private:
    bool isAdministrator() const;
};

// A listing that anybody may ask for: QueryParms in, records and the ending integer out. It runs without the control
// lock. Writing a reply never waits for the peer, so records are routed under their locks.
class Query : public Concurrent<UserCommand> {
public:
    bool accepts(const Caller&) const override { return true; }
    const Vector<int>* specificationVector() override { return &parms.specifications; }
    bool do_command() final;

protected:
    // The first names the class in the log, the second what is asked for.
    Query(const char* name, const char* subject) : _name(name), _subject(subject) {}

    // Writes the whole reply, the ending integer too.
    virtual bool answer() = 0;
    // Where the configuration demands it, whether the stated user exists on this machine.
    bool namesAcceptableUser() const;

    QueryParms parms;

private:
    const char* const _name;
    const char* const _subject;
};

} // namespace resmgr
