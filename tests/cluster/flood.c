/* Sends one datagram to a port as fast as the machine can, for some seconds, from ordinary ports.

       flood HOST PORT SECONDS HEX SENDERS [SOURCE]

   Each of the SENDERS processes has a socket of its own, from the SOURCE address if one is given, and prints how many
   it sent. */
#define _GNU_SOURCE
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { Batch = 256, Longest = 256 };

static double now(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec + clock.tv_nsec / 1e9;
}

int main(int count, char** words)
{
    if (count != 6 && count != 7)
        return fprintf(stderr, "usage: flood HOST PORT SECONDS HEX SENDERS [SOURCE]\n"), 2;
    unsigned char bytes[Longest];
    size_t length = 0;
    for (const char* hex = words[4]; hex[0] && hex[1] && length < Longest; hex += 2)
        sscanf(hex, "%2hhx", &bytes[length++]);

    const struct addrinfo hints = {.ai_socktype = SOCK_DGRAM};
    struct addrinfo* target = NULL;
    if (getaddrinfo(words[1], words[2], &hints, &target) != 0)
        return fprintf(stderr, "flood: cannot resolve %s\n", words[1]), 1;
    for (int others = atoi(words[5]) - 1; others > 0 && fork() > 0; --others) {
    }
    struct addrinfo* source = NULL;
    const struct addrinfo numeric = {
        .ai_family = target->ai_family, .ai_socktype = SOCK_DGRAM, .ai_flags = AI_NUMERICHOST};
    if (count == 7 && getaddrinfo(words[6], NULL, &numeric, &source) != 0)
        return fprintf(stderr, "flood: cannot read %s\n", words[6]), 1;
    const int sender = socket(target->ai_family, SOCK_DGRAM, 0);
    if (sender < 0 || (source && bind(sender, source->ai_addr, source->ai_addrlen) != 0) ||
        connect(sender, target->ai_addr, target->ai_addrlen) != 0)
        return perror("flood"), 1;

    struct iovec piece = {bytes, length};
    struct mmsghdr messages[Batch];
    memset(messages, 0, sizeof messages);
    for (int index = 0; index < Batch; ++index) {
        messages[index].msg_hdr.msg_iov = &piece;
        messages[index].msg_hdr.msg_iovlen = 1;
    }
    const double end = now() + atof(words[3]);
    unsigned long sent = 0;
    while (now() < end) {
        const int taken = sendmmsg(sender, messages, Batch, 0);
        if (taken > 0)
            sent += taken;
        else if (errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED && errno != EINTR)
            return perror("flood"), 1;
    }
    printf("%lu\n", sent);
    fflush(stdout);
    while (wait(NULL) > 0) {
    }
    return 0;
}
