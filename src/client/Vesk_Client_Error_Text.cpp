// The sentences of refusals (see the header): the table of error codes and the table of the work
// each command does.
#include "client/Vesk_Client_Error_Text.h"

#include "base/Vesk_Print.h"
#include "wire/Vesk_Record_Print.h"

namespace {

// Shared tails of the table.
constexpr std::string_view AGAIN = "Run the command again.";
// Kept for refusals whose cause lies on the server, such as INTERNAL_ERROR, the SHELVE_CANNOT
// codes and a failed store or compression. vesk_command_error_sentence also falls back on it for a
// code without a text, since the server's log is then the best lead a reader has.
constexpr std::string_view AGAIN_OR_LOG =
    "Run the command again; if it fails again, the server's log (logs/log.txt in its folder) says why.";
// Goes with the two token refusals only. It describes what the client does by itself:
// vesk_client_handle_request_error has the refused token forgotten and connects again, so the
// reader is not told to do anything.
constexpr std::string_view LOGIN_AGAIN = "The login starts again and asks for your password when it needs it.";
// For refusals where the state the user wanted holds already, such as taking an address off a list
// it is not on.
constexpr std::string_view NOTHING_TO_DO = "Nothing needs doing.";
constexpr std::string_view ASK_MANAGER = "Ask a manager or an administrator of the server to do it.";
constexpr std::string_view ASK_ADMIN = "Ask an administrator of the server to do it.";
// Used where the server lacks data that its own records call for: a changelist, one of its
// revisions or the contents of a file. Running the command again would not bring those back.
constexpr std::string_view INTEGRITY =
    "Ask the server's administrator to run an integrity check of the project (windowed client: Server > Integrity "
    "Check).";
// Ends in "then commit again", so it suits only the COMMIT codes. INVALID_ASSET_ID and
// INVALID_ASSET_REVISION can come from other commands and therefore spell out the same advice with
// "then run the command again".
constexpr std::string_view GET_LATEST =
    "Get the latest changelist (vesk get -cl latest), resolve any conflict it reports, then commit again.";
constexpr std::string_view SENT_AGAIN = "Run the command again: the files are read and sent anew.";
// Shared by user, project and branch names. Tag names have further limits and carry their own
// text. The rule is only worded here, not checked, so it has to be kept in step by hand with the
// code that refuses names.
constexpr std::string_view NAME_RULE =
    "Choose a name of at most 256 bytes without control characters.";

}  // namespace

// Each text must fit the frame of vesk_command_error_sentence, which puts "<work> failed: " before
// `what` and ". " after it. So `what` is a lower-case clause without a full stop, and `next`
// brings its own. An "it" in a clause, as in "it needs the administrator role", points back to the
// work. The views refer to string literals, which last as long as the program, so callers may keep
// them.
Vesk_Command_Error_Text vesk_command_error_text(Vesk_Command_Error error) {
    using E = Vesk_Command_Error;
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // new code that has no text. Such a value leaves the switch and gets the empty text at the
    // end.
    switch (error) {
    // Empty on purpose: vesk_refusal_sentence looks up the advice of NONE when its caller gives
    // none, and then adds nothing.
    case E::NONE: return {};
    // General and server
    case E::SERVER_NOT_RUNNING: return {"the server is not running", "Start the server, then run the command again."};
    case E::EXPIRED_AUTH_TOKEN: return {"your saved login has expired", LOGIN_AGAIN};
    case E::INVALID_AUTH_TOKEN:
        return {"the server no longer accepts the login saved for this address (a password reset ends it, and so "
                "does a password login to the same server through another of its addresses)",
                LOGIN_AGAIN};
    case E::INSUFICIENT_PERMISSIONS_MANAGER: return {"it needs the manager or the administrator role", ASK_MANAGER};
    case E::INSUFICIENT_PERMISSIONS_ADMIN: return {"it needs the administrator role", ASK_ADMIN};
    case E::DISK_SAVE_FAIL:
        return {"the server could not write to its disk, most likely because the disk is full, and kept nothing of it",
                "Ask the server's administrator to free space on the server's disk, then run the command again."};
    case E::INTERNAL_ERROR: return {"the server ran into an internal error", AGAIN_OR_LOG};
    // Firewall and configuration
    case E::IP_INVALID:
        return {"the address is not one the firewall takes",
                "Give an IPv4 address of four numbers from 0 to 255, each of which may be * for any."};
    case E::IP_CANNOT_WHITELIST: return {"the address cannot be whitelisted", "Give another address."};
    case E::IP_CANNOT_BLACKLIST:
        // The same fact as IP_ALWAYS_WHITELISTED, but with other advice: here the user wanted the
        // address shut out, which cannot be had, while there the wish is fulfilled already.
        return {"the address cannot be blacklisted (the server's own machine is always let in)", "Give another address."};
    case E::IP_NOT_WHITELISTED: return {"the address is not on the whitelist", NOTHING_TO_DO};
    case E::IP_NOT_BLACKLISTED: return {"the address is not on the blacklist", NOTHING_TO_DO};
    case E::IP_ALWAYS_WHITELISTED: return {"the server's own machine is always let in", NOTHING_TO_DO};
    case E::IP_ALREADY_WHITELISTED: return {"the address is on the whitelist already", NOTHING_TO_DO};
    case E::IP_ALREADY_BLACKLISTED: return {"the address is on the blacklist already", NOTHING_TO_DO};
    case E::WHITELIST_EMPTY: return {"the whitelist is empty already", NOTHING_TO_DO};
    case E::BLACKLIST_EMPTY: return {"the blacklist is empty already", NOTHING_TO_DO};
    case E::PORT_INVALID: return {"the port is not valid", "Give a port from 1024 to 65535."};
    // Login
    case E::LOGIN_INVALID_USERNAME:
        return {"the server has no user with this e-mail",
                "Check the workspace's e-mail (vesk init -email <e-mail> -host <host:port> changes it), or ask an "
                "administrator to add you (vesk user-add)."};
    case E::LOGIN_INVALID_PASSWORD:
        // The limits in this advice (five tries, 20 minutes, 30 days) are plain text that nothing
        // here computes. Whoever changes the ban rule has to change this sentence as well.
        return {"the password is wrong",
                "Type the right password; an administrator can reset it (vesk user-reset-password). Five wrong "
                "passwords from one address within 20 minutes ban that address for 30 days."};
    case E::NOT_LOGGED_IN: return {"the client was not logged in yet", AGAIN};
    case E::ALREADY_LOGGED_IN: return {"this connection is logged in already", AGAIN};
    case E::INCOMPATIBLE_NETWORK_VERSION:
        // The lines it refers to come from log_incompatible_version, which the error handler calls
        // for a refused LOGIN_START after it has reported this sentence. That function names both
        // sides' versions, and the accepted range when the server sent a lowest version.
        return {"the server runs a version of Vesk that this client cannot talk to",
                "Use a version of Vesk that the server accepts (the lines around this one name it)."};
    // Users
    case E::USER_UNKNOWN: return {"the server has no such user", "Check the user with vesk user-list."};
    case E::USER_INVALID_USERNAME: return {"the user name is not valid", NAME_RULE};
    case E::USER_INVALID_EMAIL: return {"the e-mail is not valid", "Give an e-mail of the form name@domain."};
    case E::USER_EMAIL_ALREADY_EXISTS:
        return {"another user has this e-mail already",
                "Give another e-mail, or change that user with vesk user-edit."};
    case E::USER_USERNAME_ALREADY_EXISTS:
        return {"another user has this user name already", "Give another user name."};
    case E::USER_REQUIRE_ONE_ADMIN:
        return {"the server must keep at least one administrator", "Make another user an administrator first."};
    // Projects
    case E::PROJECT_UNKNOWN_ID:
    case E::PROJECT_UNKNOWN_NAME: return {"the server has no such project", "Check the project with vesk project-list."};
    case E::PROJECT_EXISTING_NAME: return {"a project with this name exists already", "Give another name."};
    case E::PROJECT_INVALID_NAME: return {"the project name is not valid", NAME_RULE};
    case E::PROJECT_INACTIVE:
        return {"the project is inactive", "Ask an administrator to make the project active again."};
    case E::PROJECT_DELETED: return {"the project was deleted", "Choose another project (vesk project-list)."};
    case E::PROJECT_CANNOT_CREATE_FOLDER:
        return {"the server could not create the project's folder",
                "Ask the server's administrator to check the server's disk; its log says why."};
    // Branches
    case E::BRANCH_UNKNOWN_ID:
    case E::BRANCH_UNKNOWN_NAME:
        return {"the project has no such branch", "Check the branch with vesk branch-list -project <project>."};
    case E::BRANCH_EXISTING_NAME: return {"the project has a branch with this name already", "Give another name."};
    case E::BRANCH_CANNOT_BE_UNDELETED:
        return {"a deleted branch cannot be brought back", "Make a new branch with vesk branch-add."};
    case E::BRANCH_CANNOT_CREATE_FOLDER:
        return {"the server could not create the branch's folder",
                "Ask the server's administrator to check the server's disk; its log says why."};
    case E::BRANCH_INACTIVE:
        return {"the branch is inactive",
                "Switch to an active branch (vesk switch-branch), or ask a manager to make this one active again."};
    case E::BRANCH_DELETED: return {"the branch was deleted", "Switch to another branch (vesk switch-branch)."};
    case E::BRANCH_UNKNOWN_ROOT_CL_ID:
        return {"the changelist to start the branch from does not exist or is not committed",
                "Give a committed changelist (vesk cl-list lists them)."};
    case E::BRANCH_INVALID_NAME: return {"the branch name is not valid", NAME_RULE};
    // Tags
    case E::TAG_UNKNOWN_NAME: return {"the project has no tag with this name", "Check the tags with vesk tag-list."};
    case E::TAG_EXISTING_NAME:
        return {"a tag with this name exists already", "Give another name, or move the tag with -allow_move 1."};
    case E::TAG_INVALID_NAME:
        // Stricter than NAME_RULE because these words already stand for changelists, as in "vesk
        // get -cl latest"; a tag of the same name would be ambiguous there.
        return {"the tag name is not valid",
                "Give a name that is neither a changelist id nor head, latest or current, of at most 256 bytes."};
    // Changelists and users by id
    case E::CHANGELIST_UNKNOWN_ID:
        // A refused SHELVE_SYNC gets this far only when no workspace changelist holds the unknown
        // shelf. Otherwise client_forget_unknown_shelf clears the shelf id and the handler returns
        // before any sentence is built.
        return {"the server has no such changelist", "Check the changelist (vesk cl-list lists them), then run the command again."};
    case E::CHANGELIST_UNKNOWN_REVISION:
        return {"the server has no such revision of the changelist (it was shelved again meanwhile)", AGAIN};
    case E::CHANGELIST_MISSING_REVISION: return {"a revision of the changelist is missing on the server", INTEGRITY};
    case E::CHANGELIST_MISSING: return {"the changelist's files are missing on the server", INTEGRITY};
    case E::CHANGELIST_NOT_COMMITTED: return {"the changelist is not committed", "Give a committed changelist (vesk cl-list lists them)."};
    case E::INVALID_USER_ID: return {"the author named for it is no active user", "Name an existing user."};
    case E::NO_PERMISSION:
        return {"your role does not allow it (an inactive user, or a changelist that another user owns)", ASK_MANAGER};
    // Get
    case E::GET_NOT_IN_PROGRESS: return {"the server has no get of this client under way (it was cut off)", AGAIN};
    // Shelve
    case E::SHELVE_CANNOT_CREATE: return {"the server could not create the shelved changelist", AGAIN_OR_LOG};
    case E::SHELVE_CANNOT_DELETE: return {"the server could not delete the shelved changelist", AGAIN_OR_LOG};
    case E::SHELVE_CANNOT_UPDATE: return {"the server could not update the shelved changelist", AGAIN_OR_LOG};
    // Read only for a shelve the client still has in progress. Once the client has dropped the
    // shelve, the handler writes late refusals to the debug log and returns before it builds a
    // sentence.
    case E::SHELVE_NOT_FOUND: return {"the server has no such shelve under way (it ended or was aborted)", AGAIN};
    case E::SHELVE_INVALID_BRANCH:
        return {"the changelist belongs to another branch than the workspace's",
                "Switch to the changelist's branch (vesk switch-branch), or commit the changes on this one anew."};
    case E::SHELVE_INVALID_CHANGELIST: return {"the changelist cannot take this shelve", AGAIN};
    case E::CHANGELIST_BEING_SHELVED:
        return {"the changelist is being shelved right now", "Wait until that has ended, then run the command again."};
    case E::CHANGELIST_BEING_COMMITTED:
        return {"the changelist is being committed right now", "Wait until that has ended, then run the command again."};
    case E::CHANGELIST_ALREADY_DELETED:
        return {"the changelist was deleted on the server", "Run vesk changes and commit the changelist it lists."};
    case E::CHANGELIST_ALREADY_COMMITTED:
        return {"the changelist is committed already", "Bring the workspace up to date with vesk get -cl latest."};
    case E::CHANGELIST_NOT_BEING_SHELVED: return {"the changelist is not being shelved", AGAIN};
    case E::CHANGELIST_NOT_SHELVED: return {"the changelist is not shelved", AGAIN};
    case E::SHELF_REMOVE_NO_CHANGES: return {"the shelf holds none of the files to remove", NOTHING_TO_DO};
    case E::SHELF_REMOVE_FAILED_COPY_MANIFEST:
        return {"the server could not keep the rest of the shelf", AGAIN_OR_LOG};
    // Commit
    case E::COMMIT_NEEDS_TO_GET_LATEST:
        // The handler first tries vesk_client_commit_retry_refused, and returns without this
        // sentence when that takes the commit over. What remains is for the user to resolve.
        return {"another commit changed some of its files after this workspace got them", GET_LATEST};
    case E::COMMIT_MOD_ASSET_DOESNT_EXIST: return {"a file it changes was deleted on the branch", GET_LATEST};
    case E::COMMIT_DEL_ASSET_DOESNT_EXIST: return {"a file it deletes is deleted on the branch already", GET_LATEST};
    case E::COMMIT_EXPECTED_EXISTING_ASSET:
        return {"a file it changes has a revision the branch never had, or would be left without its name or its folder",
                GET_LATEST};
    case E::COMMIT_LOCKED_BY_ANOTHER:
        // Says "a file" because the handler passes file names for UPLOAD_ASSET only. For a commit,
        // log_locked_by_another afterwards logs each locked file with the holder of its lock.
        return {"another user holds the lock of a file it changes",
                "Commit once the lock is given up, or revert your change to that file (vesk revert)."};
    // Transfers
    case E::NO_TRANSFER_WITH_ID:
    case E::NO_TRANSFER_WITH_SHELVE_ID:
    case E::NO_TRANSFER_WITH_GET_ID:
    // All four codes mean that the two sides disagree about which transfer is under way. The
    // reader can do nothing different for one or the other, so they share a text; the code in
    // brackets still tells them apart.
    case E::TRANSFER_UNEXPECTED_ID: return {"the server expected other file data than it was sent", AGAIN};
    // Besides aborting the shelve, the handler answers this code with a full reconcile that
    // discards cached checksums, so that the next try does not rely on the stale one. The two size
    // codes below abort the shelve without that reconcile.
    case E::TRANSFER_FAILED_CHECKSUM: return {"a file changed while it was being sent", SENT_AGAIN};
    case E::TRANSFER_FAILED_SIZE_TOO_BIG:
    case E::TRANSFER_FAILED_SIZE_TOO_SMALL: return {"a file's size changed while it was being sent", SENT_AGAIN};
    case E::TRANSFER_FAILED_MANIFEST_CHUNK: return {"the server could not store a file it was sent", AGAIN_OR_LOG};
    case E::TRANSFER_FAILED_COMPRESSION: return {"the server could not compress a file it was sent", AGAIN_OR_LOG};
    case E::TRANSFER_NO_MANIFEST_ENTRY: return {"the server does not hold the contents of a file", INTEGRITY};
    // Assets and locks
    case E::INVALID_ASSET_ID:
        return {"the server does not know a file it names", "Get the latest changelist (vesk get -cl latest), then run the command again."};
    case E::ASSET_NOT_LOCKED: return {"the file is not locked", NOTHING_TO_DO};
    case E::INVALID_ASSET_REVISION:
        return {"the server has no such revision of a file", "Get the latest changelist (vesk get -cl latest), then run the command again."};
    case E::INTEGRITY_CHECK_ONGOING:
        return {"an integrity check of the project is running already", "Wait until it has ended, then run it again."};
    }
    // Reached by a value that no case lists. Both parts are empty, which
    // vesk_command_error_sentence takes as the sign to use its general text.
    return {};
}

// Each text opens the sentence and is followed by "failed", so it starts with a capital and must
// read as a subject: "The commit failed", "Locking the files failed". As in the error table, the
// views refer to literals and a value without a case yields an empty one.
std::string_view vesk_command_work_text(Vesk_Command_Type type) {
    using C = Vesk_Command_Type;
    switch (type) {
    case C::LOGIN_START:
    case C::LOGIN: return "Logging in";
    case C::LOGOUT: return "Logging out";
    case C::SHUTDOWN: return "Shutting the server down";
    case C::SERVER_CONFIG: return "Reading or changing the server's configuration";
    case C::MAINTENANCE: return "The maintenance of the project";
    case C::CHECK_INTEGRITY: return "The integrity check";
    case C::ADMIN_LOG_SYNC: return "Bringing the users, projects and branches up to date";
    case C::FIREWALL_EDIT: return "Changing the firewall";
    case C::USER_ADD: return "Adding the user";
    case C::USER_EDIT: return "Changing the user";
    case C::USER_RESET_PASSWORD: return "Resetting the passwords";
    case C::PROJECT_ADD: return "Adding the project";
    case C::PROJECT_EDIT: return "Changing the project";
    case C::PROJECT_SYNC: return "Bringing the project's history up to date";
    case C::BRANCH_ADD: return "Adding the branch";
    case C::BRANCH_EDIT: return "Changing the branch";
    case C::TAG_ADD: return "Adding the tag";
    case C::TAG_REMOVE: return "Removing the tag";
    case C::SHELVE_SYNC: return "Bringing the shelved changelist up to date";
    // The steps of one operation share a text, because the user ran a single command and does not
    // know its requests. The same holds for the login and for the five shelve requests below.
    case C::GET_BEGIN:
    case C::GET_UPDATE: return "The get";
    case C::DOWNLOAD_ASSETS: return "The download of the files";
    case C::SHELVE_BEGIN:
    case C::SHELVE_RENAMES:
    case C::SHELVE_REVERTS:
    case C::SHELVE:
    case C::SHELVE_END: return "Shelving the changes";
    // The error handler does not show this one: it writes a refused SHELVE_ABORT to the debug log
    // under the command's own name and returns early.
    case C::SHELVE_ABORT: return "Ending the shelve";
    case C::SHELF_REMOVE: return "Removing files from the shelf";
    case C::COMMIT: return "The commit";
    // The one command for which the handler passes a file, so its sentence can read "The upload of
    // the files failed (<path>): ...".
    case C::UPLOAD_ASSET: return "The upload of the files";
    case C::LOCK_ASSETS: return "Locking the files";
    case C::UNLOCK_ASSETS: return "Unlocking the files";
    case C::ASK_LOCK: return "Asking for the lock";
    case C::GIVE_LOCK: return "Answering the lock request";
    }
    return {};
}

// Looks up both tables and fills the gaps, so that a type or code without a text still gives a
// whole sentence. COMMIT with COMMIT_MOD_ASSET_DOESNT_EXIST and no files becomes "The commit
// failed: a file it changes was deleted on the branch. Get the latest changelist ...", then the
// code in brackets.
std::string vesk_command_error_sentence(Vesk_Command_Type type, Vesk_Command_Error error, std::string_view files) {
    Vesk_Command_Error_Text text = vesk_command_error_text(error);
    std::string_view work = vesk_command_work_text(type);
    if (work.empty()) work = "The request";
    // Testing `what` is enough, since the table fills both parts or neither. NONE lands here too.
    // The code at the end of the sentence remains the only hint to which refusal it was.
    if (text.what.empty()) text = {"the server refused it", AGAIN_OR_LOG};
    // The space and the brackets belong to this part and not to the format below, so an empty
    // `files` leaves "failed:" without a gap. The view does not own its text and is used up in the
    // very next statement.
    std::string_view files_part = files.empty() ? std::string_view() : vesk_tprint(" (%)", files);
    // The five placeholders are filled in order: work, files, what, next, code. The full stop
    // after `what` comes from the format, which is why the table leaves it out.
    return vesk_print("% failed%: %. % [%]", work, files_part, text.what, text.next,
                      vesk_command_error_to_string(error));
}

// For refusals the client decides itself, so there is no command whose work could open the
// sentence and `what` has to be complete. "The file is open" with an empty `next` and NONE gives
// just "The file is open."
std::string vesk_refusal_sentence(std::string_view what, std::string_view next, Vesk_Command_Error error) {
    // The caller's own advice wins; the table's is only a stand-by. With NONE, or a code the table
    // lacks, `next` stays empty and is left out below.
    if (next.empty()) next = vesk_command_error_text(error).next;
    std::string sentence(what);
    // Only a full stop counts as an end, so a text that ends in another mark gets one added after
    // it. An empty `what` turns into a lone full stop.
    if (!sentence.ends_with('.')) sentence.push_back('.');
    // The separating space is added together with the part it precedes, here and for the code
    // below, so a part left out leaves no trailing blank.
    if (!next.empty()) vesk_print_append(sentence, " %", next);
    if (error != Vesk_Command_Error::NONE) vesk_print_append(sentence, " [%]", vesk_command_error_to_string(error));
    return sentence;
}
