/* A stand-in editor plug-in for the tests of the client's end of the channel. It uses only the
 * plug-in header and libvesk_plugin.so, as a real plug-in does: it opens the plug-in end of the
 * channel of the workspace named by its first argument (its second, when given, is the folder for
 * fetched files), reads one command a line from its standard input, fields separated by tabs, sends
 * the request, and prints one line per request sent ("SENT <id>"), per response ("R <id> <type>
 * <error> ...") and per notification ("N <type> <id> ..."). It ends at the end of its input.
 *
 * Commands: ping | ws_cl_list | ws_cl_create C P... | ws_cl_delete ID | ws_cl_edit ID C |
 * ws_cl_move ID P... | ws_cl_commit ID C KEEP | state P... | state_many N P (N times the path P) |
 * lock P... | unlock P... | revert P... | resolve P... | history P... | file_commit C KEEP P... |
 * file_get CL:REV:ASSET... | temp_path P CL REV ASSET | lock_give P USER GIVE | lock_ask P |
 * get_cl CL | dismiss ID | connected (prints "CONNECTED 0" or "CONNECTED 1").
 * When the library refuses to open the channel it prints "REFUSED" and exits 1. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Vesk_Plugin.h"

/* Turns tab-separated text lines into plug-in requests and prints what comes back as text, so that
   another process can drive the plug-in's end of a channel through pipes. A single loop reads
   standard input, hands each complete line to the command runner, and then calls the library's
   update, so commands and channel traffic take turns. Requests are not waited for: a command
   prints the id it got, and the matching answer is printed later by a callback carrying the same
   id. The command runner, the array builder and the response printer all use the one static
   plug-in handle, which main sets before it reads the first command. Standard output carries the
   reply lines, while log messages go to standard error. */
#define MAX_FIELDS 64

static Vesk_Plugin *plugin;

static void *app_alloc(int64_t size) { return malloc((size_t)size); }
static void app_free(void *pointer) { free(pointer); }
/* The old size is not needed, because the C library's realloc tracks the size of its own blocks. */
static void *app_realloc(void *pointer, int64_t new_size, int64_t old_size) {
    (void)old_size;
    return realloc(pointer, (size_t)new_size);
}
static void app_log(Vesk_Plugin_String message, Vesk_Plugin_Log_Level level) {
    /* Standard error keeps log text out of the lines that the reader of standard output parses.
       The message is a counted string, hence the precision in the format. */
    fprintf(stderr, "[%d] %.*s\n", (int)level, (int)message.count, message.data);
}

/* The table is indexed by the status value, so its order must follow the enum's, with IGNORED
   last. A value above IGNORED gives "?" instead of reading past the end. */
static const char *status_name(Vesk_Plugin_File_Status status) {
    static const char *const names[] = {"NONE", "ADD", "MOD", "DEL", "IGNORED"};
    return status <= VESK_PLUGIN_FILE_STATUS_IGNORED ? names[status] : "?";
}

/* An empty string may have a null data pointer, which must not reach printf's %s, so a literal
   empty string takes its place. */
static void print_text(Vesk_Plugin_String text) { printf("%.*s", (int)text.count, text.data ? text.data : ""); }

/* One record in square brackets, its paths separated by commas, for example "
   [3|0|1|fix|a.txt,b.txt]". Comment and paths are printed raw, so a separator inside them is not
   escaped. */
static void print_ws_cl(const Vesk_Plugin_Ws_Cl *ws_cl) {
    printf(" [%lld|%u|%u|", (long long)ws_cl->ws_cl_id, ws_cl->cl_id, ws_cl->is_default);
    print_text(ws_cl->comment);
    printf("|");
    for (int64_t i = 0; i < ws_cl->relative_paths.count; i++) {
        if (i) printf(",");
        print_text(ws_cl->relative_paths.data[i]);
    }
    printf("]");
}

/* One file in braces, for example " {7|MOD|1|ann|12|0}": asset id, status, lock, lock owner, head
   and conflict state. Without a lock owner its field stays empty but the bars remain, so the
   positions hold. */
static void print_file(const Vesk_Plugin_File *file) {
    printf(" {%u|%s|%u|", file->asset_id, status_name(file->status), file->lock);
    print_text(file->lock_owner);
    printf("|%u|%u}", file->head_cl_id, file->conflict.state);
}

/* Every response starts with id, type and error flag; the switch then appends the content of the
   types it knows and the newline ends the line. The type selects which member of the content is
   read, so a new case must use the member that belongs to its type. */
static void on_response(Vesk_Plugin_Response *response) {
    printf("R %llu %u %u", (unsigned long long)response->request_id, response->type, response->error);
    switch (response->type) {
    case VESK_PLUGIN_REQUEST_PING: printf(" pid=%lld", (long long)response->content.ping.process_id); break;
    case VESK_PLUGIN_REQUEST_WS_CL_LIST:
        for (int64_t i = 0; i < response->content.ws_cl_list.count; i++) print_ws_cl(&response->content.ws_cl_list.data[i]);
        break;
    case VESK_PLUGIN_REQUEST_WS_CL_CREATE: print_ws_cl(&response->content.ws_cl_create); break;
    /* These four types are all read through the file_state member: one file record per entry, in
       the order of the array. */
    case VESK_PLUGIN_REQUEST_FILE_STATE:
    case VESK_PLUGIN_REQUEST_FILE_LOCK:
    case VESK_PLUGIN_REQUEST_FILE_UNLOCK:
    case VESK_PLUGIN_REQUEST_FILE_REVERT:
        for (int64_t i = 0; i < response->content.file_state.count; i++) print_file(&response->content.file_state.data[i]);
        break;
    /* One parenthesised group per file, each revision closed by a semicolon, for example "
       (12.1:MOD:ann:dev:fix:2000;)". Of the time only the calendar year is printed. A file without
       revisions gives "()". */
    case VESK_PLUGIN_REQUEST_FILE_HISTORY:
        for (int64_t i = 0; i < response->content.file_history.count; i++) {
            printf(" (");
            const Vesk_Plugin_File_History *history = &response->content.file_history.data[i];
            for (int64_t k = 0; k < history->revisions.count; k++) {
                const Vesk_Plugin_File_Revision *revision = &history->revisions.data[k];
                Vesk_Plugin_Calendar when = vesk_plugin_c_time_to_calendar(plugin, revision->time);
                printf("%u.%u:%s:", revision->cl_id, revision->cl_revision, status_name(revision->status));
                print_text(revision->user);
                printf(":");
                print_text(revision->branch);
                printf(":");
                print_text(revision->cl_comment);
                printf(":%d;", (int)when.year);
            }
            printf(")");
        }
        break;
    case VESK_PLUGIN_REQUEST_FILE_GET:
        printf(" got=");
        for (int64_t i = 0; i < response->content.file_get.count; i++) printf("%s%u", i ? "," : "", response->content.file_get.data[i]);
        break;
    /* Other types, such as the answers to resolve or file_commit, print just the id, type and
       error flag. */
    default: break;
    }
    printf("\n");
    /* Standard output is block-buffered when it is a pipe, so without the flush a waiting reader
       would not see the line until the buffer filled or the process ended. */
    fflush(stdout);
}

/* The id printed here is the number the dismiss command takes. A type without a case prints only
   "N OTHER" and the type number. */
static void on_notification(Vesk_Plugin_Notification *notification) {
    switch (notification->type) {
    case VESK_PLUGIN_NOTIFICATION_WORKSPACE_INFO: {
        const Vesk_Plugin_Workspace_Info *info = &notification->content.workspace_info;
        /* Of the committed ids only their number is printed, not the ids themselves. */
        printf("N WORKSPACE_INFO %llu project=%u branch=%u head=%u current=%u committed=%lld str=", (unsigned long long)notification->id,
               info->project_id, info->branch_id, info->head_cl_id, info->current_cl_id, (long long)info->committed_cl_ids.count);
        print_text(info->branch_str);
        break;
    }
    case VESK_PLUGIN_NOTIFICATION_FILES_CHANGED:
        printf("N FILES_CHANGED %llu", (unsigned long long)notification->id);
        for (int64_t i = 0; i < notification->content.files_changed.count; i++) {
            const Vesk_Plugin_File_Changed *changed = &notification->content.files_changed.data[i];
            printf(" ");
            print_text(changed->relative_path);
            printf("=%s/%u", status_name(changed->file.status), changed->file.lock);
        }
        break;
    case VESK_PLUGIN_NOTIFICATION_LOCK_REQUEST:
        printf("N LOCK_REQUEST %llu path=", (unsigned long long)notification->id);
        print_text(notification->content.lock_request.relative_path);
        printf(" requester=");
        print_text(notification->content.lock_request.requester);
        break;
    case VESK_PLUGIN_NOTIFICATION_LOCK_RESPONSE:
        printf("N LOCK_RESPONSE %llu path=", (unsigned long long)notification->id);
        print_text(notification->content.lock_response.relative_path);
        printf(" accepted=%u", notification->content.lock_response.accepted);
        break;
    default: printf("N OTHER %u", notification->type); break;
    }
    printf("\n");
    fflush(stdout);
}

/* The fields from `first` on as a scratch array of strings (pointing into the line). */
static Vesk_Plugin_Array_String paths_of(char **fields, int count, int first) {
    /* With no fields from `first` on, the count is clamped to 0 rather than going negative. For
       "ws_cl_create", "fix", "a.txt", "b.txt", count is 4 and first is 2, so two entries are made
       and a.txt lands at index 0. */
    Vesk_Plugin_Array_String paths = vesk_plugin_c_array_string_talloc(plugin, count > first ? count - first : 0);
    for (int i = first; i < count; i++) {
        Vesk_Plugin_String path = {(int64_t)strlen(fields[i]), fields[i]};
        vesk_plugin_c_array_string_set(&paths, i - first, path);
    }
    return paths;
}

static Vesk_Plugin_String text(const char *field) {
    Vesk_Plugin_String result = {(int64_t)strlen(field), field};
    return result;
}

/* Splits the line in place, so every field points into main's input buffer. Those pointers hold
   only until this returns, as main then moves the rest of the input over them. Commands that send
   a request leave the chain with its id and reach the SENT line; the ones that answer by
   themselves return early. */
static void run_command(char *line) {
    char *fields[MAX_FIELDS];
    int count = 0;
    /* strtok treats a run of tabs as one separator, so an empty field cannot be passed: the fields
       after it move one place down. Fields beyond the 64th are dropped. */
    for (char *field = strtok(line, "\t"); field && count < MAX_FIELDS; field = strtok(NULL, "\t")) fields[count++] = field;
    if (count == 0) return;
    const char *name = fields[0];
    /* Missing arguments become empty strings, which the number conversions below read as 0, so the
       branches need not check the count. */
    const char *f1 = count > 1 ? fields[1] : "";
    const char *f2 = count > 2 ? fields[2] : "";
    const char *f3 = count > 3 ? fields[3] : "";
    uint64_t id = 0;
    if (!strcmp(name, "ping")) id = vesk_plugin_c_request_ping(plugin);
    else if (!strcmp(name, "ws_cl_list")) id = vesk_plugin_c_request_ws_cl_list(plugin);
    else if (!strcmp(name, "ws_cl_create")) id = vesk_plugin_c_request_ws_cl_create(plugin, text(f1), paths_of(fields, count, 2));
    else if (!strcmp(name, "ws_cl_delete")) id = vesk_plugin_c_request_ws_cl_delete(plugin, atoll(f1));
    else if (!strcmp(name, "ws_cl_edit")) id = vesk_plugin_c_request_ws_cl_edit(plugin, atoll(f1), text(f2));
    else if (!strcmp(name, "ws_cl_move")) id = vesk_plugin_c_request_ws_cl_move_files(plugin, atoll(f1), paths_of(fields, count, 2));
    else if (!strcmp(name, "ws_cl_commit")) id = vesk_plugin_c_request_ws_cl_commit(plugin, text(f2), atoll(f1), (uint8_t)atoi(f3));
    else if (!strcmp(name, "state")) id = vesk_plugin_c_request_file_state(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "state_many")) {
        /* All N entries point at the same path text, so a large request needs only a short input
           line. A negative N gives an array with that count and no data, and the loop sets
           nothing. */
        Vesk_Plugin_Array_String many = vesk_plugin_c_array_string_talloc(plugin, atoll(f1));
        for (int64_t i = 0; i < many.count; i++) vesk_plugin_c_array_string_set(&many, i, text(f2));
        id = vesk_plugin_c_request_file_state(plugin, many);
    } else if (!strcmp(name, "connected")) {
        printf("CONNECTED %u\n", vesk_plugin_c_is_connected(plugin));
        fflush(stdout);
        return;
    }
    else if (!strcmp(name, "lock")) id = vesk_plugin_c_request_file_lock(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "unlock")) id = vesk_plugin_c_request_file_unlock(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "revert")) id = vesk_plugin_c_request_file_revert(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "resolve")) id = vesk_plugin_c_request_file_resolve(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "history")) id = vesk_plugin_c_request_file_history(plugin, paths_of(fields, count, 1));
    else if (!strcmp(name, "file_commit"))
        id = vesk_plugin_c_request_file_commit(plugin, text(f1), paths_of(fields, count, 3), (uint8_t)atoi(f2));
    else if (!strcmp(name, "file_get")) {
        /* Field 0 is the command name, so at most 63 entries are filled and the array cannot
           overflow. */
        Vesk_PLugin_File_Get entries[MAX_FIELDS];
        Vesk_Plugin_Array_File_Get files = {0, entries};
        for (int i = 1; i < count; i++) {
            unsigned cl = 0, revision = 0, asset = 0;
            /* A field that does not parse as three numbers is skipped without leaving a gap:
               "3:1:7", "x", "4:2:9" gives two entries. */
            if (sscanf(fields[i], "%u:%u:%u", &cl, &revision, &asset) != 3) continue;
            entries[files.count].cl_id = cl;
            entries[files.count].cl_revision = revision;
            entries[files.count].asset_id = asset;
            files.count++;
        }
        id = vesk_plugin_c_request_file_get(plugin, files);
    } else if (!strcmp(name, "temp_path")) {
        /* The path is worked out on the spot, with no request sent, so the reply is a TEMP line
           and no SENT line follows. */
        Vesk_Plugin_String path = vesk_plugin_c_get_temp_file_absolute_path_talloc(
            plugin, text(f1), (uint32_t)atol(f2), (uint32_t)atol(f3), (uint32_t)atol(count > 4 ? fields[4] : "0"));
        printf("TEMP %.*s\n", (int)path.count, path.data);
        fflush(stdout);
        return;
    } else if (!strcmp(name, "lock_give")) id = vesk_plugin_c_request_lock_give(plugin, text(f1), text(f2), (uint8_t)atoi(f3));
    else if (!strcmp(name, "lock_ask")) id = vesk_plugin_c_request_lock_ownership(plugin, text(f1));
    else if (!strcmp(name, "get_cl")) id = vesk_plugin_c_request_get_cl(plugin, (uint32_t)atol(f1));
    else if (!strcmp(name, "dismiss")) {
        vesk_plugin_c_notification_dismiss(plugin, strtoull(f1, NULL, 10));
        printf("DISMISSED %s\n", f1);
        fflush(stdout);
        return;
    } else {
        printf("UNKNOWN %s\n", name);
        fflush(stdout);
        return;
    }
    printf("SENT %llu\n", (unsigned long long)id);
    fflush(stdout);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s WORKSPACE [FOLDER_FOR_FETCHED_FILES]\n", argv[0]);
        return 2;
    }
    plugin = vesk_plugin_c_init(argv[1], argc > 2 ? argv[2] : NULL, app_alloc, app_free, app_realloc, app_log, on_response,
                                on_notification);
    if (!plugin) {
        printf("REFUSED\n");
        fflush(stdout);
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    char buffer[65536];
    size_t used = 0;
    int open_input = 1;
    while (open_input) {
        struct pollfd input = {0, POLLIN, 0};
        /* The wait ends after 2 ms even without input, so the update below keeps running and
           responses arrive while no command is being typed. */
        if (poll(&input, 1, 2) > 0) {
            ssize_t got = read(0, buffer + used, sizeof(buffer) - 1 - used);
            /* End of input and a read error both end the loop. A last line without a newline is
               not run. */
            if (got <= 0) open_input = 0;
            else used += (size_t)got;
            char *newline;
            /* One read may bring several commands or part of one. After "ping\nsta" used is 8:
               ping runs, the 3 bytes left move to the front, and the next read appends to them.
               All complete lines are run before the next update. */
            while ((newline = memchr(buffer, '\n', used)) != NULL) {
                *newline = 0;
                run_command(buffer);
                size_t rest = used - (size_t)(newline + 1 - buffer);
                memmove(buffer, newline + 1, rest);
                used = rest;
            }
        }
        vesk_plugin_c_update(plugin);
    }
    /* What is still queued goes out before the end. */
    for (int i = 0; i < 100; i++) vesk_plugin_c_update(plugin);
    vesk_plugin_c_deinit(plugin);
    return 0;
}
