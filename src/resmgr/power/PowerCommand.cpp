// Running the power command and reading its answers.
#include "resmgr/power/PowerCommand.h"

#include "thread/Process.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace resmgr {

namespace {

constexpr const char* InstalledCommand = "/opt/vorlix/bin/zanvil";
constexpr const char* WaitSeconds = "120";
// The kernel takes no argument of more than 128 KiB.
constexpr int LongestHostList = 120 * 1024;

bool isPlainName(const string& name)
{
    const auto plain = [](unsigned char letter) { return isalnum(letter) || string("-_.").contains(letter); };
    return !name.empty() && name[0] != '-' && std::ranges::all_of(name, plain);
}

// The short names, joined by commas.
string stripNodeName(const Strings& nodes)
{
    Strings names;
    std::ranges::transform(nodes, std::back_inserter(names), [](const string& node) { return trim_domain(node); });
    return join(names, ",");
}

// One command line: "COMMAND HOSTS VERB -w 120 OPTIONS", unless a name could mean more than a host to the command.
struct CommandLine {
    Strings nodes;
    Strings words;
    string refusal; // when there are no words
};

// As few as have a host list that fits one argument.
std::vector<Strings> batchesOf(const Strings& nodes)
{
    std::vector<Strings> batches;
    int length = 0;
    for (const string& node : nodes) {
        if (batches.empty() || length > LongestHostList) {
            batches.emplace_back();
            length = 0;
        }
        batches.back().push_back(node);
        length += trim_domain(node).length() + 1;
    }
    return batches;
}

// A state query's line is traced in its caller's name.
std::vector<CommandLine> composeCmdStr(const string& command, const Strings& nodes, const char* verb,
                                       const Strings& options, Collect collect, const char* caller = nullptr)
{
    std::vector<CommandLine> lines;
    for (Strings& batch : batchesOf(nodes)) {
        CommandLine& line = lines.emplace_back(std::move(batch));
        if (const auto odd = std::ranges::find_if_not(line.nodes, isPlainName); odd != line.nodes.end()) {
            line.refusal = formatted("The node name \"%s\" cannot be given to %s", odd->c_str(), command.c_str());
            continue;
        }
        line.words = {command, stripNodeName(line.nodes), verb, "-w", WaitSeconds};
        line.words.insert(line.words.end(), options.begin(), options.end());
        if (caller)
            dprintfx(Debug::Progress, "%s: Energy: command line = %s.\n", caller, join(line.words).c_str());
        else
            dprintfx(Debug::Progress, "Energy: command line is %s%s\n", join(line.words).c_str(),
                     collect == Collect::OutputAndErrors ? " 2>&1" : "");
    }
    return lines;
}

// Unless the command fails for every batch, the failure of one is an error of each of its nodes.
template <class Command>
PowerResult inBatches(const std::vector<CommandLine>& lines, Command run)
{
    PowerResult whole;
    bool anyRan = false;
    for (const CommandLine& line : lines) {
        PowerResult part = run(line);
        anyRan |= !part.zanvil_failed;
        whole.messages.merge(part.messages);
        if (!part.zanvil_failed)
            continue;
        whole.zanvil_failed = part.zanvil_failed;
        for (const string& node : line.nodes)
            whole.messages[node] = "Error: " + part.zanvil_failed->substr(0, part.zanvil_failed->find('\n'));
    }
    return anyRan ? PowerResult{std::move(whole.messages), std::nullopt} : PowerResult{{}, whole.zanvil_failed};
}

// As a wait status tells it.
string endOf(int waitStatus)
{
    return WIFEXITED(waitStatus)                         ? formatted("exit status %d", WEXITSTATUS(waitStatus))
           : WIFSIGNALED(waitStatus) && waitStatus != -1 ? formatted("signal %d", WTERMSIG(waitStatus))
                                                         : formatted("status %d", waitStatus);
}

Strings powerActionOption()
{
    const string& action = settings().energy.powerAction;
    return action == "shutdown" ? Strings{"-o"} : action == "reset" ? Strings{"-r"} : Strings{};
}

// As root. A line that is refused gives its reason as the command's output.
CommandResult ForkProcRunCmd(const CommandLine& line, Collect collect)
{
    if (line.words.empty())
        return {.output = line.refusal};
    const string& command = line.words.front();
    dprintfx(Debug::Progress, "%s: Enter\n", __func__);
    ProcessArgs arguments = ProcessArgs::of(line.words);
    if (getuid() == RootUid)
        arguments.user = RootUid;
    CommandResult result = runCommand(std::move(arguments), collect);
    const int error = result.startError;
    const bool noChild = error && result.pid == 0;
    if (noChild && (error == EMFILE || error == ENFILE))
        dprintfx(Debug::Always, "ENERGY: ERROR: can't create pipe. %d\n", error);
    else if (noChild)
        dprintfx(Debug::Always, "ENERGY: ERROR: fork error.\n");
    if (result.pid > 0)
        dprintfx(Debug::Progress, "ENERGY: Vorlix pid = %u, status = %d.\n", unsigned(result.pid), result.waitStatus);
    dprintfx(Debug::Progress, "ENERGY: %s rc = %d\n", __func__, result.waitStatus);
    // This text reaches the nodes' callers, whatever ran short.
    if (noChild)
        return {.output = "ERROR: fork error in ResMgrDaemon::ForkProcRunCmd."};
    // The child could not run the program: say why, as a shell would have.
    if (error)
        return {.output = formatted("Cannot run %s: %s", command.c_str(), errorText(error))};
    // An empty text would tell the nodes' callers that all went well. Their lines end it with a full stop.
    if (!result.succeeded() && stripped(result.output).empty())
        result.output = formatted("%s failed with %s", command.c_str(), endOf(result.waitStatus).c_str());
    return result;
}

} // namespace

PowerResult parseCmdResult(const Strings& nodes, const string& output, bool failed)
{
    std::map<string, string> byShortName;
    for (const string& node : nodes)
        byShortName[trim_domain(node)] = node;

    PowerResult result;
    for (const string& line : linesOf(output)) {
        const int colon = line.find(':');
        if (colon < 0)
            continue;
        const string host = stripped(line.substr(0, colon));
        const string message = stripped(line.substr(colon + 1));
        dprintfx(Debug::Progress, "[EA]: %s: %s\n", host.c_str(), message.c_str());
        if (const auto node = byShortName.find(lowerCase(trim_domain(host))); node != byShortName.end())
            result.messages[node->second] = message;
        else if (failed && result.messages.empty())
            break;
        else
            dprintfx(Debug::Progress, "[EA]: %s was not asked for; its line is ignored.\n", host.c_str());
    }
    if (failed && result.messages.empty())
        result.zanvil_failed = output;
    return result;
}

bool isRecentVersion(const string& line)
{
    int major = 0, minor = 0, patch = 0;
    std::sscanf(line.c_str(), "%*s %9d.%9d.%9d", &major, &minor, &patch);
    return std::tuple(major, minor, patch) > std::tuple(2, 7, 0);
}

bool PowerCommand::check_zanvil()
{
    if (access(InstalledCommand, F_OK) == 0)
        ZANVIL = InstalledCommand;
    ProcessArgs arguments = ProcessArgs::of({ZANVIL, "-v"});
    arguments.descriptors[STDERR_FILENO] = ProcessArgs::Null;
    const CommandResult version = runCommand(std::move(arguments), Collect::Output);
    return version.succeeded() && isRecentVersion(version.output.substr(0, version.output.find('\n')));
}

PowerResult PowerCommand::GetPowerState(const Strings& nodes, const char* caller) const
{
    const std::vector<CommandLine> lines = composeCmdStr(ZANVIL, nodes, "state", {}, Collect::Output, caller);
    dprintfx(Debug::Progress, "%s: Enter\n", __func__);
    PowerResult result = inBatches(lines, [&](const CommandLine& line) {
        const CommandResult ran = ForkProcRunCmd(line, Collect::Output);
        return parseCmdResult(line.nodes, ran.output, !ran.succeeded());
    });
    dprintfx(Debug::Progress, "%s: Leave\n", __func__);
    return result;
}

PowerResult PowerCommand::ChangePowerState(const Strings& nodes, PowerOperation operation) const
{
    const bool suspends = operation == POWER_SUSPEND;
    dprintfx(Debug::Progress, suspends ? "The nodes will enter S3: %s\n" : "The nodes will be resumed from S3: %s\n",
             stripNodeName(nodes).c_str());
    const std::vector<CommandLine> lines =
        composeCmdStr(ZANVIL, nodes, suspends ? "suspend" : "wake", powerActionOption(), Collect::OutputAndErrors);
    const char* const name = __func__;
    dprintfx(Debug::Progress, "%s: Enter(%d)\n", name, operation);
    PowerResult result = inBatches(lines, [&](const CommandLine& line) {
        const CommandResult ran = ForkProcRunCmd(line, Collect::OutputAndErrors);
        PowerResult failed = ran.succeeded() ? PowerResult() : parseCmdResult(line.nodes, ran.output, true);
        std::erase_if(failed.messages, [](const auto& entry) { return !entry.second.contains("Error"); });
        for (const auto& [node, message] : failed.messages)
            dprintfx(Debug::Progress, "%s: %s: %s.\n", name, node.c_str(), message.c_str());
        return failed;
    });
    dprintfx(Debug::Progress, "%s: Leave(%d)\n", name, operation);
    return result;
}

} // namespace resmgr
