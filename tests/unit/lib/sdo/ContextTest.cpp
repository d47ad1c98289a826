// Elements, and records as their attribute tables route them.
#include "tests/unit/lib/sdo/Sample.h"

namespace {

using testing::ElementsAre;
using Records = RecordTest;

datum sentAs(RouteFlag flag, const Sample& sample)
{
    return written([&](QvStream& stream) {
        // The flag must be set before the record is put, since it selects the attributes that are
        // sent.
        stream.setRouteFlag(flag);
        return stream.put(sample);
    });
}

bool receivedAs(RouteFlag flag, const datum& bytes, Sample& sample)
{
    QvStream stream(bytes);
    stream.setRouteFlag(flag);
    return stream.get(sample);
}

// Differs from a fresh Sample in size, level, secret, notes and items, so that a reset shows. The
// level is 2 where the default is 3. The inner record stays null.
Sample filled()
{
    Sample sample;
    sample.size = 1;
    sample.level = 2;
    sample.secret = "s";
    sample.rare.edit().notes = {"a", "b"};
    sample.items.insert_last(makeRef<Item>("x", 4));
    return sample;
}

TEST_F(Records, AnElementIsMadeByItsTag)
{
    // The second value is 2 to the power of 40, which does not fit in 32 bits and so needs the
    // wider tag.
    const Ref<Element> array = Element::allocate_array({Element::allocate_int(1), Element::allocate_int64(1L << 40),
                                                        Element::allocate_float(0.5), Element::allocate_string("a")});
    // The second reference starts out set, to show that reading a null element clears it.
    Ref<Element> received, null = array;
    ASSERT_TRUE(decode(encoded(array, Ref<Element>()), received, null));
    EXPECT_STREQ(received->text().c_str(), "1 1099511627776 0.5 a");
    EXPECT_FALSE(null);
}

TEST_F(Records, AReaderMakesTheFactorysClassAndOnlyOneThatItExpects)
{
    struct OwnItem : Item {};
    const datum item = encoded(Item("x"));
    Ref<Element> any;
    Ref<Item> received;
    Ref<Sample> other;
    // Nothing is registered for Item yet, so a reader that expects just any Element cannot make
    // one. A reader of Sample refuses the tag.
    EXPECT_FALSE(decode(item, any) || decode(item, other));
    EXPECT_TRUE(decode(item, received) && received->name == "x");

    ContextFactory::add<OwnItem>(Item::Type);
    EXPECT_TRUE(decode(item, any) && any.as<OwnItem>());
    // A registered class takes precedence over the reader's own, as long as it derives from it.
    EXPECT_TRUE(decode(item, received) && received.as<OwnItem>());
    EXPECT_FALSE(decode(item, other));
    ContextFactory::add_context_allocator(Item::Type, nullptr);

    // A plain value, an unknown tag, types beyond both ends of the range and a sound record of
    // another class. Each is refused both by a reference and by a record read in place.
    for (const datum& bytes : {encoded(Int, 1), encoded(99), encoded(Record, -1, EndWhole),
                               encoded(Record, QV_MaxType, EndWhole), encoded(Sample())}) {
        Item inPlace;
        EXPECT_FALSE(decode(bytes, received) || decode(bytes, inPlace));
    }
}

TEST_F(Records, AWholeRecordLeavesOutDefaultsAndResetsWhatIsAbsent)
{
    Sample sample;
    EXPECT_EQ(encoded(sample), encoded(Record, Sample::Type, EndWhole));
    sample.level = 0;
    // What is left out goes by the default and not by zero: level starts at 3, so 0 has to be
    // sent.
    EXPECT_EQ(encoded(sample), encoded(Record, Sample::Type, Level, Int, 0, EndWhole));

    Sample receiver = filled();
    ASSERT_TRUE(decode(encoded(Sample()), receiver));
    EXPECT_TRUE(receiver.level == 3 && receiver.rare->notes.empty() && receiver.items.empty());
    EXPECT_TRUE(receiver.holdsDefaults());
    // The reset took level from 2 to 3 and counts as a change. The inner record was null before
    // and after, so it does not.
    EXPECT_TRUE(receiver.changes.isChanged(Level));
    EXPECT_FALSE(receiver.changes.isChanged(Inner));

    ASSERT_TRUE(decode(encoded(receiver), sample));
    // Reading a record without any rare attribute must not allocate the rare part.
    EXPECT_FALSE(sample.rare.allocated());
}

TEST_F(Records, AListInARecordReplacesTheReceivers)
{
    Sample receiver;
    // Merging would keep "old" beside "x". Equal encodings show that it went.
    receiver.items.insert_last(makeRef<Item>("old"));
    ASSERT_TRUE(decode(encoded(filled()), receiver));
    EXPECT_EQ(encoded(receiver), encoded(filled()));
}

TEST_F(Records, AnUpdateCarriesEachChangeOnceEvenBackToTheDefault)
{
    Sample sender = filled();
    sender.plan = {RoutePlan::Update, true};
    sender.changes.update(Size, sender.size, 0);
    // Setting level to the 2 that it already has is no change, so it is missing from the update
    // below. Size went from 1 to 0 and is sent, although 0 is its default.
    sender.changes.update(Level, sender.level, 2);
    const datum update = encoded(sender);
    EXPECT_EQ(update, encoded(Record, Sample::Type, Size, Int, 0, EndUpdate));
    // The first encoding used up the change, so the second update is empty.
    EXPECT_EQ(encoded(sender), encoded(Record, Sample::Type, EndUpdate));

    Sample receiver = filled();
    ASSERT_TRUE(decode(update, receiver));
    // EndUpdate leaves absent attributes alone, where EndWhole would have reset level and the
    // items.
    EXPECT_TRUE(receiver.size == 0 && receiver.level == 2 && receiver.items.size() == 1);
    EXPECT_TRUE(receiver.changes.isChanged(Size) && !receiver.changes.isChanged(Level));

    Sample blank;
    // A blank record normally sends no attributes. This form sends the defaults too, which resets
    // the receiver.
    blank.plan.form = RoutePlan::Everything;
    ASSERT_TRUE(decode(encoded(blank), receiver));
    EXPECT_TRUE(receiver.holdsDefaults());
}

TEST_F(Records, TheRouteFlagDecidesWhatIsSentAndWhatIsBelieved)
{
    constexpr RouteFlag FromStartd{QV_XactStartd, QV_XactResd, 0}, FromSchedd{QV_XactSchedd, QV_XactResd, 0};
    Sample sender;
    sender.level = 9;
    sender.secret = "s";
    // For this pair neither level nor secret is sent, so the record looks like a fresh one.
    EXPECT_EQ(sentAs({QV_XactResd, QV_XactCommand, 0}, sender), encoded(Sample()));

    Sample receiver = filled();
    // The reader goes by its own flag and not by that of the writer. The 9 is on the wire but is
    // ignored, because level is taken from the startd alone.
    ASSERT_TRUE(receivedAs(FromSchedd, sentAs(FromStartd, sender), receiver));
    EXPECT_EQ(receiver.level, 2) << "taken from the wrong sender";
    ASSERT_TRUE(receivedAs(FromSchedd, encoded(Sample()), receiver));
    // A whole record resets what is absent, but only what this sender may set, so level stays 2.
    EXPECT_EQ(receiver.level, 2) << "reset by the wrong sender";
    ASSERT_TRUE(receivedAs(FromStartd, sentAs(FromStartd, sender), receiver));
    EXPECT_EQ(receiver.level, 9);
}

TEST_F(Records, AProjectionNarrowsTheTypesThatItNamesAndRevealsNothing)
{
    struct Filter : RouteFilter {
        const Vector<int>* specificationVector() override { return &wanted; }
        // Secret is named on purpose: a projection can narrow what the route flag allows but
        // cannot add to it.
        Vector<int> wanted{Secret, Items};
    } filter;
    const datum bytes = written([&](QvStream& stream) {
        stream.setRouteFlag({QV_XactResd, QV_XactCommand, 0});
        stream.setFilter(&filter);
        return stream.put(filled());
    });

    Sample receiver;
    receiver.size = 5;
    ASSERT_TRUE(decode(bytes, receiver));
    // The size of 5 survives because a projected record does not reset what it leaves out.
    EXPECT_TRUE(receiver.size == 5 && receiver.secret.empty() && receiver.rare->notes.empty());
    ASSERT_EQ(receiver.items.size(), 1);
    // The filter names no attribute of Item, so the members of the list arrive complete.
    EXPECT_EQ(receiver.items.first()->size, 4);
}

TEST_F(Records, OnlyPlainUnknownAttributesArePassedOver)
{
    // Level comes after the attributes under test, so reading 7 proves that exactly their words
    // were passed over.
    const auto accepts = [](const auto&... attribute) {
        Sample sample;
        return decode(encoded(Record, Sample::Type, attribute..., Level, Int, 7, EndUpdate), sample) &&
               sample.level == 7;
    };
    EXPECT_TRUE(accepts(999, Text, "new", -5, Array, 1, 5, Int, 1));
    // An unknown structure or record is refused, not passed over. So is a known attribute with a
    // value of the wrong type.
    EXPECT_FALSE(accepts(999, Structure, 0));
    EXPECT_FALSE(accepts(999, Record, Item::Type, EndWhole));
    EXPECT_FALSE(accepts(Size, Text, ""));
    EXPECT_FALSE(accepts(Size, Int, -1)) << "verify_content was not asked";
}

TEST_F(Records, NestingIsBounded)
{
    // Writes the opening words depth times, an innermost value, then the closing words as often.
    // Arrays have no closing words, so an empty closing also selects the array reader.
    const auto accepts = [](int depth, const std::vector<int>& opening, const std::vector<int>& closing) {
        const datum bytes = written([&](QvStream& stream) {
            const auto repeat = [&](const std::vector<int>& words) {
                // The index runs through the words again and again: depth 2 with three words
                // writes six.
                for (size_t index = 0; index < depth * words.size(); ++index)
                    stream.put(words[index % words.size()]);
                return true;
            };
            return repeat(opening) && (closing.empty() ? stream.put(Int, 0) : stream.put(QV_NullType)) &&
                   repeat(closing);
        });
        Ref<Element> array;
        Ref<Sample> sample;
        return closing.empty() ? decode(bytes, array) : decode(bytes, sample);
    };
    // Depth 20 must pass and 100000 must fail without exhausting the stack. The exact limit is
    // left open.
    for (const int depth : {20, 100'000}) {
        EXPECT_EQ(accepts(depth, {Array, 1, 5}, {}), depth == 20);
        EXPECT_EQ(accepts(depth, {Record, Sample::Type, Inner, Structure}, {EndWhole}), depth == 20);
    }
}

TEST_F(Records, ACutRecordFailsAndLeavesNothingBehind)
{
    Sample sample = filled();
    // A filled inner record puts cuts inside a nested record as well.
    sample.inner = makeRef<Sample>(filled());
    expectFailureAtEveryCut(encoded(sample), [](QvStream& stream) {
        Ref<Sample> received;
        return stream.get(received);
    });
}

TEST_F(Records, FetchAndInsertGoByTheTable)
{
    Sample source = filled(), target;
    // An attribute is fetched by name or by number. Size accepts the value of Level, 2, because
    // both are integers.
    EXPECT_TRUE(target.insert(Notes, source.fetch("Notes")) && target.insert(Size, source.fetch(Level)));
    EXPECT_THAT(target.rare->notes, ElementsAre("a", "b"));
    EXPECT_TRUE(target.size == 2 && target.changes.isChanged(Size));

    EXPECT_FALSE(target.insert(Level, source.fetch(Secret)) || target.insert(Secret, source.fetch(Level)));
    // A refused insertion must not mark the attribute as changed, or a later update would send it.
    EXPECT_FALSE(target.insert(999, source.fetch(Size)) || target.changes.isChanged(Level));
    // A list cannot be fetched as an element, so Items gives null, just like an unknown number or
    // name.
    EXPECT_FALSE(source.fetch(Items) || source.fetch(999) || source.fetch("Nothing"));
}

} // namespace
