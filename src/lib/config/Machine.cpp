// The machine table, and the reference lines of machine records.
#include "config/Machine.h"

#include "thread/BTreeManager.h"
#include "util/Debug.h"

namespace {

BTreeManager<Machine>& machineNamePath()
{
    static auto* const table = new BTreeManager<Machine>("MachineSync");
    return *table;
}

bool tracesReferences()
{
    return debugOn(Debug::References) && debugOn(Debug::Machines);
}

} // namespace

Machine::Allocator Machine::_allocFcn = [] { return new Machine(); };

Machine* Machine::find_machine(const string& name)
{
    return machineNamePath().find(formFullHostname(name)).get();
}

Machine* Machine::get_machine(const string& name)
{
    if (Machine* const known = find_machine(name); known || name.empty())
        return known;
    const Ref<Machine> added = detached(name);
    const WriteLock hold(machineNamePath().lock(), machineNamePath().name());
    if (machineNamePath().do_enqueue(added, added->name))
        added->init();
    return machineNamePath().do_find(added->name).get();
}

Ref<Machine> Machine::detached(const string& name)
{
    Machine* const machine = _allocFcn();
    machine->name = formFullHostname(name);
    return machine;
}

Machine& Machine::local()
{
    static Machine* const machine = get_machine(localHostName());
    return *machine;
}

std::vector<Machine*> Machine::all()
{
    std::vector<Machine*> machines;
    const ReadLock hold(machineNamePath().lock(), machineNamePath().name());
    machines.reserve(machineNamePath().size());
    for (const Ref<Machine>& machine : machineNamePath().objects())
        machines.push_back(machine.get());
    return machines;
}

int Machine::nameCompare(const string& left, const string& right)
{
    return strcmpx(formFullHostname(left).c_str(), formFullHostname(right).c_str());
}

int Machine::get_ref(const char* label)
{
    const int count = RefCounted::get_ref(label);
    if (tracesReferences())
        dprintfx(Debug::Always, "+REF(MACHINE): %s: count incremented to %d, label %s.\n", name.c_str(), count,
                 label ? label : "NULL");
    return count;
}

int Machine::rel_ref(const char* label)
{
    if (!tracesReferences())
        return RefCounted::rel_ref(label);
    const string nameBeforeRelease = name;
    const int count = RefCounted::rel_ref(label);
    dprintfx(Debug::Always, "-REF(MACHINE): %s: count decremented to %d, label %s.\n", nameBeforeRelease.c_str(), count,
             label ? label : "NULL");
    return count;
}
