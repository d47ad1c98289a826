// The user proxy's conversation with the scheduler daemon, on standard input and output.
#pragma once

#include "schedd/DaemonPipe.h"
#include "schedd/ProxyExit.h"
#include "schedd/ProxyOptions.h"
#include "stream/NetFile.h"

namespace schedd {

// The first stage runs as root, reads the user's credential and executes the program again as that user. The second
// does the work. Every record that it sends is flushed at once, and the two sides take turns.
class QvUserProxy {
public:
    enum ExitCode {
        Done = 0,
        NotReady = 1,
        Usage = 2,
        ReadyNotSent = 4,
        ListsNotRead = 8,
        CopyFailed = 10,
        SendingFailed = 12,
        ReceivingFailed = 14,
        DeletingFailed = 16,
        JobRefused = -1,
        JobFileNotReceived = -2,
        JobNotSent = -3,
    };

    explicit QvUserProxy(ProxyOptions options) : _options(std::move(options)) {}

    [[noreturn]] void run();

private:
    // What an acknowledgement says. Only Failed carries the message.
    enum Result { Severe = -1, Failed = 0, Succeeded = 1 };
    enum JobFlag { Parsed = 1, NotParsed = 2, WrongStepCount = 3 };

    // Returns only after a failure, with the message.
    string becomeUser();
    ExitCode work();

    // The job command file (JobFilePhase.cpp)
    ExitCode parseUsersJCF();
    bool receiveUsersJCF(FileDesc& file, const char* name);
    JobFlag parseJob(const char* name, Ref<Job>& job) const;
    bool sendJob(Job& job);

    // The other files (FilePhase.cpp)
    ExitCode transferFiles();
    bool getFileLists();
    Result writeFileToPipe(const string& source);
    Result readFileFromPipe(const string& destination);
    Result receiveInto(TemporaryFile& file, const string& destination);
    Result resultOf(const NetFile& transfer, NetFile::Outcome outcome);
    Result deleteFiles();
    Result localFileCopy();
    void acknowledge(Result result);

    const ProxyOptions _options;
    DaemonPipe input{0};
    DaemonPipe output{1};
    QvStream input_stream{input};
    QvStream output_stream{output};
    Vector<string> source_file_list;
    Vector<string> dest_file_list;
    Vector<string> delete_file_list;
    string _message; // every failure so far
};

} // namespace schedd
