// Record lists: their wire forms, merging, and who frees their members.
#include "tests/unit/lib/sdo/Sample.h"
#include "util/Text.h"

namespace {

using List = ContextList<Item>;
using Lists = RecordTest;

constexpr const char* Marker = "ENDOFCONTEXTLIST";

List listOf(std::initializer_list<std::pair<const char*, int>> items)
{
    List list;
    for (const auto& [name, size] : items)
        list.insert_last(makeRef<Item>(name, size));
    return list;
}

std::string shown(const List& list)
{
    Strings words;
    for (const Item* const item : list)
        words.push_back(item->name + item->size);
    return join(words).c_str();
}

// One way to put a list on the wire: the fast path or the attribute table, for a given peer
// version. Both ends must use the same Form, or the reader expects other words than were written.
struct Form {
    bool fastPath;
    int version;

    bool route(List& list, QvStream& stream) const
    {
        // Must come before routing, because the version decides which words are written and read.
        stream.setPeerVersion(version);
        return fastPath ? list.routeFastPath(stream) : list.route(stream);
    }
    datum encode(List list, int refresh = QvStream::UPDATE_OR_APPEND) const
    {
        return written([&](QvStream& stream) {
            stream.refreshRoute = refresh;
            return route(list, stream);
        });
    }
    bool decode(const datum& bytes, List& list) const
    {
        QvStream stream(bytes);
        return route(list, stream);
    }
};

constexpr Form FastPath{true, 238}, Attributes{false, 238};
constexpr Form Forms[] = {FastPath, {true, 199}, {true, 99}, Attributes, {false, 99}};

TEST_F(Lists, EachFormHasItsDocumentedWords)
{
    List list = listOf({{"hidden", 0}, {"a", 0}});
    // Turns the owner word from 1 to 0, so that it can be told from the other header words.
    list.notOwner();
    // Puts the words of the one visible member, "a", between head and tail. Only the words for its
    // type differ: the fast path sends Item::Type alone, the attribute form puts Record before it.
    const auto around = [](auto head, auto tail, auto... type) {
        return std::apply([](const auto&... words) { return encoded(words...); },
                          std::tuple_cat(head, std::tuple(Text, "a", type..., Name, Text, "a", EndWhole), tail));
    };
    using std::tuple;
    // On the fast path version 200 ends its members with the marker, while 100 and 99 send a count
    // first. The count is 1, as the hidden member is not counted. Version 99 also lacks the
    // leading 1.
    EXPECT_EQ((Form{true, 200}.encode(list, 2)), around(tuple(1, 0, 2), tuple(Text, Marker), Item::Type));
    EXPECT_EQ((Form{true, 100}.encode(list, 2)), around(tuple(1, 0, 2, 1), tuple(), Item::Type));
    EXPECT_EQ((Form{true, 99}.encode(list, 2)), around(tuple(0, 2, 1), tuple(), Item::Type));
    EXPECT_EQ(Attributes.encode(list, 2), around(tuple(Record, Record, 5004, Int, 1, 5003, Int, 0, 5002, Int, 2, 5001),
                                                 tuple(Text, Marker, EndUpdate), Record, Item::Type));
    // An empty list still sends its attributes and the marker. For version 99 attribute 5004 is
    // left out.
    EXPECT_EQ((Form{false, 99}.encode({})),
              encoded(Record, Record, 5003, Int, 1, 5002, Int, 1, 5001, Text, Marker, EndUpdate));
}

TEST_F(Lists, TheRefreshRouteSaysHowMembersAreTaken)
{
    // Indexed by the refresh route, for b3 c4 arriving at a1 b2: 0 replaces the list, 1 updates b
    // and appends c, 2 only updates b, 3 appends both without matching, so b is there twice.
    const char* const expected[] = {"b3 c4", "a1 b3 c4", "a1 b3", "a1 b2 b3 c4"};
    for (const Form& form : Forms)
        for (const int refresh : {0, 1, 2, 3}) {
            List list = listOf({{"a", 1}, {"b", 2}});
            // Holds the old member to show whether it was written to. Routes 1 and 2 update that
            // very object to 3. Routes 0 and 3 make a new one and leave it at 2.
            const Ref<Item> b = list.last();
            EXPECT_TRUE(form.decode(form.encode(listOf({{"b", 3}, {"c", 4}}), refresh), list));
            EXPECT_EQ(shown(list), expected[refresh]) << form.fastPath << ' ' << form.version;
            EXPECT_EQ(b->size, refresh == 1 || refresh == 2 ? 3 : 2);
        }
}

TEST_F(Lists, AReceivedRefreshRouteStaysInsideItsList)
{
    const datum bytes = Attributes.encode({}, QvStream::CLEAR_LIST);
    QvStream stream(bytes);
    List list;
    EXPECT_TRUE(stream.get(list));
    // Otherwise the CLEAR_LIST that came with this list would also govern the next one read from
    // the stream.
    EXPECT_EQ(stream.refreshRoute, QvStream::UPDATE_OR_APPEND);
}

TEST_F(Lists, MergingComparesEachKeyOnce)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    static int comparisons;
    struct Compared : Item {
        using Item::Item;
        // The incremented count is never zero here, so the comparison itself still decides the
        // result.
        bool matches(const Element& key) const override { return ++comparisons && Item::matches(key); }
    };
    List list;
    for (int number = 0; number < 1000; ++number)
        list.insert_last(makeRef<Compared>(string(number)));
    comparisons = 0;
    EXPECT_TRUE(FastPath.decode(FastPath.encode(list), list));
    EXPECT_EQ(list.size(), 1000);
    // Looking for each key from the head of the list would take 1 + 2 + ... + 1000 = 500500
    // comparisons. Keys that arrive in the list's own order must cost no more than one each.
    EXPECT_LE(comparisons, 1000);
}

TEST_F(Lists, ACutListFailsAndLeavesNothingBehind)
{
    for (const Form& form : Forms)
        expectFailureAtEveryCut(form.encode(listOf({{"a", 1}, {"b", 2}})), [&](QvStream& stream) {
            List list;
            return form.route(list, stream);
        });
}

TEST_F(Lists, AMemberOfAnotherClassIsRefused)
{
    // With Sample registered the factory can make one, so its refusal is due to the class and not
    // to a missing allocator.
    ContextFactory::add<Sample>(Sample::Type);
    for (const int type : {int(Sample::Type), int(QV_McmType), -1, 100'000}) {
        List list;
        EXPECT_FALSE(FastPath.decode(encoded(1, 1, 1, Text, "a", type, EndWhole, Text, Marker), list));
        EXPECT_FALSE(decode(encoded(Record, Record, 5001, Text, "a", Record, type, EndWhole, Text, Marker, 0), list));
        EXPECT_TRUE(list.empty());
    }
    // The registration outlasts the test, so it is taken back here.
    ContextFactory::add_context_allocator(Sample::Type, nullptr);
}

TEST_F(Lists, AnUnknownAttributeIsReportedAndPassedOver)
{
    List list;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decode(encoded(Record, Record, 2003, Int, 1, EndUpdate), list));
    // The message contains the signature of insert, so a change to its parameters changes this
    // text as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QV_VarAttributedListLocate(2003) not recognized by "
              "int ContextList<Object>::insert(QV_Specification, Element*) [with Object = Item]\n");
}

TEST_F(Lists, AMemberLivesWhileAnybodyHoldsIt)
{
    List list = listOf({{"a", 1}, {"b", 2}, {"c", 3}});
    const Ref<Item> held = list.first();
    // The copy shares the members and adds a reference to each, so what delete_if removes from the
    // list lives on in the copy.
    List copy = list;
    list.delete_if([](const Item& item) { return item.size != 2; });
    EXPECT_EQ(shown(list) + ", " + shown(copy), "b2, a1 b2 c3");
    copy.clearList();
    // Left are b, held by the list, and a, held by the local reference alone. Nobody held c any
    // longer.
    EXPECT_EQ(Item::alive, 2);
    EXPECT_EQ(held->display_ref(), 1);
}

TEST_F(Lists, WithoutReferencesOnlyAnOwnerDeletes)
{
    Item borrowed;
    List owner, borrower;
    // Set before the first insertion, as it decides whether the list counts references or owns
    // plain pointers.
    owner.noReferences();
    owner.insert_last(new Item());
    EXPECT_TRUE(FastPath.decode(FastPath.encode(listOf({{"a", 1}})), owner));
    borrower.noReferences();
    borrower.notOwner();
    borrower.insert_last(&borrowed);
    // The three are the borrowed item, the new one and the "a" that was received. The list that
    // was encoded is already gone.
    EXPECT_EQ(Item::alive, 3);
    owner.clearList();
    borrower.clearList();
    // The owner deleted its two members. The borrower must not delete its own, which is on the
    // stack.
    EXPECT_EQ(Item::alive, 1);
}

} // namespace
