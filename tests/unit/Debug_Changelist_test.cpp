// The debug print of a changelist: its lines in order, at DEBUG, with logged texts escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Test_Log.h"
#include "store/Vesk_Debug_Changelist.h"
#include "base/Vesk_Log.h"

TEST(Debug_Changelist, PrintsTheCommittedRevision) {
    Vesk_Changelist cl;
    cl.id = 12;
    cl.linked_id = 9;
    cl.owner = 3;
    // Enum values are printed as numbers, so this state is expected as 3, and renumbering the enum
    // breaks the expected texts.
    cl.state = Vesk_Changelist_State::COMMITTED_LATER;
    cl.committed_revision.comment = "fix\nsecond line";
    cl.committed_revision.renames = {{4, "Art/Hero.png"}};
    // The checksum is printed in decimal: 0xABCDEF becomes 11259375. The second change has no
    // merges, which must still give "[]".
    cl.committed_revision.changes = {
        {Vesk_Asset_Change_Type::MOD, 4, 2, 1024, 0xABCDEFull, {{7, Vesk_Merge_Type::FULL}}},
        {Vesk_Asset_Change_Type::DEL, 5, 3, 0, 0, {}},
    };
    vesk_test::Log_Capture log;
    vesk_print_changelist(&cl);
    // The comparison is exact in count and order, including the empty text that ends the print.
    const std::vector<std::string> expected = {
        "id: 12; linked_id: 9; owner: 3; state: 3; comment: fix\\nsecond line",
        "renames: 1",
        "\tasset_id: 4; true_name: Art/Hero.png",
        "changes: 2",
        "\ttype: 2; asset_id: 4; revision: 2; size: 1024; checksum: 11259375; merges: [cl_id: 7 type: 1]",
        "\ttype: 3; asset_id: 5; revision: 3; size: 0; checksum: 0; merges: []",
        "",
    };
    EXPECT_EQ(log.texts(), expected);
    // Equal counts mean no line was logged at another level.
    EXPECT_EQ(log.count(Vesk_Log_Level::DEBUG), (int64_t)log.lines.size());

    // Without this, the lines of the first print would fail the check that null logs nothing.
    log.clear();
    vesk_print_changelist(nullptr);
    EXPECT_TRUE(log.lines.empty());
}
