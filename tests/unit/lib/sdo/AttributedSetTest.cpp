// Sets that pair objects with records: their wire forms, merging, and the objects that they share.
#include "sdo/AttributedSet.h"

#include "tests/unit/lib/sdo/Sample.h"
#include "util/Text.h"

#include <map>

namespace {

constexpr const char* Marker = ".end of attributed list.";

struct Host : Item {
    using Item::Item;

    // Holds a reference to each located host, so these live until the fixture clears the table.
    static inline std::map<string, Ref<Host>> table;

    static Ref<Host> allocate(const string& name) { return makeRef<Host>(name); }
    static Ref<Host> locate(const string& name)
    {
        // An empty name finds nothing. For a known name emplace keeps the first host and drops the
        // new one, so equal names give the same object.
        return name.empty() ? nullptr : table.emplace(name, allocate(name)).first->second;
    }
};

using Set = AttributedSetX<Host, Item>;

// The parameter chooses the fast path.
class Sets : public RecordTest, public testing::WithParamInterface<bool> {
protected:
    // The table is static and would otherwise carry its hosts into the next test, where one check
    // expects it to be empty.
    ~Sets() override { Host::table.clear(); }

    static bool route(Set& set, QvStream& stream) { return GetParam() ? set.routeFastPath(stream) : set.route(stream); }
    // The set is taken by value because routing needs one that it may change.
    static datum encode(Set set, int refresh = QvStream::UPDATE_OR_APPEND)
    {
        return written([&](QvStream& stream) {
            stream.refreshRoute = refresh;
            return route(set, stream);
        });
    }
    static bool decode(const datum& bytes, Set& set)
    {
        QvStream stream(bytes);
        return route(set, stream);
    }
};

// Its hosts are its own, and of size 7.
Set setOf(std::initializer_list<std::pair<const char*, int>> members, int locate = 1)
{
    Set set;
    set.locate = locate;
    // This sets the size of the record paired with the host. The host's own size stays 7, so a
    // test can tell the two apart.
    for (const auto& [name, size] : members)
        set.add(*makeRef<Host>(name, 7)).size = size;
    return set;
}

std::string shown(const Set& set)
{
    Strings words;
    for (const auto [host, item] : set)
        words.push_back(host.name + item.size);
    return join(words).c_str();
}

TEST_P(Sets, HaveTheirDocumentedWords)
{
    // Both forms begin with locate (1) and the refresh route (2). The host's 7 appears in neither:
    // a located host sends its name and an empty update, and only the paired record carries a
    // size, 4. The hidden member is left out.
    EXPECT_EQ(encode(setOf({{"hidden", 1}, {"a", 4}}), 2),
              GetParam() ? encoded(1, 2, Text, "a", Item::Type, EndUpdate, Size, Int, 4, EndWhole, Text, Marker)
                         : encoded(Record, Record, 2003, Int, 1, 2002, Int, 2, 2001, Text, "a", Record, Item::Type,
                                   EndUpdate, Record, Item::Type, Size, Int, 4, EndWhole, Text, Marker, EndUpdate));
}

TEST_P(Sets, TheRefreshRouteSaysHowMembersAreTaken)
{
    // Indexed by the refresh route, for c4 b3 arriving at a1 b2: 0 replaces the set, 1 updates b
    // and appends c, 2 updates b and drops c.
    const char* const expected[] = {"c4 b3", "a1 b3 c4", "a1 b3"};
    for (const int locate : {0, 1})
        for (const int refresh : {0, 1, 2}) {
            Set set = setOf({{"a", 1}, {"b", 2}}, locate);
            EXPECT_TRUE(decode(encode(setOf({{"c", 4}, {"b", 3}}, locate), refresh), set));
            EXPECT_EQ(shown(set), expected[refresh]);
        }
}

TEST_P(Sets, LocatedObjectsAreTheTablesAndAreNeverWritten)
{
    Set own, located;
    // With locate 0 the host travels whole, so its 7 arrives and the table is not touched.
    ASSERT_TRUE(decode(encode(setOf({{"a", 1}}, 0)), own));
    EXPECT_TRUE(own[0].object.size == 7 && Host::table.empty());

    ASSERT_TRUE(decode(encode(setOf({{"a", 1}})), located));
    EXPECT_EQ(&located[0].object, Host::table["a"].get());
    // Merging whole objects into a located set would write to the table's host, so it is refused.
    // With CLEAR_LIST the old members go first and the same bytes are accepted, while the table's
    // host keeps its size of 0.
    EXPECT_FALSE(decode(encode(setOf({{"a", 1}}, 0)), located));
    EXPECT_TRUE(decode(encode(setOf({{"a", 1}}, 0), QvStream::CLEAR_LIST), located));
    EXPECT_EQ(Host::table["a"]->size, 0);

    EXPECT_FALSE(decode(encode(setOf({{"", 1}})), located));
}

TEST_P(Sets, ANameIsInTheSetOnce)
{
    Set twice = setOf({{"a", 1}, {"b", 2}}, 0);
    EXPECT_FALSE(twice.insert_last(*Host::allocate("a")));
    // Renaming after the insertion gets a second "a" onto the wire, which insert_last would have
    // refused.
    twice[1].object.name = "a";
    Set set;
    EXPECT_TRUE(decode(encode(twice, QvStream::CLEAR_LIST), set));
    // The second "a" updates the first, so one member is left with the later size, 2.
    EXPECT_EQ(shown(set), "a2");
}

TEST_P(Sets, ACutSetFailsAndLeavesNothingBehind)
{
    for (const int locate : {0, 1})
        expectFailureAtEveryCut(encode(setOf({{"a", 1}, {"b", 2}}, locate)), [](QvStream& stream) {
            // A new set for each attempt, so that nothing read before a cut can affect the next
            // one.
            Set set;
            return route(set, stream);
        });
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sets, testing::Bool());

} // namespace
