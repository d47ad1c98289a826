// The locked index.
#include "thread/BTreeManager.h"

#include <gmock/gmock.h>

namespace {

// Keeps the label of each get_ref call before handing the call to RefCounted, so a test can check
// which labels came with the references as well as their count.
struct Indexed : RefCounted {
    int get_ref(const char* label) override
    {
        labels.push_back(label);
        return RefCounted::get_ref(label);
    }
    std::vector<const char*> labels;
};

TEST(BTreeManager, HoldsOneReferenceForEachKeyUntilItGoes)
{
    const Ref<Indexed> first = makeRef<Indexed>(), second = makeRef<Indexed>();
    {
        BTreeManager<Indexed> index("index");
        EXPECT_TRUE(index.do_enqueue(first, "b") && index.do_enqueue(second, "a") && index.do_enqueue(second, "c"));
        EXPECT_FALSE(index.do_enqueue(second, "b"));
        EXPECT_TRUE(index.do_dequeue("c") && !index.do_dequeue("c") && !index.find("c"));
        // One reference is the test's own and one is the index's for "a". The one for "c" went
        // with do_dequeue, and the refused "b" left none behind.
        EXPECT_EQ(second->display_ref(), 2);

        std::vector<Indexed*> walked;
        for (const Ref<Indexed>& object : index.objects()) {
            EXPECT_TRUE(index.do_find("b") == first); // must not move the walk
            walked.push_back(object.get());
        }
        // The walk goes by key, not by insertion: "a" holds second and "b" holds first.
        EXPECT_THAT(walked, testing::ElementsAre(second.get(), first.get()));
    }
    EXPECT_TRUE(first->display_ref() == 1 && second->display_ref() == 1);
}

TEST(BTreeManager, ItsReferencesAndThoseItGivesCarryNoLabel)
{
    const Ref<Indexed> object(new Indexed, "caller");
    BTreeManager<Indexed> index("index");
    object->labels.clear();
    ASSERT_TRUE(index.do_enqueue(object, "a") && !index.do_enqueue(object, "a"));
    ASSERT_TRUE(index.do_enqueue(object.get(), "b") && !index.do_enqueue(object.get(), "b"));
    EXPECT_TRUE(index.find("a") == object);
    // Two accepted enqueues and the Ref that find returns make three. The refused enqueues took no
    // reference, not even a passing one.
    EXPECT_THAT(object->labels, testing::ElementsAre(nullptr, nullptr, nullptr));
    EXPECT_EQ(object->display_ref(), 3);
}

} // namespace
