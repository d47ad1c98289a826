// Reading the command line, and the help.
#include "commands/qvrctl/Options.h"

#include "commands/cmdutil/CommandLine.h"

#include <algorithm>
#include <unistd.h>

namespace qvrctl {

namespace {

constexpr const char* Help = R"(	-H means "display usage"
	-v means "display command version"
	-q means "display error messages only"
	-g means "send command to all machines in the cluster"
	-h means "send command to <hostname>"

	Where <keyword> is one of
		"version"
		"start [drained]"
		"stop"
		"recycle"
		"reconfig"
		"dumplogs [buffer | locks]"
		"flush"
		"suspend"
		"drain [schedd | startd [<classlist> | allclasses]]"
		"resume [schedd | startd [<classlist> | allclasses]]"
		"purge <machinelist>"
		"capture <eventname>"
		"ckconfig"
		"rmshm"
)";

[[noreturn]] void short_usage(int code, const char* more = "")
{
    dprintfx(Debug::Error, "%1$s: Usage: qvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n%2$s", cmdName,
             more);
    exit(code);
}

[[noreturn]] void usage(const Options& options, int code)
{
    if (!options.silent)
        short_usage(code, Help);
    exit(code);
}

[[noreturn]] void refuseOption(const char* option, const char* earlier)
{
    printIncompatibility(option, earlier);
    short_usage(1);
}

void takeOption(Options& options, int letter)
{
    switch (letter) {
    case 'h':
        if (options.do_global)
            refuseOption("-h", "-g");
        options.host = optarg;
        break;
    case 'g':
        if (options.host)
            refuseOption("-g", "-h");
        options.do_global = true;
        break;
    case 'q':
        options.silent = true;
        break;
    case 'v':
        printVersion();
        exit(0);
    case 'H':
        usage(options, 0);
    case '?':
        short_usage(0);
    default:
        usage(options, 1);
    }
}

void takeKeyword(Options& options)
{
    switch (options.parms->setCtlParms(options.words)) {
    case CtlParms::Parsed:
        return;
    case CtlParms::NoMachineList:
        dprintfx(Debug::Error, "%1$s: 2512-181 No machinelist specified for purge. Command was not sent.\n", cmdName);
        break;
    case CtlParms::BadKeyword:
        dprintfx(Debug::Error, "%1$s: 2512-182 The keyword %2$s is not valid.\n", cmdName, options.keyword());
        break;
    case CtlParms::NoEventName:
        dprintfx(Debug::Error, "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n", cmdName);
        break;
    case CtlParms::BadDumpArgument:
        printInvalidInput(options.words[1].c_str(), "dumplogs");
        break;
    }
    usage(options, 1);
}

} // namespace

void printInvalidInput(const char* given, const char* keyword)
{
    dprintfx(Debug::Error, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n", cmdName,
             given, keyword);
}

Options Options::parse(int argc, char** argv)
{
    Options options;
    opterr = 0;
    for (int letter = 0; (letter = getopt(argc, argv, "+h:avgqs?H")) != -1;)
        takeOption(options, letter);
    options.words.assign(argv + optind, argv + argc);
    if (options.words.empty() || std::ranges::any_of(options.words, [](auto& word) { return word.starts_with("-"); }))
        usage(options, 1);
    takeKeyword(options);
    return options;
}

} // namespace qvrctl
