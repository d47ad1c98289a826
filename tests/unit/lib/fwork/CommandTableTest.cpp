// The names of the transaction classes.
#include "fwork/CommandTable.h"

#include <gtest/gtest.h>

namespace peer {
struct Plain;
template <class Kind>
struct Templated;
} // namespace peer

namespace {

TEST(CommandTable, ClassesAreNamedWithoutTheirNamespace)
{
    static_assert(commandClassName<peer::Plain>() == "Plain");
    // Only the outermost qualifier is dropped, while a template's argument keeps its own; being
    // static_asserts, these two also need the name at compile time.
    static_assert(commandClassName<peer::Templated<peer::Plain>>() == "Templated<peer::Plain>");
    EXPECT_EQ(commandClassName<OutboundTransAction>(), "OutboundTransAction");
}

} // namespace
