// The region manager's mails to the administrators.
#pragma once

#include "cluster/QvAdapter.h"

namespace regmgr {

void mailToAdminSubnetDown(const string& subnet);
// About an adapter of the region manager's own machine.
void mailToAdminAdapterDown(const QvAdapter& adapter);

} // namespace regmgr
