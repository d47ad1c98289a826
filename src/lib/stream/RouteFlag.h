// The route flag: who sends a request to whom, and which one. Encoders read it to decide what travels.
#pragma once

#include <cstdint>
#include <initializer_list>

// Each value must stay within 0 to 15: RouteFlag gives a daemon four bits, and RouteDaemons has
// one of its 16 bits for each. The numbers travel inside the routed word, so both ends must agree
// on them.
enum QV_RouteDaemon : int {
    QV_XactIgnore = 0,
    QV_XactCommand = 1,
    QV_XactSchedd = 2,
    QV_XactCM = 3,
    QV_XactStartd = 4,
    QV_XactStarter = 5,
    QV_XactQueue = 6,
    QV_XactHistory = 7,
    QV_XactAPI = 8,
    QV_XactMaster = 9,
    QV_XactBuf = 10,
    QV_XactRegMgr = 11,
    QV_XactResd = 12,
    QV_XactConfigurator = 13,
};

// One word: the origin in bits 28 to 31, the destination in bits 24 to 27, the command code below.
class RouteFlag {
public:
    constexpr RouteFlag() = default;
    constexpr explicit RouteFlag(std::uint32_t word) : _word(word) {}
    // Masking keeps an oversized argument out of its neighbours' bits. Origin 2, destination 4 and
    // command 5 make 0x24000005.
    constexpr RouteFlag(QV_RouteDaemon origin, QV_RouteDaemon destination, int command)
        : _word((origin & DaemonMask) << OriginShift | (destination & DaemonMask) << DestinationShift |
                (command & CommandMask))
    {}

    constexpr std::uint32_t word() const { return _word; }
    // Needs no mask, as the shift leaves just the top four bits. A word that was decoded may yield
    // 14 or 15, which no enumerator names.
    constexpr QV_RouteDaemon origin() const { return QV_RouteDaemon(_word >> OriginShift); }
    constexpr QV_RouteDaemon destination() const { return QV_RouteDaemon(_word >> DestinationShift & DaemonMask); }
    constexpr int command() const { return static_cast<int>(_word & CommandMask); }
    constexpr RouteFlag withCommand(int command) const { return {origin(), destination(), command}; }
    constexpr bool operator==(const RouteFlag&) const = default;

    // QvStream::route finds this member by its signature; decoding overwrites the whole word,
    // unchecked.
    template <class Stream>
    bool route(Stream& stream)
    {
        return stream.route(_word);
    }

private:
    static constexpr int OriginShift = 28;
    static constexpr int DestinationShift = 24;
    static constexpr std::uint32_t DaemonMask = 0xF;
    static constexpr std::uint32_t CommandMask = 0xFFFFFF;

    std::uint32_t _word = 0;
};

// A set of the programs that route flags name.
class RouteDaemons {
public:
    // Implicit, so that a single daemon can stand where a set is expected.
    constexpr RouteDaemons(QV_RouteDaemon daemon) : _bits(1U << daemon) {}
    constexpr RouteDaemons(std::initializer_list<QV_RouteDaemon> daemons)
    {
        for (QV_RouteDaemon daemon : daemons)
            _bits |= 1U << daemon;
    }
    // The complement of the empty set, 0xFFFF, so it also holds 14 and 15.
    static constexpr RouteDaemons all() { return ~RouteDaemons(std::initializer_list<QV_RouteDaemon>()); }

    constexpr RouteDaemons operator~() const
    {
        RouteDaemons others = *this;
        // The complement is computed as an int; storing it keeps the low 16 bits.
        others._bits = ~_bits;
        return others;
    }
    constexpr bool contains(QV_RouteDaemon daemon) const { return _bits >> daemon & 1; }

private:
    std::uint16_t _bits = 0;
};
