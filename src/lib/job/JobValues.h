// How the values of a job command file are written. Each reader throws QvError, with the entry's place.
#pragma once

#include "config/Values.h"
#include "job/StateNames.h"
#include "job/Step.h"

// The word's place among `words`, in any case.
int readWord(const ConfigEntry& entry, const string& word, StateNames words);
// "[[hours:]minutes:]seconds"
long readSeconds(const ConfigEntry& entry, const string& text);
// A number, with or without a unit of bytes.
long readAmount(const ConfigEntry& entry, const string& text);
// "hard[, soft]"; either may be "unlimited".
void readLimit(const ConfigEntry& entry, long (*read)(const ConfigEntry&, const string&), QvLimit& limit);
// An octal mask, as a step's letters.
string readUmask(const ConfigEntry& entry);

// "name(amount) ..."
ResourceReqList readResources(const ConfigEntry& entry);
// "name, protocol[, IP or US[, sharing[, level[, instances[, blocks]]]]]"
AdapterReq readAdapterReq(const ConfigEntry& entry);
// "id, instances, protocols, US or IP, windows, memory, buffers, groups, end points"
QvNetworkUsage readNetworkUsage(const ConfigEntry& entry);
// A type, or the name of a user-defined set.
void readRSet(const ConfigEntry& entry, RSetReq& request);
void readAffinityOptions(const ConfigEntry& entry, RSetReq& request);
// "core(count)" or "cpu(count)"
void readTaskAffinity(const ConfigEntry& entry, PCoreReq& request);
// "0,1 2,3"
std::vector<CpuUsage> readCpuUsages(const ConfigEntry& entry);
// "name host[:state] ..."
Ref<QvClusterAttribute> readCluster(const ConfigEntry& entry);
// "4x4x4x8x2[ torus mesh either torus]"
Shape5D readShape(const ConfigEntry& entry);
