// The bytes of values and records, and what a stream does with bad ones.
#include "tests/unit/support/Encoding.h"
#include "util/FileDesc.h"

#include <climits>
#include <gmock/gmock.h>
#include <map>
#include <optional>
#include <sys/resource.h>

namespace {

using testing::ElementsAre;

// The top bit of a fragment's header marks the last fragment of a record; the other bits hold its
// length in bytes. Last | 24 is 0x80000018, a closing fragment of six words.
constexpr unsigned Last = 0x80000000;

datum words(std::initializer_list<unsigned> values)
{
    datum bytes;
    for (const unsigned value : values) {
        const unsigned bigEndian = htobe32(value);
        bytes.append(&bigEndian, sizeof bigEndian);
    }
    return bytes;
}

// Linux gives ru_maxrss in kilobytes. It is a peak that does not fall again, so a difference of
// two calls shows only growth beyond all earlier use.
long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

TEST(RecordStream, ValuesHaveTheirDocumentedBytes)
{
    // An int or a bool takes one word, a long or a double two with the high one first: six words,
    // so 24 bytes.
    EXPECT_EQ(encoded(-2, 3L, 1.0, true), words({Last | 24, 0xfffffffe, 0, 3, 0x3ff00000, 0, 1}));
    // A text is its length and its bytes, filled up with zeros to whole words: five letters take
    // two words, and an empty text is its length alone.
    EXPECT_EQ(encoded("abcde", "", datum("\0\1", 2)), words({Last | 24, 5, 0x61626364, 0x65000000, 0, 2, 0x10000}));
    // A Vector sends its count and its increment, here 2 and 5, before the elements; a std::vector
    // sends just the count.
    EXPECT_EQ(encoded(Vector<int>{7, 8}, std::vector{9}), words({Last | 24, 2, 5, 7, 8, 1, 9}));
    // An optional is a word saying whether a value follows. An array has a fixed size and so sends
    // no count.
    EXPECT_EQ(encoded(std::optional<int>(), std::optional(4), std::array{5, 6}), words({Last | 20, 0, 1, 4, 5, 6}));
    EXPECT_EQ(encoded(RouteFlag(QV_XactResd, QV_XactCM, 228)), words({Last | 4, 0xc30000e4}));
}

TEST(RecordStream, DecodingReplacesAContainerButAppendsToARoutableOne)
{
    using Table = std::map<string, std::vector<int>>;
    const Table sent{{"a", {1, 2}}, {"b", {}}};
    // The old entry must be gone after decoding, while the 1 in the routable container below stays
    // and gets the 2 behind it.
    Table table{{"old", {}}};
    RoutableContainer<std::vector<int>> appended{1};
    std::optional<int> optional = 1;
    ASSERT_TRUE(decode(encoded(sent, std::vector{2}, std::optional<int>()), table, appended, optional));
    EXPECT_EQ(table, sent);
    EXPECT_THAT(appended, ElementsAre(1, 2));
    EXPECT_FALSE(optional);
}

TEST(RecordStream, LongValuesSpanFragmentsAndATextEndsAtNul)
{
    string text;
    for (int number = 0; text.length() < 200'001; ++number)
        text += number;
    const datum withNul("ab\0cd", 5);
    string received, cut;
    datum whole;
    ASSERT_TRUE(decode(encoded(text, withNul, withNul), received, cut, whole));
    // Compared inside EXPECT_TRUE, so a failure does not print both long texts.
    EXPECT_TRUE(received == text);
    EXPECT_EQ(cut.length(), 2);
    EXPECT_EQ(whole, withNul);
}

TEST(RecordStream, ASkipDropsTheRestOfOneRecordOnly)
{
    // Three records: the first has two fragments, with 1 and 2, the others hold 3 and 4. The 2 is
    // not read and goes with its record, so the variables end up with 1, 3 and 4.
    const datum bytes = words({4, 1, Last | 4, 2, Last | 4, 3, Last | 4, 4});
    QvStream stream(bytes);
    int first = 0, second = 0, third = 0;
    EXPECT_TRUE(stream.skiprecord() && stream.receiveRecord(first) && stream.skiprecord() && stream.get(second));
    EXPECT_FALSE(stream.get(third)) << "read on into the next record";
    EXPECT_TRUE(stream.skiprecord() && stream.receiveRecord(third));
    EXPECT_THAT((std::array{first, second, third}), ElementsAre(1, 3, 4));
}

// A thread passes record streams on from one QvStream to the next; one left inside a record must not be.
TEST(RecordStream, AStreamLeftInsideARecordPassesNothingOn)
{
    {
        datum abandoned;
        // The record is begun but not ended. Its 5 must not turn up before the 7 that the next
        // stream encodes.
        QvStream(abandoned).put(5);
    }
    EXPECT_EQ(encoded(7), words({Last | 4, 7}));

    int value = 0;
    {
        const datum twoValues = words({Last | 8, 1, 2});
        QvStream halfRead(twoValues);
        ASSERT_TRUE(halfRead.get(value) && value == 1);
    }
    EXPECT_TRUE(decode(words({Last | 4, 9}), value));
    EXPECT_EQ(value, 9);

    EXPECT_FALSE(decode(words({4, 3}), value)) << "the last fragment is missing";
    EXPECT_TRUE(decode(words({Last | 4, 8}), value));
    EXPECT_EQ(value, 8);
}

TEST(RecordStream, LeavesWhatFollowsARecordInTheDescriptor)
{
    // The ends of these records differ: a value left unread, an empty last fragment, and a body of
    // 3002 words, or 12,008 bytes. That still fits a pipe's usual buffer, so writing before anyone
    // reads does not block.
    const datum records[] = {words({Last | 8, 7, 8}), words({4, 7, 4, 8, Last}), encoded(7, std::vector<int>(3000))};
    for (const datum& record : records) {
        FileDesc readEnd, writeEnd;
        ASSERT_TRUE(FileDesc::pipe(readEnd, writeEnd));
        ASSERT_TRUE(writeEnd.writeAll(record.dptr(), record.dsize()) && writeEnd.writeAll("next", 4));
        // With the writing end closed, reading past the data meets the end of the file instead of
        // waiting.
        writeEnd.close();

        int value = 0;
        EXPECT_TRUE(QvStream(readEnd).receiveRecord(value) && value == 7);
        char rest[16] = {};
        readEnd.read(rest, sizeof rest - 1);
        EXPECT_STREQ(rest, "next");
    }
}

TEST(RecordStream, FailsWhereverItsInputIsCut)
{
    // The last text is not asked for, but a cut within it must fail too, since receiveRecord() has
    // to reach the end of the record.
    expectFailureAtEveryCut(encoded(1L, "abcde", Vector<string>{"a", "b"}, "not read"), [](QvStream& stream) {
        long number = 0;
        string text;
        Vector<string> texts;
        return stream.receiveRecord(number, text, texts);
    });
}

TEST(RecordStream, AllocatesForWhatArrivesAndNotForWhatIsAnnounced)
{
    const long before = peakMegabytes();
    for (const int count : {INT_MAX, INT_MAX - 1, -1}) {
        // The same words serve as three types: count is the text's length, the Vector's count with
        // an increment of 5, and the list's count. Two zero words are all that follows.
        const datum bytes = encoded(count, 5, 0, 0);
        string text = "kept";
        Vector<string> vector;
        std::vector<long> list;
        EXPECT_FALSE(decode(bytes, text) || decode(bytes, vector) || decode(bytes, list));
        EXPECT_STREQ(text.c_str(), "kept");
        EXPECT_LT(vector.allocatedSize(), 100);
    }
    EXPECT_LT(peakMegabytes() - before, 100);
}

TEST(RecordStream, AVectorTakesTheReceivedCountAndIncrement)
{
    Vector<int> vector{1, 2};
    EXPECT_FALSE(decode(encoded(-1, 5), vector));
    EXPECT_THAT(vector, ElementsAre(1, 2));

    Vector<int> many;
    many[999] = 7;
    ASSERT_TRUE(decode(encoded(many), vector));
    EXPECT_EQ(vector, many);
    EXPECT_EQ(vector.allocatedSize(), 1000);

    // Count and increment are both 0: the old storage is given up, and without an increment
    // insert() cannot grow the vector and answers -1.
    ASSERT_TRUE(decode(encoded(0, 0), vector));
    EXPECT_EQ(vector.begin(), nullptr);
    EXPECT_EQ(vector.insert(1), -1);
}

TEST(RecordStream, AFailedWriteAndAClosedStreamAreFailures)
{
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error first shows
    // when the record is sent.
    FileDesc full = FileDesc::open("/dev/full", O_RDWR);
    QvStream stream(full);
    EXPECT_FALSE(stream.sendRecord(1));
    stream.close();
    int value = 0;
    EXPECT_FALSE(stream.get(value) || full.isOpen());
}

TEST(RecordStream, RepliesRunAgainstTheRouteFlag)
{
    datum bytes;
    QvStream stream(bytes);
    stream.setRouteFlag({QV_XactCommand, QV_XactResd, 31});
    // Gives the sender while writing and then while reading. For the caller these are the flag's
    // first and second daemon, for the server the reverse, and for one way the first both times.
    const auto senders = [&](QvStream::Side side) {
        stream.setSide(side);
        stream.encode();
        const QV_RouteDaemon writing = stream.sender();
        stream.decode();
        return std::array{writing, stream.sender()};
    };
    EXPECT_THAT(senders(QvStream::Side::Caller), ElementsAre(QV_XactCommand, QV_XactResd));
    EXPECT_THAT(senders(QvStream::Side::Server), ElementsAre(QV_XactResd, QV_XactCommand));
    EXPECT_THAT(senders(QvStream::Side::OneWay), ElementsAre(QV_XactCommand, QV_XactCommand));
}

} // namespace
