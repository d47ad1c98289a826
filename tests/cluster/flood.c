/* Sends one datagram to a port for some seconds, from ordinary ports.

       flood [-r RATE] HOST PORT SECONDS HEX SENDERS [SOURCE...]

   Each of the SENDERS processes has a socket of its own for each SOURCE address, or one from the address that the
   system picks, sends from each in turn as fast as the machine can, or RATE a second from each, and prints how many it
   sent. A SOURCE need not be the machine's: an IPv6 one is bound as any user may bind one (IPV6_FREEBIND). */
#define _GNU_SOURCE
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { Batch = 256, Longest = 256, MostSources = 16 };

static double now(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec + clock.tv_nsec / 1e9;
}

static int sending(int failed)
{
    return failed >= 0 || errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED || errno == EINTR;
}

int main(int count, char** words)
{
    double rate = 0;
    for (int option; (option = getopt(count, words, "r:")) != -1;)
        if (option == 'r')
            rate = atof(optarg);
        else
            return 2;
    words += optind - 1;
    count -= optind - 1;
    if (count < 6 || count - 6 > MostSources)
        return fprintf(stderr, "usage: flood [-r RATE] HOST PORT SECONDS HEX SENDERS [SOURCE...]\n"), 2;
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
    int senders[MostSources], sources = count > 6 ? count - 6 : 1;
    for (int index = 0; index < sources; ++index) {
        struct addrinfo* source = NULL;
        const struct addrinfo numeric = {
            .ai_family = target->ai_family, .ai_socktype = SOCK_DGRAM, .ai_flags = AI_NUMERICHOST};
        if (count > 6 && getaddrinfo(words[6 + index], NULL, &numeric, &source) != 0)
            return fprintf(stderr, "flood: cannot read %s\n", words[6 + index]), 1;
        const int on = 1, sender = senders[index] = socket(target->ai_family, SOCK_DGRAM, 0);
        if (target->ai_family == AF_INET6)
            setsockopt(sender, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
        if (sender < 0 || (source && bind(sender, source->ai_addr, source->ai_addrlen) != 0) ||
            connect(sender, target->ai_addr, target->ai_addrlen) != 0)
            return perror("flood"), 1;
    }

    struct iovec piece = {bytes, length};
    struct mmsghdr messages[Batch];
    memset(messages, 0, sizeof messages);
    for (int index = 0; index < Batch; ++index) {
        messages[index].msg_hdr.msg_iov = &piece;
        messages[index].msg_hdr.msg_iovlen = 1;
    }
    const double start = now(), end = start + atof(words[3]);
    unsigned long sent = 0, rounds = 0;
    for (double at = start; at < end; at = now()) {
        const unsigned long due = rate ? (unsigned long)((at - start) * rate) + 1 : rounds + Batch;
        const int batch = due - rounds < Batch ? (int)(due - rounds) : Batch;
        for (int index = 0; index < sources && batch; ++index) {
            const int taken = sendmmsg(senders[index], messages, batch, 0);
            if (!sending(taken))
                return perror("flood"), 1;
            sent += taken > 0 ? taken : 0;
        }
        rounds += batch;
        if (rate)
            usleep(1000);
    }
    printf("%lu\n", sent);
    fflush(stdout);
    while (wait(NULL) > 0) {
    }
    return 0;
}
