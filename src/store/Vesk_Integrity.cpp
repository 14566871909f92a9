// The reader and hash state of an integrity check run. The check of one shelf is the project's
// (Vesk_Project.cpp).
#include "store/Vesk_Integrity.h"

#include <xxhash.h>

bool vesk_integrity_check_init(Vesk_Server_Integrity_Check &check) {
    vesk_integrity_check_deinit(check);
    check.hash_state = XXH64_createState();
    if (!check.hash_state || !vesk_stream_reader_init_decoding(check.reader)) {
        vesk_integrity_check_deinit(check);
        return false;
    }
    return true;
}

void vesk_integrity_check_deinit(Vesk_Server_Integrity_Check &check) {
    if (check.hash_state) XXH64_freeState(check.hash_state);
    check.hash_state = nullptr;
    vesk_stream_reader_free(check.reader);
}
