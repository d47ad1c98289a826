// Texts, vectors, lists, hash tables and references.
#include "util/Hashtable.h"
#include "util/UiList.h"
#include "util/Vector.h"

#include <climits>
#include <gmock/gmock.h>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace {

using testing::ElementsAre;

// Checks strings, vectors, lists, hash tables and counted references where they are easiest to
// break: arguments that lie inside the object itself, indexes outside the array, removal during a
// walk, and growth. std::string and std::map serve as the measure for the texts and for the random
// run on the table. The list tests share a fixture that begins with a, b, c; the reference test
// watches a weak_ptr that expires with the counted object.
TEST(String, KeepsItsTextAcrossTheInlineLimit)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const int from : {0, 1, 23, 24, 50})
        for (const int to : {0, 1, 23, 24, 50}) {
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            const std::string before = letters.substr(0, from);
            const std::string after = letters.substr(1, to);
            string source(after), copied(before), moved(before), appended(before), cut(before);
            copied = source;
            moved = std::move(source);
            // A string that was moved from must take a new text, and the check of moved below
            // shows that the two share no buffer.
            source = "again";
            appended += after;
            // Only shortens: 24 cut to 23 leaves 23 characters, while 1 with a limit of 50 stays
            // 1.
            cut.resize(std::min(from, to));
            EXPECT_EQ(copied.c_str(), after);
            EXPECT_EQ(moved.c_str(), after);
            EXPECT_EQ(appended.c_str(), before + after);
            EXPECT_EQ(cut.c_str(), before.substr(0, to));
        }
}

TEST(String, CanBeGivenItsOwnText)
{
    string text = "0123456789abcdef";
    text += text;
    // Offset 26 of the 32 characters is the second "abcdef", so the six characters to append lie
    // in the very buffer that may have to be replaced; 38 result.
    text += text.c_str() + 26;
    EXPECT_STREQ(text.c_str(), "0123456789abcdef0123456789abcdefabcdef");
    const std::string before = text.c_str();
    text.appendf("%2000s", text.c_str());
    EXPECT_EQ(text.c_str(), before + std::string(2000 - before.size(), ' ') + before);
}

TEST(String, PartsAndNumbers)
{
    const string text = "abcdef";
    EXPECT_TRUE(text.substr(2, 2) == "cd" && text.substr(4, 9) == "ef" && text.substr(9).empty());
    EXPECT_TRUE(text.find('x') == -1 && text.find("cd") == 2 && text.find('a', 1) == -1);
    EXPECT_STREQ(string("                      \t a b\n").strip().c_str(), "a b");
    EXPECT_STREQ((string(LONG_MIN) + ' ' + ULONG_MAX).c_str(), "-9223372036854775808 18446744073709551615");
    EXPECT_TRUE(string(static_cast<const char*>(nullptr)).empty());
}

TEST(String, TheCHelpersTakeNull)
{
    const char text[] = "abc";
    const std::unique_ptr<char, decltype(&free)> copy(strdupx(text), free);
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), text);
    EXPECT_STREQ(copy.get(), text);
    EXPECT_EQ(strdupx(nullptr), nullptr);
    EXPECT_EQ(strcmpx(nullptr, ""), 0);
    EXPECT_LT(strcmpx(nullptr, "a"), 0);
}

TEST(Vector, DoublesOrGrowsToTheIndex)
{
    Vector<int> numbers(4);
    numbers[4] = 7;
    EXPECT_THAT(numbers, ElementsAre(0, 0, 0, 0, 7));
    // Doubling 4 to 8 covers index 4. For index 20 a doubling to 16 would not do, so the array
    // then becomes exactly 21 long.
    EXPECT_EQ(numbers.allocatedSize(), 8);
    numbers[20] = 9;
    EXPECT_EQ(numbers.allocatedSize(), 21);
    EXPECT_EQ(numbers[4], 7);
    // A negative index gives the first element. Reading past the end of a const vector gives 0 and
    // leaves the size alone.
    EXPECT_EQ(&numbers[-1], numbers.begin());
    EXPECT_EQ(std::as_const(numbers)[50], 0);
    EXPECT_EQ(numbers.size(), 21);
}

TEST(Vector, AFixedOneRefusesMore)
{
    Vector<int> numbers;
    numbers.newsize(2);
    EXPECT_THAT((std::array{numbers.insert(1), numbers.insert(2), numbers.insert(3)}), ElementsAre(0, 1, -1));
    EXPECT_EQ(numbers[5], 2);
    EXPECT_THAT(numbers, ElementsAre(1, 2));
}

TEST(Vector, WithoutAnArrayGivesAnElementOfNobodys)
{
    Vector<int> fixed(0, 0), growing;
    // Neither 7 nor 8 may be read back: with no array behind it, the element handed out is 0 again
    // at the next request.
    fixed[3] = 7;
    growing[-1] = 8;
    EXPECT_EQ(fixed[3], 0);
    EXPECT_TRUE(fixed.empty() && growing.empty());
}

TEST(Vector, CanBeGivenItself)
{
    Vector<string> words{"a text too long to be kept inline", "b"};
    words = *&words;
    words.assign(&words);
    // The argument is an element of the array that insert may have to replace, so its text must
    // outlive the growth.
    words.insert(words[0]);
    words.remove(0);
    words.insert(words);
    EXPECT_THAT(words, ElementsAre("b", words[1], "b", "a text too long to be kept inline"));
    EXPECT_EQ(words.locate("b", 1), 2);
    EXPECT_FALSE(words.find("B"));
    EXPECT_EQ(words.remove(4), -1);
}

class List : public testing::Test {
protected:
    List()
    {
        list.insert_last(&b);
        list.insert_last(&c);
        list.insert_first(&a);
    }

    std::vector<int*> members() const { return {list.begin(), list.end()}; }

    // All three are 0, so the tests tell members apart by address alone.
    int a = 0, b = 0, c = 0;
    UiList<int> list;
};

TEST_F(List, ItsCursorLeavesALinkThatIsRemoved)
{
    EXPECT_EQ(list.delete_first(), &a);
    EXPECT_EQ(list.next(), &b);
    EXPECT_EQ(list.next(), &c);
    EXPECT_EQ(list.next(), nullptr);

    UiList<int>::cursor_t other = nullptr;
    // Removing c sets other to the link before it, that of b, and the list's own cursor ends on
    // that link too.
    EXPECT_EQ(list.delete_elem(&c, other), &c);
    EXPECT_EQ(list.get_cur(), other);
    EXPECT_EQ(other->elem, &b);
    EXPECT_EQ(list.last(), &b);
}

TEST_F(List, AWalkGoesOnAfterARemoval)
{
    const UiList<int> copy = list;
    // A null cursor starts at the front. delete_next takes out the member just returned and leaves
    // the cursor where the following next gives the one after it, so removing a does not skip b.
    for (UiList<int>::cursor_t cursor = nullptr; int* const member = list.next(cursor);)
        if (member != &b)
            list.delete_next(cursor);
    EXPECT_EQ(list.delete_elem(&a), nullptr);
    EXPECT_THAT(members(), ElementsAre(&b));
    EXPECT_EQ(list.delete_first(), &b);
    EXPECT_EQ(list.delete_first(), nullptr);
    EXPECT_EQ(list.size(), 0);

    list = copy;
    EXPECT_THAT(members(), ElementsAre(&a, &b, &c));
}

TEST(Hashtable, IsWalkedByBucketAndThenByAge)
{
    Hashtable<string, int> table;
    for (const char* name : {"n10", "n01", "n05", "n00"}) // n10 and n05 have the same hash
        table.insert(name, 0);
    std::vector<string> order;
    // Walks a copy, so copying has to keep the order within a bucket as well.
    for (const auto& entry : Hashtable(table))
        order.push_back(entry.key());
    EXPECT_THAT(order, ElementsAre("n00", "n01", "n10", "n05"));
}

TEST(Hashtable, GrowsBeforeItLooksForTheKeyAndMovesNoValue)
{
    Hashtable<int, int> table;
    const int* const first = &table.insert(0, 0);
    for (int key = 1; key < 34; ++key)
        table.insert(key, key);
    EXPECT_EQ(table.bucket_count(), 47U);
    // Key 0 is there already and nothing is added, yet the 34 entries move from 47 to 113 buckets.
    // The pointer taken at the start must still reach the value.
    table.insert(0, 5);
    EXPECT_EQ(table.bucket_count(), 113U);
    EXPECT_EQ(table.find(0), first);
    EXPECT_EQ(*first, 5);
}

TEST(Hashtable, AgreesWithAMap)
{
    Hashtable<int, int> table;
    std::map<int, int> expected;
    std::minstd_rand random;
    for (int round = 0; round < 5000; ++round) {
        const int key = static_cast<int>(random() % 2000) - 1000;
        if (round % 3 == 0)
            ASSERT_EQ(table.erase(key), expected.erase(key) > 0);
        else
            table.insert(key, expected[key] = round);
    }
    std::map<int, int> walked;
    // Adding instead of assigning exposes a key that is met twice: round 0 erases, so every stored
    // value is at least 1 and would show up doubled.
    for (const auto& entry : table)
        walked[entry.key()] += entry.value();
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(table.size(), expected.size());
}

struct Counted : RefCounted {
    std::shared_ptr<int> token = std::make_shared<int>();
};

TEST(Ref, TheLastHolderDeletesOnWhicheverThread)
{
    Ref<Counted> object = makeRef<Counted>();
    const std::weak_ptr<int> alive = object->token;
    // The copy shares the token but begins with a count of its own at 0, not with that of the
    // original.
    EXPECT_EQ(Counted(*object).display_ref(), 0);
    std::vector<std::jthread> holders;
    // Each thread holds the object by its base class, so the last release has to destroy a Counted
    // through a RefCounted for the token to go.
    for (int count = 0; count < 4; ++count)
        holders.emplace_back([held = Ref<RefCounted>(object), alive] {
            for (int round = 0; round < 1000; ++round)
                EXPECT_TRUE(held.as<Counted>() && !alive.expired());
        });
    object.reset();
    // Joins the threads, whose references are gone once they have ended.
    holders.clear();
    EXPECT_TRUE(alive.expired());
}

TEST(RefDeathTest, OneReleaseTooManyAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A new object has no holder yet, so its first release is already one too many.
    EXPECT_EXIT((new Counted())->rel_ref(nullptr), testing::KilledBySignal(SIGABRT), "");
}

} // namespace
