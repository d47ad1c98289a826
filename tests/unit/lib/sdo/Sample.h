// Small record types for the tests of this folder.
#pragma once

#include "sdo/Attribute.h"
#include "sdo/ContextList.h"
#include "tests/unit/support/Encoding.h"

#include <gmock/gmock.h>

// Tags as they stand on the wire.
enum : int { Int = 2, Text = 55, Array = 7, Structure = 8, Record = 17, EndUpdate = 0, EndWhole = 1 };

// The values run on from 901, so Inner is 907. Sample builds its ChangeBits from Name and Inner,
// the first and the last, so an enumerator added here belongs between those two.
enum : QV_Specification { Name = 901, Size, Level, Secret, Notes, Items, Inner };

// A member of lists and sets.
struct Item : Context {
    static constexpr QV_Type Type = QV_ResourceType;
    static inline int alive = 0;

    explicit Item(string itemName = {}, int itemSize = 0) : name(std::move(itemName)), size(itemSize) { ++alive; }
    // With no copies, and so no implicit moves, an Item can come only from the constructor above
    // and go through the destructor below, which keeps the count in alive exact.
    Item(const Item&) = delete;
    ~Item() override { --alive; }

    QV_Type sub_type() const override { return Type; }
    const AttributeTable& attributes() const override
    {
        static const AttributeTable table =
            AttributeTable::of<Item>({ATTRIBUTE(Name, &Item::name), ATTRIBUTE(Size, &Item::size)});
        return table;
    }
    Ref<Element> key() const override { return allocate_string(name); }
    // Agrees with key(), which is made from the same name; the two have to change together.
    bool matches(const Element& key) const override { return key.text() == name; }
    bool enableRoute() override { return name != "hidden"; }

    string name;
    int size;
};

struct Sample : Context {
    static constexpr QV_Type Type = QV_ClassType;

    struct Rare {
        std::vector<string> notes;
    };

    QV_Type sub_type() const override { return Type; }
    const AttributeTable& attributes() const override
    {
        static const AttributeTable table = AttributeTable::of<Sample>({
            ATTRIBUTE(Size, &Sample::size),
            ATTRIBUTE(Level, &Sample::level).from(QV_XactStartd),
            ATTRIBUTE(Secret, &Sample::secret).notTo(QV_XactCommand),
            ATTRIBUTE(Notes, &Sample::rare, &Rare::notes),
            ATTRIBUTE(Items, &Sample::items),
            ATTRIBUTE(Inner, &Sample::inner),
        });
        return table;
    }
    ChangeBits* changeBits() override { return &changes; }
    RoutePlan routePlan(QvStream&) override { return plan; }
    bool verify_content() override { return size >= 0; }

    int size = 0;
    int level = 3;
    string secret;
    Lazy<Rare> rare;
    ContextList<Item> items;
    Ref<Sample> inner;

    ChangeBits changes{Name, Inner};
    RoutePlan plan;
};

// Fails a test that leaves an Item behind.
class RecordTest : public testing::Test {
protected:
    RecordTest()
    {
        // The count is set to zero after this line, so an Item that defaults() leaves alive is not
        // charged to the test. The temporary Item has gone by the end of the line.
        Item().attributes().defaults();
        Item::alive = 0;
    }
    // Runs after the test body and the members of the derived test class, so Items held by either
    // have been destroyed by now.
    ~RecordTest() override { EXPECT_EQ(Item::alive, 0); }
};
