// The set-up of a command.
#include "process/ApiProcess.h"

#include "cluster/QvMachine.h"

void ApiProcess::create()
{
    QvMachine::useForTable();
    Settings::install(QvConfig::readSettings());
}

const Administration& ApiProcess::administration()
{
    static const auto* const stanzas = new Administration(QvConfig::readAdministration(settings()));
    return *stanzas;
}
