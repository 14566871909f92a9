// The sentences of refusals: every error code the server can answer has what happened and what to
// do, every command names its work, and the sentence puts them together with the files it concerns
// and the code in brackets at the end, once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/Vesk_Client_Error_Text.h"
#include "wire/Vesk_Command.h"
#include "wire/Vesk_Record_Print.h"

namespace {

// Every value of the enumeration that is an error code: its name is not a number.
std::vector<Vesk_Command_Error> every_error_code() {
    std::vector<Vesk_Command_Error> codes;
    for (uint32_t value = 1; value <= UINT16_MAX; value++) {
        std::string_view name = vesk_command_error_to_string((Vesk_Command_Error)value);
        if (!name.empty() && !(name[0] >= '0' && name[0] <= '9')) codes.push_back((Vesk_Command_Error)value);
    }
    return codes;
}

// Every command a request can carry.
std::vector<Vesk_Command_Type> every_command() {
    std::vector<Vesk_Command_Type> types;
#define VESK_TEST_COMMAND_TYPE(TYPE, NUMBER, member, Request, Response, FLAGS) types.push_back(Vesk_Command_Type::TYPE);
    VESK_COMMAND_LIST(VESK_TEST_COMMAND_TYPE)
#undef VESK_TEST_COMMAND_TYPE
    return types;
}

bool has_code_like_word(std::string_view text) {
    // An enumerator name: upper-case letters joined by underscores.
    for (size_t i = 0; i + 2 < text.size(); i++)
        if (text[i] >= 'A' && text[i] <= 'Z' && text[i + 1] == '_' && text[i + 2] >= 'A' && text[i + 2] <= 'Z') return true;
    return false;
}

}  // namespace

TEST(Client_Error_Text, EveryErrorCodeSaysWhatHappenedAndWhatToDo) {
    std::vector<Vesk_Command_Error> codes = every_error_code();
    // The protocol's 90 codes, NONE left out.
    EXPECT_EQ(codes.size(), 89u);
    for (Vesk_Command_Error code : codes) {
        std::string name(vesk_command_error_to_string(code));
        SCOPED_TRACE(name);
        Vesk_Command_Error_Text text = vesk_command_error_text(code);
        ASSERT_FALSE(text.what.empty());
        ASSERT_FALSE(text.next.empty());
        // A clause that continues the sentence, and a sentence of its own after it.
        EXPECT_TRUE(text.what[0] >= 'a' && text.what[0] <= 'z') << text.what;
        EXPECT_NE(text.what.back(), '.') << text.what;
        EXPECT_TRUE(text.next[0] >= 'A' && text.next[0] <= 'Z') << text.next;
        EXPECT_EQ(text.next.back(), '.') << text.next;
        // The reader never has to decode a code: none appears in the words.
        EXPECT_FALSE(has_code_like_word(text.what)) << text.what;
        EXPECT_FALSE(has_code_like_word(text.next)) << text.next;
    }
    EXPECT_TRUE(vesk_command_error_text(Vesk_Command_Error::NONE).what.empty());
    EXPECT_TRUE(vesk_command_error_text((Vesk_Command_Error)4).what.empty());
}

TEST(Client_Error_Text, EverySentenceOfEveryCommandAndCodeEndsWithTheCodeInBracketsOnce) {
    std::vector<Vesk_Command_Error> codes = every_error_code();
    for (Vesk_Command_Type type : every_command()) {
        std::string_view work = vesk_command_work_text(type);
        SCOPED_TRACE(std::string(vesk_command_type_tprint(type)));
        ASSERT_FALSE(work.empty());
        for (Vesk_Command_Error code : codes) {
            std::string name(vesk_command_error_to_string(code));
            std::string sentence = vesk_command_error_sentence(type, code, "");
            EXPECT_TRUE(sentence.starts_with(std::string(work) + " failed: ")) << sentence;
            EXPECT_TRUE(sentence.ends_with(". [" + name + "]")) << sentence;
            EXPECT_EQ(sentence.find(name), sentence.size() - name.size() - 1) << sentence;
            EXPECT_EQ(sentence.find('\n'), std::string::npos) << sentence;
        }
    }
}

// The sentences a person reads most, whole.
TEST(Client_Error_Text, SentencesNameTheWorkTheFilesWhatHappenedAndWhatToDo) {
    using C = Vesk_Command_Type;
    using E = Vesk_Command_Error;
    struct Case {
        C type;
        E error;
        const char *files;
        const char *sentence;
    } cases[] = {
        {C::UPLOAD_ASSET, E::DISK_SAVE_FAIL, "art/huge.bin",
         "The upload of the files failed (art/huge.bin): the server could not write to its disk, most likely because "
         "the disk is full, and kept nothing of it. Ask the server's administrator to free space on the server's disk, "
         "then run the command again. [DISK_SAVE_FAIL]"},
        {C::COMMIT, E::COMMIT_NEEDS_TO_GET_LATEST, "",
         "The commit failed: another commit changed some of its files after this workspace got them. Get the latest "
         "changelist (vesk get -cl latest), resolve any conflict it reports, then commit again. "
         "[COMMIT_NEEDS_TO_GET_LATEST]"},
        {C::UPLOAD_ASSET, E::TRANSFER_FAILED_COMPRESSION, "a.bin",
         "The upload of the files failed (a.bin): the server could not compress a file it was sent. Run the command "
         "again; if it fails again, the server's log (logs/log.txt in its folder) says why. "
         "[TRANSFER_FAILED_COMPRESSION]"},
        {C::LOGIN, E::LOGIN_INVALID_PASSWORD, "",
         "Logging in failed: the password is wrong. Type the right password; an administrator can reset it (vesk "
         "user-reset-password). Five wrong passwords from one address within 20 minutes ban that address for 30 days. "
         "[LOGIN_INVALID_PASSWORD]"},
        {C::TAG_ADD, E::TAG_EXISTING_NAME, "",
         "Adding the tag failed: a tag with this name exists already. Give another name, or move the tag with "
         "-allow_move 1. [TAG_EXISTING_NAME]"},
        // A value that is no error code still makes a sentence, never an empty line.
        {C::COMMIT, (E)4, "",
         "The commit failed: the server refused it. Run the command again; if it fails again, the server's log "
         "(logs/log.txt in its folder) says why. [4]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(vesk_command_error_sentence(c.type, c.error, c.files), c.sentence);
    }
}
