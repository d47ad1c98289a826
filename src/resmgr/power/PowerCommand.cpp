// Running the power command and reading its answers.
#include "resmgr/power/PowerCommand.h"

#include "thread/Process.h"
#include "util/UserId.h"

#include <algorithm>
#include <cstdio>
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

// The short names, joined by commas into as few lists as fit an argument each.
Strings stripNodeName(const Strings& nodes)
{
    Strings lists;
    for (const string& node : nodes) {
        if (lists.empty() || lists.back().length() > LongestHostList)
            lists.emplace_back();
        else
            lists.back() += ',';
        lists.back() += trim_domain(node);
    }
    return lists;
}

Strings powerActionOption()
{
    const string& action = settings().energy.powerAction;
    return action == "shutdown" ? Strings{"-o"} : action == "reset" ? Strings{"-r"} : Strings{};
}

// Runs "COMMAND HOSTS VERB -w 120 OPTIONS".
CommandResult ForkProcRunCmd(const string& command, const Strings& nodes, const char* verb, const Strings& options,
                             Collect collect)
{
    if (const auto odd = std::ranges::find_if_not(nodes, isPlainName); odd != nodes.end())
        return {.output = formatted("The node name \"%s\" cannot be given to %s.", odd->c_str(), command.c_str())};

    CommandResult whole{.waitStatus = 0, .output = {}};
    for (const string& hosts : stripNodeName(nodes)) {
        Strings words{command, hosts, verb, "-w", WaitSeconds};
        words.insert(words.end(), options.begin(), options.end());
        dprintfx(Debug::Progress, "Energy: command line is %s%s\n", join(words).c_str(),
                 collect == Collect::OutputAndErrors ? " 2>&1" : "");
        ProcessArgs arguments = ProcessArgs::of(std::move(words));
        if (getuid() == RootUid)
            arguments.user = RootUid;
        const CommandResult part = runCommand(std::move(arguments), collect);
        dprintfx(Debug::Progress, "ENERGY: %s rc = %d\n", __func__, part.waitStatus);
        if (part.startError)
            return {.output = formatted("Cannot run %s: %s", command.c_str(), errorText(part.startError))};
        whole.waitStatus |= part.waitStatus;
        whole.output += part.output;
    }
    return whole;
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

PowerResult PowerCommand::GetPowerState(const Strings& nodes) const
{
    const CommandResult ran = ForkProcRunCmd(ZANVIL, nodes, "state", {}, Collect::Output);
    return parseCmdResult(nodes, ran.output, !ran.succeeded());
}

PowerResult PowerCommand::ChangePowerState(const Strings& nodes, PowerOperation operation) const
{
    const bool suspends = operation == POWER_SUSPEND;
    dprintfx(Debug::Progress, suspends ? "The nodes will enter S3: %s\n" : "The nodes will be resumed from S3: %s\n",
             join(stripNodeName(nodes), ",").c_str());
    const CommandResult ran =
        ForkProcRunCmd(ZANVIL, nodes, suspends ? "suspend" : "wake", powerActionOption(), Collect::OutputAndErrors);
    if (ran.succeeded())
        return {};
    PowerResult result = parseCmdResult(nodes, ran.output, true);
    std::erase_if(result.messages, [](const auto& entry) { return !entry.second.contains("Error"); });
    return result;
}

} // namespace resmgr
