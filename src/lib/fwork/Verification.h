// Startd verification and drain confirmation: the requests that carry sets of execution daemons.
#pragma once

#include "fwork/TransAction.h"
#include "util/Hashtable.h"

// Host names, each mapped to itself. On the wire: a count and the names.
class HostTable : public RefcountedHashtable<string, string> {
public:
    void add(const string& host) { insert(host, host); }
    void addAll(const HostTable& other)
    {
        for (const auto& entry : other)
            add(entry.key());
    }
    Strings names() const
    {
        Strings all;
        for (const auto& entry : *this)
            all.push_back(entry.key());
        return all;
    }
};
