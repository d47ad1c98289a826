// The control command of the stand-ins.
#include "fwork/Channel.h"
#include "process/ApiProcess.h"
#include "sdo/Element.h"
#include "standins/common/Control.h"
#include "util/Files.h"
#include "util/Printer.h"
#include "util/QvError.h"

#include <algorithm>
#include <csignal>

namespace standin {

namespace {

constexpr const char* Usage = R"(Usage: standin startd|schedd|negotiator|kbdd ORDER [WORD...]
       standin startd|schedd|negotiator|kbdd received
       standin send DAEMON HOST CODE [TYPE:VALUE...] [reply TYPE...]
The HOST of the DAEMON starter is a socket's path, or HOST:PORT.
Types: i int, l long, s string, S list of strings (a,b), e int as an element.
)";

int order(const string& daemon, const Strings& words)
{
    if (words.front() == "received") {
        const string path = settings().logDirectory + '/' + daemon + ".received";
        return fputs((readFile(path + ".old").value_or("") + readFile(path).value_or("")).c_str(), stdout) < 0;
    }

    // A job's file is read here, with the rights of whoever submits it.
    Strings sent = words;
    if (sent.size() == 2 && sent[0] == "submit") {
        const std::optional<string> text = readFile(sent[1]);
        if (!text)
            throw QvError(formatted("standin: Cannot read %s: %s\n", sent[1].c_str(), errorText(errno)));
        sent.push_back(*text);
    }
    bool obeyed = false;
    string answer;
    Channel channel(Destination::onPath(QV_XactIgnore, controlSocket(daemon)));
    if (!channel)
        throw QvError("standin: " + daemon + " does not run on this machine.\n");
    const bool answered = channel.call(
        OrderCmd, [&](QvStream& stream) { return stream.sendRecord(sent) && stream.receiveRecord(obeyed, answer); });
    if (!answered && words.front() == "exit")
        return 0;
    if (!obeyed)
        throw QvError(answered ? answer : "standin: " + daemon + " did not answer.\n");
    if (!answer.empty())
        puts(answer.c_str());
    return 0;
}

Destination destinationOf(const string& daemon, const string& host)
{
    static const std::pair<const char*, Destination (*)(string)> daemons[] = {
        {"master", Destination::master},       {"resource_mgr", Destination::resourceManager},
        {"startd", Destination::startd},       {"region_mgr", Destination::regionManager},
        {"schedd", Destination::schedd},       {"negotiator", Destination::negotiator},
        {"collector", Destination::collector},
    };
    if (daemon == "starter" && host.starts_with("/"))
        return Destination::onPath(QV_XactStarter, host);
    if (const int colon = host.rfind(':'); daemon == "starter")
        return Destination::onPort(QV_XactStarter, host.substr(0, colon), parseInt(host.substr(colon + 1)).value_or(0));
    for (const auto& [name, destination] : daemons)
        if (daemon == name)
            return destination(formFullHostname(host));
    throw QvError(Usage);
}

bool putValue(QvStream& stream, const string& word)
{
    const string text = word.substr(2);
    int number = parseInt(text).value_or(0);
    switch (word[0]) {
    case 'i':
        return stream.put(number);
    case 'l':
        return stream.put(parseLong(text).value_or(0));
    case 's':
        return stream.put(text);
    case 'S':
        return stream.put(split(text, ","));
    case 'e':
        return Element::routeInt(stream, number);
    default:
        throw QvError(Usage);
    }
}

// A line for each value, or for each item of a list.
bool printValue(QvStream& stream, const string& type)
{
    int number = 0;
    long large = 0;
    Strings texts(1);
    switch (type[0]) {
    case 'i':
        return stream.get(number) && printf("%d\n", number);
    case 'e':
        return Element::routeInt(stream, number) && printf("%d\n", number);
    case 'l':
        return stream.get(large) && printf("%ld\n", large);
    case 's':
        return stream.get(texts[0]) && puts(texts[0].c_str());
    case 'S':
        return stream.get(texts) && std::ranges::all_of(texts, [](const string& text) { return puts(text.c_str()); });
    default:
        throw QvError(Usage);
    }
}

int send(const Strings& words)
{
    if (words.size() < 3)
        throw QvError(Usage);
    const auto reply = std::ranges::find(words, "reply");
    const auto conversation = [&](QvStream& stream) {
        if (!std::all_of(words.begin() + 3, reply, [&](const string& word) { return putValue(stream, word); }) ||
            !stream.endofrecord())
            return false;
        stream.decode();
        return reply == words.end() ||
               std::all_of(reply + 1, words.end(), [&](const string& type) { return printValue(stream, type); });
    };
    Channel channel(destinationOf(words[0], words[1]));
    if (!channel || !channel.call(parseInt(words[2]).value_or(EOCMD), conversation))
        throw QvError("standin: The request failed.\n");
    channel.finish();
    return 0;
}

} // namespace

} // namespace standin

int main(int argc, char** argv)
try {
    if (argc < 3)
        throw QvError(standin::Usage);
    signal(SIGPIPE, SIG_IGN);
    ApiProcess::create();
    const Strings words(argv + 2, argv + argc);
    return string(argv[1]) == "send" ? standin::send(words) : standin::order(argv[1], words);
} catch (const QvError& error) {
    fputs(error.explain().c_str(), stderr);
    return 1;
}
