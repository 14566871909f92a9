// Uploads through the real `vesk server`: how pieces and requests may be cut (one file over
// several requests, several files and many pieces in one request, a small file followed by the
// start of a large one), contents that do and do not compress, and the stored streams decoded back
// from the chunk files.
#include "Server_Shelve_Helpers.h"

using namespace server_test;

using Server_Upload_Test = Shelve_Server_Fixture;

TEST_F(Server_Upload_Test, PiecesAndRequestsCutInEveryAllowedWayStoreTheSameContent) {
    start_server();
    Test_Client client;
    login(client);

    // 90000 pseudo-random bytes for the row whose content must not compress. The xorshift state
    // starts from a fixed non-zero number, so each run produces the same bytes; a zero start would
    // stay zero and yield only zero bytes.
    std::string random_bytes(90000, '\0');
    uint64_t x = 88172645463325252ull;
    for (char &c : random_bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = (char)x;
    }
    struct Case {
        const char *name;
        std::vector<Shelve_File> files;
        // The sizes are used in turn and start over when the list is shorter than the content
        // needs: {1, 2, 5} covers 8 bytes a round, so 120 bytes take 15 rounds, which is 45 pieces
        // and, in that row, 45 requests.
        std::vector<int64_t> piece_sizes;
        // Pieces of different files may share a request up to this limit. With 64000-byte pieces
        // and a limit of 65000, the 500-byte file travels with the first 64000 bytes of the large
        // one; the remaining 86000 bytes need two more requests, hence 3.
        int64_t max_request_bytes;
        int64_t expected_requests;  // -1: not checked
    };
    const Case cases[] = {
        {"one file over four requests", {{"big.bin", store_test::content_of(200000, 1)}}, {65000, 65000, 65000, 5000},
         65100, 4},
        {"small file then the start of a large one",
         {{"small.txt", store_test::content_of(500, 2)}, {"large.bin", store_test::content_of(150000, 3)}},
         {64000},
         65000,
         3},
        {"many small files in one request",
         [] {
             std::vector<Shelve_File> files;
             // Sizes run from 100 to 139 bytes, 4780 in total, so the whole set fits in one
             // request of 65000. The seed differs per file, so content stored under the wrong
             // asset would show.
             for (int i = 0; i < 40; i++)
                 files.push_back({"many/f" + std::to_string(i) + ".txt", store_test::content_of(100 + (size_t)i, 10 + (uint32_t)i)});
             return files;
         }(),
         {65000},
         65000,
         1},
        {"tiny pieces, one request each", {{"tiny_pieces.bin", store_test::content_of(120, 4)}}, {1, 2, 5}, 65000, 45},
        {"incompressible and all-zero contents",
         {{"noise.bin", random_bytes}, {"zeros.bin", std::string(131072, '\0')}},
         {33333, 65000},
         65000,
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shelve_Options options;
        options.piece_sizes = c.piece_sizes;
        options.max_request_bytes = c.max_request_bytes;
        Shelve_Result shelved = shelve_files(client, c.files, options);
        ASSERT_TRUE(shelved.ok()) << (int)shelved.error << " at " << (int)shelved.failed_at;
        if (c.expected_requests >= 0) {
            EXPECT_EQ(shelved.upload_requests, c.expected_requests);
        }
        // The cases run against one server, so the changelist id must come from the result; it
        // grows from row to row and cannot be written into the table.
        expect_stored(shelved.cl_id, 1, c.files, shelved.asset_ids);
        Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, shelved.cl_id, 1);
        ASSERT_EQ(shelf.manifest.entries.size(), c.files.size());
        // Streams lie in upload order, back to back in chunk 0.
        int64_t offset = 0;
        for (size_t i = 0; i < shelf.manifest.entries.size(); i++) {
            EXPECT_EQ(shelf.manifest.entries[i].asset_id, shelved.transfers[i].asset_id);
            EXPECT_EQ(shelf.manifest.entries[i].chunk, 0);
            EXPECT_EQ(shelf.manifest.entries[i].offset, offset);
            // The size added here is the stored one, not the file's own length, so each entry must
            // begin exactly where the previous stream ended.
            offset += shelf.manifest.entries[i].size;
        }
        // The sum of the stored sizes must equal the chunk's length, which rules out bytes left
        // over behind the last stream.
        EXPECT_EQ((int64_t)fs::file_size(shelf.revision_folder + "0"), offset);
    }
}

TEST_F(Server_Upload_Test, EachResponseOfAPieceByPieceUploadAnswersForItsOwnPiece) {
    start_server();
    Test_Client client;
    login(client);
    std::string bytes = store_test::content_of(200000, 7);
    Shelve_Options options;
    // Without the end step the shelve stays open. It has no files, so it takes up no transfer id,
    // which is why the first id seen below is still 1.
    options.end = false;
    Shelve_Result open = shelve_files(client, {}, options);
    ASSERT_TRUE(open.ok());
    // A second shelve on the same connection plans the file; the first one stays open beside it.
    uint64_t id = next_shelve_id();
    ASSERT_EQ(shelve_begin(client, id, {}, 1, 1, 0).error, Vesk_Command_Error::NONE);
    uint32_t asset_id = shelve_renames(client, id, {"piece.bin"}).data.shelve_renames.new_asset_ids.at(0);
    auto transfers = shelve_changes(client, id, {change_of({"piece.bin", bytes}, asset_id)}).data.shelve.required_transfers;
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].transfer_id, 1) << "the first transfer of a connection is 1";
    // A shelve id the connection does not have changes nothing.
    EXPECT_EQ(upload(client, id + 1, {{{transfers[0].transfer_id, 10}}, bytes.substr(0, 10)}).error,
              Vesk_Command_Error::SHELVE_NOT_FOUND);
    int64_t at = 0;
    for (int64_t size : {65000, 65000, 65000, 5000}) {
        Vesk_Command_Response r = upload(client, id, {{{transfers[0].transfer_id, size}}, bytes.substr((size_t)at, (size_t)size)});
        EXPECT_EQ(r.error, Vesk_Command_Error::NONE);
        // Transfer ids start at 1, so 0 is free to mean that no transfer failed.
        EXPECT_EQ(r.data.upload_asset.failed_transfer_id, 0);
        at += size;
    }
    Vesk_Command_Response end = shelve_end(client, id);
    ASSERT_EQ(end.error, Vesk_Command_Error::NONE);
    // The changelist is 2 because the shelve opened first, and still open, holds 1.
    Stored_Shelf shelf = read_stored_shelf(folder, GAME_PROJECT, 2, end.data.shelve_end.cl_revision);
    std::string content;
    ASSERT_TRUE(read_stored_content(shelf, asset_id, content));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 200000 bytes.
    EXPECT_TRUE(content == bytes);
    ASSERT_EQ(shelf.manifest.entries.size(), 1u);
    EXPECT_EQ(shelf.manifest.entries[0].size, (int64_t)fs::file_size(shelf.revision_folder + "0"))
        << "the entry records the stored size of the compressed stream";
    EXPECT_LT(shelf.manifest.entries[0].size, (int64_t)bytes.size());
    ASSERT_EQ(shelve_end(client, open.shelve_id).error, Vesk_Command_Error::NONE);
}
