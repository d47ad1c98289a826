// A file's contents on a record stream.
#pragma once

#include "stream/QvStream.h"
#include "util/FileDesc.h"

// One record: blocks, each an int length and that many padded bytes; then the int 0, or -1 when the sender could not
// read its file. Borrows the stream and the open file.
class NetFile {
public:
    enum Outcome {
        Done,
        FileFailed,  // on either side; the record is complete, so the conversation can go on
        StreamFailed // the conversation is over
    };

    NetFile(QvStream& stream, FileDesc& file, string name) : _stream(stream), _file(file), _name(std::move(name)) {}

    // These end the record, or skip to its end. After a failure errno is set.
    Outcome send();
    Outcome receiveFile();

    long bytesTransferred() const { return _bytes; }
    // The failure, as a line.
    const string& explain() const { return _explanation; }

private:
    Outcome fail(Outcome outcome, const char* action, int error);

    QvStream& _stream;
    FileDesc& _file;
    const string _name;
    long _bytes = 0;
    string _explanation;
};
