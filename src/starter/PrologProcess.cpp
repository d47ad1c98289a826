// Reading the user environment prolog's pipe.
#include "starter/PrologProcess.h"

#include "starter/Messages.h"
#include "thread/Dispatcher.h"

namespace starter {

FileDesc PrologProcess::initPipe()
{
    FileDesc childEnd;
    if (FileDesc::pipe(_pipe, childEnd))
        awaitOutput();
    return childEnd;
}

void PrologProcess::awaitOutput()
{
    Dispatcher::register_fd(_pipe.fd(), Dispatcher::Readable, [this] { readPipe(); });
}

void PrologProcess::readPipe()
{
    char bytes[4096];
    const ssize_t count = _pipe.read(bytes, sizeof bytes);
    if (count > 0) {
        _output.take({bytes, static_cast<size_t>(count)});
        return awaitOutput();
    }
    if (count < 0)
        dprintfx(Debug::Always, "%s Error from pipe read: errno=%d [%s]\n", step_id, errno, errorText(errno));
    closePipe();
    if (!running())
        StarterProcess::terminated();
}

void PrologProcess::terminated()
{
    if (!_pipe)
        StarterProcess::terminated();
}

void PrologProcess::closePipe()
{
    if (_pipe)
        Dispatcher::unregister_fd(_pipe.fd());
    _pipe.close();
}

} // namespace starter
