// The SDDL texts that Quib writes from what it read: an item's inherited entries made its own.
#include "base/sddl.h"

#include <gtest/gtest.h>

namespace quib::sddl {
namespace {

TEST(Sddl, InheritedEntriesBecomeTheItemsOwn) {
  EXPECT_EQ(with_own_entries("O:S-1-5-21-1D:AI(A;OICIID;FA;;;S-1-5-21-1)(A;ID;0x1200a9;;;BU)"),
            "O:S-1-5-21-1D:AI(A;OICI;FA;;;S-1-5-21-1)(A;;0x1200a9;;;BU)");
  // Own entries, an entry whose flags do not read, and the text around them stay as written.
  EXPECT_EQ(with_own_entries("O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OIX;FA;;;BA)S:(AU;IDSA;FA;;;WD)"),
            "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OIX;FA;;;BA)S:(AU;SA;FA;;;WD)");
  EXPECT_EQ(with_own_entries("O:BAD:(A;OICIID;FA;;;BA"), "O:BAD:(A;OICIID;FA;;;BA");
  EXPECT_EQ(with_own_entries(""), "");
}

}  // namespace
}  // namespace quib::sddl
