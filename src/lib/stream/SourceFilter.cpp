// The filter's program, assembled here, and its two tables.
#include "stream/SourceFilter.h"

#include "util/Debug.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/bpf.h>
#include <map>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A source as the table keys it: an IPv6 address, or an IPv4 one mapped into IPv6, as an IPv6 socket sees it.
struct Key {
    uint8_t bytes[16] = {};
};

// The bytes 8 to 11 of an IPv4 address's key, in front of the address.
constexpr uint8_t MappedPrefix[4] = {0, 0, 0xff, 0xff};

Key keyOf(const Address& source)
{
    Key key;
    const std::string_view bytes = source.bytes();
    if (bytes.size() == 4) {
        memcpy(key.bytes + 8, MappedPrefix, sizeof MappedPrefix);
        memcpy(key.bytes + 12, bytes.data(), 4);
    } else {
        memcpy(key.bytes, bytes.data(), std::min(bytes.size(), sizeof key.bytes));
    }
    return key;
}

// A source's current interval, which the program alone changes.
struct Arrivals {
    uint64_t began = 0; // nanoseconds on the kernel's monotonic clock
    uint64_t count = 0;
};

enum DropKind : uint32_t { Unproven, Stranger, TooFast, DropKinds };

long bpf(bpf_cmd command, bpf_attr& attributes)
{
    return syscall(SYS_bpf, command, &attributes, sizeof attributes);
}

FileDesc makeTable(bpf_map_type type, uint32_t keySize, uint32_t valueSize, uint32_t entries)
{
    bpf_attr attributes{};
    attributes.map_type = type;
    attributes.key_size = keySize;
    attributes.value_size = valueSize;
    attributes.max_entries = entries;
    return FileDesc(static_cast<int>(bpf(BPF_MAP_CREATE, attributes)));
}

// The kernel gives a value of a table of each processor's for every processor that may ever be there.
int possibleProcessors()
{
    std::ifstream listing("/sys/devices/system/cpu/possible");
    int count = 0;
    for (std::string range; std::getline(listing, range, ',');) {
        int first = 0, last = 0;
        const int read = sscanf(range.c_str(), "%d-%d", &first, &last);
        count += read == 2 ? last - first + 1 : read == 1 ? 1 : 0;
    }
    return std::max(count, 1);
}

// A program of the kernel's virtual machine, with jumps to named places.
class Assembly {
public:
    // The places that the program jumps to.
    enum Place { Ipv4, Found, NewInterval, Keep, Count, Drop };

    void add(uint8_t code, uint8_t destination, uint8_t source, int16_t offset, int32_t immediate)
    {
        _code.push_back(
            bpf_insn{.code = code, .dst_reg = destination, .src_reg = source, .off = offset, .imm = immediate});
    }
    void jump(uint8_t code, uint8_t destination, uint8_t source, int32_t immediate, Place to)
    {
        _jumps.emplace_back(_code.size(), to);
        add(BPF_JMP | code, destination, source, 0, immediate);
    }
    // Two instructions: a 64-bit constant, or with a source of BPF_PSEUDO_MAP_FD a table's descriptor.
    void load64(uint8_t destination, uint8_t source, uint64_t value)
    {
        add(BPF_LD | BPF_DW | BPF_IMM, destination, source, 0, static_cast<int32_t>(value));
        add(0, 0, 0, 0, static_cast<int32_t>(value >> 32));
    }
    void place(Place name) { _places[name] = static_cast<int>(_code.size()); }

    std::vector<bpf_insn> finished()
    {
        for (const auto& [at, to] : _jumps)
            _code[at].off = static_cast<int16_t>(_places.at(to) - static_cast<int>(at) - 1);
        return _code;
    }

private:
    std::vector<bpf_insn> _code;
    std::map<Place, int> _places;
    std::vector<std::pair<size_t, Place>> _jumps;
};

// The stack, below its top in R10: the datagram's first bytes, from the UDP header on, at 8-byte alignment.
constexpr int16_t KeyAt = -16, DropKindAt = -20, VersionAt = -24, HeaderAt = -40;
constexpr int32_t UdpHeader = 8;
static_assert(HeaderAt + UdpHeader + int(SourceFilter::LongestBeginning) <= VersionAt);

// Goes on only with a datagram from a reserved port that begins so; the beginning, with zeros after it, is compared as
// one word. R8 holds the kind of a drop.
void requireReservedPort(Assembly& program, std::string_view beginning)
{
    using enum Assembly::Place;
    uint64_t word = 0;
    if (!beginning.empty()) // an empty view may have no data at all
        memcpy(&word, beginning.data(), beginning.size());
    program.add(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_10, 0, HeaderAt, 0);
    program.add(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_10, 0, HeaderAt + UdpHeader, 0);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_1, BPF_REG_6, 0, 0);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_2, 0, 0, 0);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_3, BPF_REG_10, 0, 0);
    program.add(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_3, 0, 0, HeaderAt);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_4, 0, 0, UdpHeader + static_cast<int32_t>(beginning.size()));
    program.add(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_skb_load_bytes);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_8, 0, 0, Unproven);
    program.jump(BPF_JNE | BPF_K, BPF_REG_0, 0, 0, Count);                      // shorter than the beginning
    program.add(BPF_LDX | BPF_MEM | BPF_H, BPF_REG_1, BPF_REG_10, HeaderAt, 0); // the source port
    program.add(BPF_ALU | BPF_END | BPF_TO_BE, BPF_REG_1, 0, 0, 16);
    program.jump(BPF_JEQ | BPF_K, BPF_REG_1, 0, 0, Count);
    program.jump(BPF_JGE | BPF_K, BPF_REG_1, 0, IPPORT_RESERVED, Count);
    program.add(BPF_LDX | BPF_MEM | BPF_DW, BPF_REG_1, BPF_REG_10, HeaderAt + UdpHeader, 0);
    program.load64(BPF_REG_2, 0, word);
    program.jump(BPF_JNE | BPF_X, BPF_REG_1, BPF_REG_2, 0, Count);
}

// Fills the key from the IP header: of IPv6 the source at 8, of IPv4 the source at 12 behind the mapped prefix.
void loadSource(Assembly& program)
{
    using enum Assembly::Place;
    const auto loadBytes = [&](int32_t offset, int16_t to, int32_t length) {
        program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_1, BPF_REG_6, 0, 0);
        program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_2, 0, 0, offset);
        program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_3, BPF_REG_10, 0, 0);
        program.add(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_3, 0, 0, to);
        program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_4, 0, 0, length);
        program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_5, 0, 0, BPF_HDR_START_NET);
        program.add(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_skb_load_bytes_relative);
        program.jump(BPF_JNE | BPF_K, BPF_REG_0, 0, 0, Drop);
    };
    program.add(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_10, 0, KeyAt, 0);
    program.add(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_10, 0, KeyAt + 8, 0);
    loadBytes(0, VersionAt, 1);
    program.add(BPF_LDX | BPF_MEM | BPF_B, BPF_REG_0, BPF_REG_10, VersionAt, 0);
    program.add(BPF_ALU64 | BPF_RSH | BPF_K, BPF_REG_0, 0, 0, 4);
    program.jump(BPF_JEQ | BPF_K, BPF_REG_0, 0, 4, Ipv4);
    program.jump(BPF_JNE | BPF_K, BPF_REG_0, 0, 6, Drop);
    loadBytes(8, KeyAt, 16);
    program.jump(BPF_JA, 0, 0, 0, Found);
    program.place(Ipv4);
    int32_t prefix = 0;
    memcpy(&prefix, MappedPrefix, sizeof prefix);
    program.add(BPF_ST | BPF_MEM | BPF_W, BPF_REG_10, 0, KeyAt + 8, prefix);
    loadBytes(12, KeyAt + 12, 4);
}

// R6 holds the datagram throughout, R7 the source's arrivals, R8 the kind of a drop.
std::vector<bpf_insn> keepingSources(int sources, int drops, int most, uint64_t interval, std::string_view beginning)
{
    using enum Assembly::Place;
    Assembly program;
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_6, BPF_REG_1, 0, 0);
    requireReservedPort(program, beginning);
    loadSource(program);

    program.place(Found);
    program.load64(BPF_REG_1, BPF_PSEUDO_MAP_FD, sources);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_2, BPF_REG_10, 0, 0);
    program.add(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_2, 0, 0, KeyAt);
    program.add(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_8, 0, 0, Stranger);
    program.jump(BPF_JEQ | BPF_K, BPF_REG_0, 0, 0, Count);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_7, BPF_REG_0, 0, 0);
    program.add(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_ktime_get_ns);
    program.add(BPF_LDX | BPF_MEM | BPF_DW, BPF_REG_1, BPF_REG_7, offsetof(Arrivals, began), 0);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_2, BPF_REG_0, 0, 0);
    program.add(BPF_ALU64 | BPF_SUB | BPF_X, BPF_REG_2, BPF_REG_1, 0, 0);
    program.load64(BPF_REG_3, 0, interval);
    program.jump(BPF_JGT | BPF_X, BPF_REG_2, BPF_REG_3, 0, NewInterval);
    // Past the few of this interval a flood only reads, so the processors that it comes in on share the line.
    program.add(BPF_LDX | BPF_MEM | BPF_DW, BPF_REG_1, BPF_REG_7, offsetof(Arrivals, count), 0);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_8, 0, 0, TooFast);
    program.jump(BPF_JGE | BPF_K, BPF_REG_1, 0, most, Count);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_1, 0, 0, 1);
    program.add(BPF_STX | BPF_ATOMIC | BPF_DW, BPF_REG_7, BPF_REG_1, offsetof(Arrivals, count), BPF_ADD);
    program.jump(BPF_JA, 0, 0, 0, Keep);

    // Two processors that begin an interval at once let one more through.
    program.place(NewInterval);
    program.add(BPF_STX | BPF_MEM | BPF_DW, BPF_REG_7, BPF_REG_0, offsetof(Arrivals, began), 0);
    program.add(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_7, 0, offsetof(Arrivals, count), 1);
    program.place(Keep);
    program.add(BPF_LDX | BPF_MEM | BPF_W, BPF_REG_0, BPF_REG_6, offsetof(__sk_buff, len), 0);
    program.add(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);

    program.place(Count);
    program.add(BPF_STX | BPF_MEM | BPF_W, BPF_REG_10, BPF_REG_8, DropKindAt, 0);
    program.load64(BPF_REG_1, BPF_PSEUDO_MAP_FD, drops);
    program.add(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_2, BPF_REG_10, 0, 0);
    program.add(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_2, 0, 0, DropKindAt);
    program.add(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem);
    program.jump(BPF_JEQ | BPF_K, BPF_REG_0, 0, 0, Drop);
    program.add(BPF_LDX | BPF_MEM | BPF_DW, BPF_REG_1, BPF_REG_0, 0, 0);
    program.add(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_1, 0, 0, 1);
    program.add(BPF_STX | BPF_MEM | BPF_DW, BPF_REG_0, BPF_REG_1, 0, 0);
    program.place(Drop);
    program.add(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0);
    program.add(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
    return program.finished();
}

FileDesc load(const std::vector<bpf_insn>& instructions)
{
    static const char License[] = "Proprietary"; // the program calls no helper that asks for another
    char verdict[4096] = "";
    bpf_attr attributes{};
    attributes.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
    attributes.insns = reinterpret_cast<uintptr_t>(instructions.data());
    attributes.insn_cnt = static_cast<uint32_t>(instructions.size());
    attributes.license = reinterpret_cast<uintptr_t>(License);
    FileDesc loaded(static_cast<int>(bpf(BPF_PROG_LOAD, attributes)));
    if (!loaded && errno == EINVAL) { // the verifier's reason, for whoever changes the program
        const int error = errno;
        attributes.log_buf = reinterpret_cast<uintptr_t>(verdict);
        attributes.log_size = sizeof verdict;
        attributes.log_level = 1;
        FileDesc(static_cast<int>(bpf(BPF_PROG_LOAD, attributes)));
        dprintfx(Debug::Always, "The kernel refused a datagram filter: %s\n", verdict);
        errno = error;
    }
    return loaded;
}

} // namespace

SourceFilter::SourceFilter(FileDesc sources, FileDesc drops, size_t room)
    : _sources(std::move(sources)), _drops(std::move(drops)), _room(room)
{}

std::optional<SourceFilter> SourceFilter::make(size_t room, int most, long interval, std::string_view beginning)
{
    if (beginning.size() > LongestBeginning) {
        errno = EINVAL;
        return std::nullopt;
    }
    const CallingUser root; // who alone may make tables and programs
    room = std::clamp<size_t>(room, 1, UINT32_MAX);
    SourceFilter filter(makeTable(BPF_MAP_TYPE_HASH, sizeof(Key), sizeof(Arrivals), static_cast<uint32_t>(room)),
                        makeTable(BPF_MAP_TYPE_PERCPU_ARRAY, sizeof(uint32_t), sizeof(uint64_t), DropKinds), room);
    if (!filter._sources || !filter._drops)
        return std::nullopt;
    filter._program =
        load(keepingSources(filter._sources.fd(), filter._drops.fd(), most, uint64_t(interval) * 1'000'000, beginning));
    if (!filter._program)
        return std::nullopt;
    return filter;
}

bool SourceFilter::admit(const Address& source) const
{
    const Key key = keyOf(source);
    const Arrivals none;
    bpf_attr attributes{};
    attributes.map_fd = _sources.fd();
    attributes.key = reinterpret_cast<uintptr_t>(&key);
    attributes.value = reinterpret_cast<uintptr_t>(&none);
    attributes.flags = BPF_NOEXIST;
    return bpf(BPF_MAP_UPDATE_ELEM, attributes) == 0 || errno == EEXIST;
}

void SourceFilter::forget(const Address& source) const
{
    const Key key = keyOf(source);
    bpf_attr attributes{};
    attributes.map_fd = _sources.fd();
    attributes.key = reinterpret_cast<uintptr_t>(&key);
    bpf(BPF_MAP_DELETE_ELEM, attributes);
}

bool SourceFilter::attachTo(const QvSocket& socket) const
{
    const int program = _program.fd();
    return setsockopt(socket.fd(), SOL_SOCKET, SO_ATTACH_BPF, &program, sizeof program) == 0;
}

SourceFilter::Drops SourceFilter::drops() const
{
    static const int processors = possibleProcessors();
    uint64_t counts[DropKinds] = {};
    std::vector<uint64_t> each(processors);
    for (uint32_t kind = 0; kind < DropKinds; ++kind) {
        bpf_attr attributes{};
        attributes.map_fd = _drops.fd();
        attributes.key = reinterpret_cast<uintptr_t>(&kind);
        attributes.value = reinterpret_cast<uintptr_t>(each.data());
        if (bpf(BPF_MAP_LOOKUP_ELEM, attributes) == 0)
            for (const uint64_t count : each)
                counts[kind] += count;
    }
    return {counts[Unproven], counts[Stranger], counts[TooFast]};
}
