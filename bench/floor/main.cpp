// The least that a listing can cost: flat records through a record stream over loopback TCP, sorted and printed.
//
//     floor COUNT
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <rpc/types.h>
#include <rpc/xdr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned BlockSize = 64 * 1024;
constexpr unsigned TextSize = 32;

struct Record {
    std::array<char[TextSize], 6> texts;
    std::array<int, 14> numbers;
};

void check(bool succeeded, const char* what)
{
    if (succeeded)
        return;
    perror(what);
    exit(1);
}

int readBytes(void* fd, void* buffer, int length)
{
    const ssize_t count = read(*static_cast<int*>(fd), buffer, length);
    return count > 0 ? int(count) : -1;
}

int writeBytes(void* fd, void* buffer, int length)
{
    return int(write(*static_cast<int*>(fd), buffer, length));
}

XDR streamOn(int& fd, xdr_op direction)
{
    XDR stream{};
    xdrrec_create(&stream, BlockSize, BlockSize, &fd, readBytes, writeBytes);
    xdrrec_skiprecord(&stream);
    stream.x_op = direction;
    return stream;
}

void route(XDR& stream, Record& record)
{
    for (char* text : record.texts)
        check(xdr_string(&stream, &text, TextSize - 1), "xdr_string");
    for (int& number : record.numbers)
        check(xdr_int(&stream, &number), "xdr_int");
}

void sendRecords(int fd, int count)
{
    constexpr long Shuffle = 7919;
    XDR stream = streamOn(fd, XDR_ENCODE);
    Record record{{"", "user42", "batch", "users", "head.corval.test", "Idle"}, {}};
    for (int index = 0; index < count; ++index) {
        snprintf(record.texts[0], TextSize, "head.%d.0", index);
        record.numbers.fill(int(index * Shuffle % count));
        route(stream, record);
    }
    check(xdrrec_endofrecord(&stream, true), "xdrrec_endofrecord");
}

void listRecords(int fd, int count)
{
    XDR stream = streamOn(fd, XDR_DECODE);
    std::vector<Record> records(count);
    std::vector<const Record*> sorted;
    for (Record& record : records) {
        route(stream, record);
        sorted.push_back(&record);
    }
    std::ranges::sort(sorted, {}, [](const Record* record) { return record->numbers[0]; });
    for (const Record* const record : sorted)
        printf("%-24s %-10s %11d %-4s %3d %-12s %s\n", record->texts[0], record->texts[1], record->numbers[0],
               record->texts[5], record->numbers[1], record->texts[2], record->texts[4]);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc == 2 ? atoi(argv[1]) : 0;
    if (count <= 0)
        return fputs("Usage: floor COUNT\n", stderr), 2;

    sockaddr_in loopback{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    auto* const address = reinterpret_cast<sockaddr*>(&loopback);
    socklen_t length = sizeof loopback;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    check(bind(listener, address, length) == 0 && listen(listener, 1) == 0, "listen");
    check(getsockname(listener, address, &length) == 0, "getsockname");
    const int caller = socket(AF_INET, SOCK_STREAM, 0);
    check(connect(caller, address, length) == 0, "connect");

    const pid_t sender = fork();
    check(sender >= 0, "fork");
    if (sender == 0)
        return sendRecords(accept(listener, nullptr, nullptr), count), 0;
    close(listener);
    listRecords(caller, count);
    wait(nullptr);
}
