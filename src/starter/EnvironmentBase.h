// The sets of variables from which the environments of a step's programs are put together.
#pragma once

#include "job/StatusFile.h"
#include "starter/StepVariables.h"

#include <set>

class Step;

namespace starter {

// Each entry is "NAME=value". Entries are appended or overwritten, never removed, so a name can occur several times.
// Borrows the step and the status file.
class EnvironmentBase {
public:
    // Without a status file nothing is recorded for recovery.
    EnvironmentBase(Step& step, StatusFile* statusFile);

    // The variables that describe the step.
    void initPrologEnv(int classNice);
    void initResourceList(const Strings& hosts);
    // Like every entry of the prolog set, it is noted down, so that a successor's epilogs get it too.
    void addPrologVar(Variable variable, const string& value) { describe(variable, value); }

    // The first entry of that name in the user set, else in the user's own environment; it may be overwritten.
    string* findUserVar(std::string_view name);
    // One of the starter's own.
    void addUserVar(Variable variable, const string& value);
    // One that the user environment prolog has given.
    void addRecordedUserVar(const string& variable);

    Strings getTaskEnv() const { return concatenated({&task_env, &step_env, &user_env, &prolog_env}); }

protected:
    static Strings concatenated(std::initializer_list<const Strings*> sets);
    // Appends to the set, and notes the entry down as one of the prolog set.
    void record(Strings& set, string entry);
    void describe(Variable variable, const string& value) { record(prolog_env, entryOf(variable, value)); }
    void describe(Variable variable, int number, const string& value)
    {
        record(prolog_env, entryOf(variable, number, value));
    }
    // Overwrites the user's entry of that name, else adds one; either is the starter's own from then on.
    void setOrAdd(Variable variable, const string& value);
    // Whether the entry of the user set at this place is one that the starter made or overwrote.
    bool isStartersEntry(size_t index) const { return _startersEntries.contains(index); }
    // Refills the user set from the status file of an earlier starter: what the user environment prolog gave, and
    // what the starter put there itself. Gives the status file's result.
    int restoreUserSet();

    Step& _step;
    StatusFile* const _statusFile;
    Strings prolog_env; // describes the step
    Strings epilog_env; // the wait statuses of its programs
    Strings user_env;   // what the starter and the user environment prolog add to the user's own
    Strings task_env;   // login defaults
    Strings& step_env;  // the user's own, as submitted

    std::set<size_t> _startersEntries; // in the user set

private:
    // The two ways in which the starter puts its own entries into the user set, which a successor does again from the
    // notes in the status file.
    void addStartersEntry(const string& entry);
    // Whether it changed anything.
    bool setStartersEntry(const string& entry);
    void noteStartersEntry(const char* change, const string& entry);

    void describeIdentity();
    void describeAffinity();
    void describeTorvexBlock();
    void describeThreads();
    void describeSerialThreads();
    void describeParallelThreads(int threads);
};

} // namespace starter
