// The messages about a request's outcome.
#include "commands/qvrconfig/Results.h"

#include "commands/qvrconfig/Options.h"
#include "db/DBLibrary.h"
#include "util/Debug.h"

namespace qvrconfig {

namespace {

// Makes the call of qvr_config and turns its reply into messages and an exit code. runRequest
// sends the output lines to printSuccess, which words those of -d through describeValue, and sends
// failures to printFailure. Results are negative on failure and are cut to one byte for the shell,
// so -1 becomes 255 and -14 becomes 242.
constexpr int ExitCodeMask = 0xFF;
// The configuration interface's failures run from -1 down to this.
constexpr int LowestKnownResult = -14;

bool isDefault(const string& name)
{
    return equalIgnoringCase(name, "default");
}

// From "#group#value".
string describeInherited(const string& text)
{
    // For "#grp#5" the second mark is at 4, which gives group "grp" and value "5". A text without
    // a second mark, such as "NULL", gives nothing.
    const int second = text.find('#', 1);
    const string group = text.substr(1, second - 1);
    const string value = text.substr(second + 1);
    if (second < 0 || group.empty() || value.empty())
        return {};
    return isDefault(group) ? formatted("The configured default value: %1$s is used.\n", value.c_str())
                            : formatted("The configured value from machine group %1$s %2$s is used.\n", group.c_str(),
                                        value.c_str());
}

void printSuccess(QVR_config_op op, const Strings& output)
{
    // describeValue ends its own lines; the other output needs the line end added.
    for (const string& line : output)
        dprintfx(Debug::Output, "%s", (op == R_CONFIG_D ? describeValue(line) : line + '\n').c_str());
    // Changing or showing keywords and showing stanzas end without a closing message.
    if (op == R_CONFIG_I)
        dprintfx(Debug::Output, "%1$s: The database initialization has completed.\n", cmdName);
    else if (op != R_CONFIG_C && op != R_CONFIG_D && op != R_CONFIG_STANZA_D)
        dprintfx(Debug::Output, "%1$s: The database operation has completed.\n", cmdName);
}

} // namespace

string describeValue(const string& line)
{
    const int equals = line.find('=');
    // Split before the first equals sign, so colons and further equals signs in the value do no
    // harm. Lines without a host and a keyword give an empty string.
    const Strings names = split(line.substr(0, equals), ":");
    if (equals < 0 || names.size() < 2)
        return {};
    const char* const host = names[0].c_str();
    const char* const keyword = names[1].c_str();
    const string value = line.substr(equals + 1);

    // Lines for the default machine are shown without a host: "default:K=5" gives "K = 5".
    if (isDefault(host))
        return value == "NULL" ? formatted("No configured default value has been set for %1$s.\n", keyword)
                               : formatted("%1$s = %2$s\n", keyword, value.c_str());
    // The machine has no value of its own here. "n1:K=#default#5" prints that nothing is set for K
    // on n1, then that the default value 5 is used; "NULL" prints just the first sentence.
    if (value == "NULL" || value.starts_with("#"))
        return formatted("No configured value has been set for %1$s on %2$s.\n", keyword, host) +
               describeInherited(value);
    return formatted("%1$s:%2$s = %3$s\n", host, keyword, value.c_str());
}

void printFailure(QVR_config_result result)
{
    switch (result) {
    case R_CONFIG_BAD_DATA:
        return dprintfx(Debug::Error,
                        "%1$s: 2544-013 Configuration errors were found when checking the configuration data.\n",
                        cmdName);
    case R_CONFIG_NO_ODBC:
        return dprintfx(
            Debug::Error,
            "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
            cmdName, DBLibrary::Name);
    case R_CONFIG_NO_DATA_SOURCE:
        return dprintfx(
            Debug::Error,
            "%1$s: 2544-017 A value for the keyword CorvalDB is not specified in the master configuration file.\n",
            cmdName);
    case R_CONFIG_NO_CONNECTION:
    case R_CONFIG_DATABASE_FAILED:
        return dprintfx(Debug::Error, "%1$s: A database operation was not successful.\n", cmdName);
    default:
        // These results go to the database debug channel, not to the error channel; any error text
        // in the reply has been printed by runRequest.
        if (result >= LowestKnownResult && result < R_CONFIG_OK)
            return dprintfx(Debug::Database, "Ret %d from qvr_config.\n", result);
        return dprintfx(Debug::Database, "Unknown return code %d from qvr_config.\n", result);
    }
}

int refuseConfiguration(const QvError& refusal)
{
    dprintfx(Debug::Error, "%s", refusal.explain().c_str());
    printFailure(R_CONFIG_BAD_DATA);
    // The same exit code as runRequest gives when qvr_config reports bad data.
    return R_CONFIG_BAD_DATA & ExitCodeMask;
}

int runRequest(const ConfigRequest& request)
{
    const ConfigReply reply = qvr_config(request);
    // A change whose copy for users cannot be made stands.
    if (reply.result == R_CONFIG_COPY_FAILED)
        printSuccess(request.op, reply.output);
    // The detailed error comes before the command's general words. After R_CONFIG_COPY_FAILED it
    // follows the success message, because that change stands.
    if (reply.error)
        dprintfx(Debug::Error, "%s", reply.error->explain().c_str());
    if (reply.result == R_CONFIG_OK)
        printSuccess(request.op, reply.output);
    else
        printFailure(reply.result);
    return reply.result & ExitCodeMask;
}

} // namespace qvrconfig
