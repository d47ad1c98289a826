// Waiting for an answer or a signal.
#include "commands/qvrconfig/Dialog.h"

#include "util/Debug.h"

#include <cctype>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace qvrconfig {

namespace {

// Asks questions while watching for termination signals. The constructor turns those signals into
// input on a descriptor, so that readCharacter can wait for them and for the keyboard in one poll.
// checkSignals throws GiveUp when one is pending.
constexpr char EndOfInput = 0;

} // namespace

Dialog::Dialog()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : TerminationSignals)
        sigaddset(&signals, signal);
    // Without the blocking, a signal would still have its usual effect instead of waiting for the
    // descriptor.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    _signals = FileDesc(signalfd(-1, &signals, SFD_CLOEXEC));
}

bool Dialog::interrupted() const
{
    // A timeout of 0 only looks. The signal is not read, so it stays pending and later calls
    // report it again.
    pollfd signals{_signals.fd(), POLLIN, 0};
    return poll(&signals, 1, 0) > 0;
}

void Dialog::checkSignals() const
{
    if (interrupted())
        throw GiveUp{1};
}

char Dialog::readCharacter() const
{
    pollfd sources[] = {{STDIN_FILENO, POLLIN, 0}, {_signals.fd(), POLLIN, 0}};
    poll(sources, std::size(sources), -1);
    // Comes before the read, so a signal wins over characters already typed.
    checkSignals();
    char character = EndOfInput;
    return read(STDIN_FILENO, &character, 1) == 1 ? character : EndOfInput;
}

void Dialog::confirm(const string& question) const
{
    for (const char* prompt = question.c_str();; prompt = "Enter y or n: ") {
        dprintfx(Debug::Output, "%s", prompt);
        const int answer = tolower(static_cast<unsigned char>(readCharacter()));
        // Drops the rest of the line, so that "yes" counts as one answer. An empty line skips this
        // loop and is asked again.
        for (int rest = answer; rest != '\n' && rest != EndOfInput;)
            rest = readCharacter();
        if (answer == 'y')
            return;
        if (answer == 'n' || answer == EndOfInput)
            throw GiveUp{answer == 'n' ? 0 : 1};
    }
}

} // namespace qvrconfig
