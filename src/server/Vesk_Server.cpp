// The server record and its folder: the configuration file "vesk_server.cfg" (its text, reading and
// rewriting), the server's identity, paths inside the folder, start-up, which turns a folder into
// a running server and refuses folders it must not touch (another data version, a newer
// application, damaged data, a second server on the same folder), the server's crash hook, and
// shutdown.
#include "server/Vesk_Server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Mbedtls_Error.h"
#include "Ssl_Certificate.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_File_Serialization.h"
#include "store/Vesk_Integrity.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Temporary_Storage.h"
#include "base/Vesk_Utils.h"

// ---- Folder and paths ---------------------------------------------------------------------------

bool vesk_is_server(std::string_view path) {
    std::string file = std::string(path) + std::string(VESK_SERVER_CONFIG_FILE);
    if (file.find('\0') != std::string::npos) return false;
    struct stat st;
    return stat(file.c_str(), &st) == 0;
}

std::string_view vesk_server_get_path_talloc(const Vesk_Server &server, uint32_t project_id, std::string_view sub_path) {
    return vesk_tprint("%0%/%", server.path, project_id, sub_path);
}

std::string_view vesk_server_get_path_talloc(const Vesk_Server &server, uint32_t project_id, uint32_t branch_id,
                                             std::string_view sub_path) {
    return vesk_tprint("%0%/%/%", server.path, project_id, branch_id, sub_path);
}

// ---- Configuration text -------------------------------------------------------------------------

std::string vesk_server_config_to_text(const Vesk_Server_Config &config) {
    std::string sb;
    write_dv(sb, DATA_VERSION, Dv_Type::TEXT);
    if (!write_text(sb, config, "config", 0)) return std::string();
    return sb;
}

bool vesk_server_save_config(Vesk_Server &server) {
    if (server.config_file < 0) return false;
    std::string text = vesk_server_config_to_text(server.config);
    if (text.empty()) return false;
    // The whole file is replaced at once, so a failed write never leaves a cut configuration.
    std::string path = server.path + std::string(VESK_SERVER_CONFIG_FILE);
    return vesk_file_save(path, text);
}

Vesk_Server_Config_Read vesk_server_read_config(std::string_view path, std::string_view bytes,
                                                Vesk_Server_Config &config, App_Version app_version) {
    if (bytes.empty()) return Vesk_Server_Config_Read::EMPTY;
    int64_t offset = 0;
    Dv_Header header = read_dv({(const uint8_t *)bytes.data(), bytes.size()}, offset);
    uint32_t dv = header.dv;
    Dv_Type dv_type = header.dv_type;
    if (dv > DATA_VERSION) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "The server at % has data version %, newer than the data version % of this Vesk. Opening it could "
                 "cause corruption, aborting the launch.",
                 path, dv, DATA_VERSION);
        return Vesk_Server_Config_Read::NEWER;
    }
    if (dv == DATA_VERSION && dv_type != Dv_Type::TEXT) return Vesk_Server_Config_Read::DAMAGED;
    if (dv != DATA_VERSION) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Aborting the launch of the server at % which has data version %, which Vesk % cannot upgrade from. "
                 "Please launch the server with an earlier version before launching with this version:",
                 path, dv, app_version_tprint(app_version));
        vesk_log_dv_upgrade_list();
        return Vesk_Server_Config_Read::OLDER;
    }
    if (offset >= (int64_t)bytes.size()) return Vesk_Server_Config_Read::CURRENT;
    int64_t name_offset = offset;
    if (read_line_no_alloc(bytes, name_offset) != "config") return Vesk_Server_Config_Read::DAMAGED;
    Vesk_Server_Config read = config;
    if (!read_text(bytes, offset, read, 0, false)) return Vesk_Server_Config_Read::DAMAGED;
    config = std::move(read);
    return Vesk_Server_Config_Read::CURRENT;
}

// ---- Files of an older data version -------------------------------------------------------------
//
// A folder whose configuration is current may still hold files that an older version wrote. The
// loaders bring such a file to the current data version in place as they read it: an upgrade,
// which cannot be undone, so start-up lets it happen only when it was given permission
// (-allow_dv_upgrade). The files looked at are those start-up loads; the files of a changelist
// and its revisions are upgraded together with their project's registry ("cl.db"), one of them.

namespace {

struct Server_Data_File {
    std::string_view name;
    bool headerless_is_older;  // its loader reads a file from before headers existed as version 0
};

constexpr Server_Data_File SERVER_FOLDER_FILES[] = {
    {VESK_FIREWALL_FILE_NAME, false}, {VESK_USER_DB_FILE_NAME, true}, {VESK_VAULT_FILE_NAME, true}, {"project.db", false}};
constexpr Server_Data_File PROJECT_FOLDER_FILES[] = {
    {"asset_path.db", false}, {"cl.db", false}, {"branch.db", false}, {"tag.db", false}};
constexpr Server_Data_File BRANCH_FOLDER_FILES[] = {
    {"branch_info", false}, {"asset.db", false}, {VESK_LOCK_DB_FILE_NAME, true}};

// The data version of a file by its header; false when the file is missing, cannot be read or
// holds a current or newer version (its loader judges those).
bool server_file_is_older(const std::string &path, const Server_Data_File &file, uint32_t &dv) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t head[64];
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n <= 0) return false;
    int64_t offset = 0;
    dv = read_dv(std::span<const uint8_t>(head, (size_t)n), offset).dv;
    if (dv == 0) return file.headerless_is_older;
    return dv < DATA_VERSION;
}

// The folders named by a whole number directly in `folder` (projects, or a project's branches).
std::vector<std::string> server_numbered_folders(const std::string &folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (it->is_directory(ec) && !it->is_symlink(ec)) found.push_back(folder + name + "/");
    }
    std::sort(found.begin(), found.end());
    return found;
}

void server_find_older_files(const std::string &folder, std::span<const Server_Data_File> files,
                             std::vector<std::string> &older, uint32_t &lowest_dv) {
    for (const Server_Data_File &file : files) {
        std::string path = folder + std::string(file.name);
        uint32_t dv = 0;
        if (!server_file_is_older(path, file, dv)) continue;
        older.push_back(std::move(path));
        if (dv < lowest_dv) lowest_dv = dv;
    }
}

}  // namespace

bool vesk_server_check_data_versions(const Vesk_Server &server) {
    std::vector<std::string> older;
    uint32_t lowest_dv = DATA_VERSION;
    server_find_older_files(server.path, SERVER_FOLDER_FILES, older, lowest_dv);
    for (const std::string &project_folder : server_numbered_folders(server.path)) {
        server_find_older_files(project_folder, PROJECT_FOLDER_FILES, older, lowest_dv);
        for (const std::string &branch_folder : server_numbered_folders(project_folder))
            server_find_older_files(branch_folder, BRANCH_FOLDER_FILES, older, lowest_dv);
    }
    if (older.empty() || server.allow_dv_upgrade) return true;
    vesk_log(Vesk_Log_Level::ERROR,
             "Aborting the launch of the server at % which has data version % in % of its files, older than the data "
             "version % of Vesk %; they were left as they were. To upgrade them, back the folder up and launch the "
             "server again with -allow_dv_upgrade 1 (an upgrade cannot be undone).",
             server.path, lowest_dv, older.size(), DATA_VERSION, app_version_tprint(server.app_version));
    for (const std::string &path : older) vesk_log(Vesk_Log_Level::ERROR, "  older file: %", path);
    return false;
}

// ---- Identity -----------------------------------------------------------------------------------

uint64_t vesk_server_make_uid(std::string_view host_name, std::string_view path, Vesk_Time time) {
    std::string text = vesk_print("%|%|%_%", host_name, path, time.high, time.low);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// ---- Crash hook ---------------------------------------------------------------------------------

// On the crash path the server lets go of its port and its configuration file.
static void server_crash_hook(void *data) {
    Vesk_Server &server = *(Vesk_Server *)data;
    vesk_network_close(server.listen_socket);
    if (server.config_file >= 0) {
        close(server.config_file);
        server.config_file = -1;
    }
}

// ---- Start-up -----------------------------------------------------------------------------------
//
// Fatal checks end the process with status 1 at once; refusals log why and return false, and the
// command line reports them. Nothing in the folder is rewritten before the configuration has been
// accepted, so a refused folder keeps its files as they were.

static const std::string_view SERVER_TLS_SEED = "VeskServer";
static const std::string_view SSL_KEY_SEED = "Vesk Rsa Key Seed 1";
static const std::string_view SSL_CERTIFICATE_SEED = "Vesk Certificate 01";

[[noreturn]] static void server_exit_fatal() {
    std::fflush(stdout);
    std::exit(VESK_EXIT_FAILURE);
}

static std::string server_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

// Makes whichever of the key and the certificate is missing. A certificate without its key is
// never replaced: the key may only be misplaced.
void vesk_server_create_ssl_certificate_if_doesnt_exist(Vesk_Server &server) {
    std::string key_path = server.path + std::string(VESK_SSL_PRIVATE_KEY_FILE);
    std::string certificate_path = server.path + std::string(VESK_SSL_CERTIFICATE_FILE);
    struct stat st;
    bool has_key = stat(key_path.c_str(), &st) == 0;
    bool has_certificate = stat(certificate_path.c_str(), &st) == 0;
    if (has_key && has_certificate) {
        vesk_file_make_private(key_path);
        return;
    }
    if (!has_key && has_certificate) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Ssl private key '%' not found, but there is a certificate '%'. To prevent data loss please delete "
                 "the certificate for Vesk to generate one for you or ensure the correct private key is placed "
                 "correctly.",
                 key_path, certificate_path);
        server_exit_fatal();
    }
    if (!has_key) {
        vesk_log(Vesk_Log_Level::INFO, "Ssl private key not found. Creating one along with a ssl certificate.");
        int32_t error = generate_rsa_private_key_pem(key_path, SSL_KEY_SEED);
        if (error != 0) {
            vesk_log(Vesk_Log_Level::ERROR, "Failed to create ssl private key file (error: %), aborting.",
                     mbedtls_error_tprint(error));
            server_exit_fatal();
        }
        vesk_log(Vesk_Log_Level::INFO, "Created ssl private key created with 4096 bytes (%).", key_path);
    } else {
        vesk_file_make_private(key_path);
        vesk_log(Vesk_Log_Level::INFO,
                 "No ssl certificate found in the server folder. Creating one based on existing private key %.",
                 key_path);
    }
    int32_t error = generate_certificate_pem(certificate_path, key_path, "Vesk Vcs", "Quellmoor", "PT",
                                             SSL_CERTIFICATE_SEED);
    if (error != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to create ssl certificate (error: %), aborting.",
                 mbedtls_error_tprint(error));
        server_exit_fatal();
    }
    vesk_log(Vesk_Log_Level::INFO, "Created ssl certificate (%).", certificate_path);
}

// Seeds an empty admin log from the databases. The seeding may give ownerless branches an owner;
// such a project's branch list is saved again.
static void server_seed_admin_log(Vesk_Server &server) {
    std::vector<std::vector<Vesk_Branch_Data>> branch_datas(server.project_db.projects.size());
    std::vector<Vesk_Admin_Log_Seed_Project> seeds(server.project_db.projects.size());
    for (size_t i = 0; i < seeds.size(); i++) {
        Vesk_Project &project = server.project_db.projects[i];
        for (const Vesk_Branch &branch : project.branch_db.branches) branch_datas[i].push_back(branch.data);
        seeds[i].data = &project.data;
        seeds[i].branches = &branch_datas[i];
    }
    if (!vesk_admin_log_build_from_dv_upgrade(server.admin_log, server.user_db, seeds)) return;
    for (size_t i = 0; i < seeds.size(); i++) {
        if (!seeds[i].branches_changed) continue;
        Vesk_Project &project = server.project_db.projects[i];
        for (size_t b = 0; b < project.branch_db.branches.size() && b < branch_datas[i].size(); b++)
            project.branch_db.branches[b].data.owner_id = branch_datas[i][b].owner_id;
        vesk_project_save_branch_db(&project);
    }
}

// The users, the vault and the projects. One that exists but was refused stops the start: serving
// around it could save over it. They are loaded before anything is written to the folder, so a
// refused folder is left as it was.
static bool server_load_databases(Vesk_Server &server) {
    bool loaded = vesk_user_db_load(server.user_db, server.path);
    loaded = vesk_vault_load(server.vault, server.path) && loaded;
    loaded = vesk_project_db_load(&server.project_db, server.path) && loaded;
    if (!loaded) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Refusing to start the server at %: some of its data could not be loaded (see above). Restore the "
                 "files named above from a backup.",
                 server.path);
        return false;
    }
    return true;
}

// From the key and certificate on: TLS, the listening socket, the admin log and the firewall.
static bool vesk_server_init_services(Vesk_Server &server, bool upgraded) {
    vesk_server_create_ssl_certificate_if_doesnt_exist(server);
    std::string key_path = server.path + std::string(VESK_SSL_PRIVATE_KEY_FILE);
    std::string certificate_path = server.path + std::string(VESK_SSL_CERTIFICATE_FILE);
    if (!vesk_network_init(vesk_network_get_process_network(), SERVER_TLS_SEED, key_path, certificate_path))
        server_exit_fatal();

    int32_t error = 0;
    if (!vesk_network_listen(server.config.port, (int32_t)VESK_NETWORK_MAX_CONNECTIONS, server.listen_socket, error)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to listen on port '%' (error: %), aborting...", server.config.port,
                 mbedtls_error_tprint(error));
        server_exit_fatal();
    }
    vesk_log(Vesk_Log_Level::INFO, "Listening on port '%'", server.config.port);

    if (!vesk_admin_log_open(server.admin_log, server.path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open admin log, aborting");
        server_exit_fatal();
    }
    vesk_firewall_load_or_build(server.firewall, server.admin_log, server.path);
    server_seed_admin_log(server);

    if (!server.project_db.projects.empty()) {
        vesk_log(Vesk_Log_Level::INFO, "Projects:");
        for (const Vesk_Project &project : server.project_db.projects)
            for (const Vesk_Branch &branch : project.branch_db.branches)
                vesk_log(Vesk_Log_Level::INFO, "  %:% - head changelist: %", project.data.name, branch.data.name,
                         branch.info.head_cl_id);
    }
    if (upgraded && server.config.check_integrity == Vesk_Check_Integrity_Condition::ON_VERSION_UPGRADE)
        vesk_server_check_integrity(server, 0);
    return true;
}

bool vesk_server_init(Vesk_Server &server, App_Version app_version, std::string_view port,
                      std::string_view path, const Vesk_Log_Level *log_level, bool upgrade_permission) {
    // The console is the server's live log, often a file or a pipe: each line goes out whole.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    server.app_version = app_version;
    server.path = std::string(path);
    server.allow_dv_upgrade = upgrade_permission;
    // The server repairs and upgrades the store it serves.
    server.project_db.role = Vesk_Store_Role::SERVER;
    vesk_crash_add_hook(server_crash_hook, &server);

    // The folder holds the private key and the credentials: it is the owner's alone.
    vesk_create_directory_private(server.path);
    // One server per folder, decided before anything in it is touched (the log file included).
    if (!vesk_instance_lock_acquire(server.instance_lock, server.path)) {
        int lock_errno = errno;
        if (lock_errno == EWOULDBLOCK)
            vesk_log(Vesk_Log_Level::ERROR, "Are you sure you don't have another server already on this folder?");
        else
            vesk_log(Vesk_Log_Level::ERROR, "Failed to open or lock %, aborting (%)",
                     server.path + std::string(VESK_INSTANCE_LOCK_FILE_NAME), std::strerror(lock_errno));
        server_exit_fatal();
    }

    std::string crash_dumps = server.path + std::string(VESK_SERVER_CRASH_DUMPS_FOLDER);
    vesk_create_directory_private(crash_dumps);
    vesk_crash_set_dump_folder(crash_dumps);

    vesk_log_init(&server.logger_data, Vesk_Logger_Output::CONSOLE, Vesk_Log_Level::DEBUG);
    vesk_log_set_current_logger(vesk_log_make_current_logger(&server.logger_data));
    if (!vesk_log_open_file(&server.logger_data, server.path)) {
        vesk_log(Vesk_Log_Level::ERROR, "Are you sure you don't have another server already on this folder?");
        server_exit_fatal();
    }
    vesk_log(Vesk_Log_Level::INFO, "Vesk Version: % (%)", app_version_tprint(server.app_version),
             vesk_date_tprint(vesk_time_get_build_time()));

    std::string config_path = server.path + std::string(VESK_SERVER_CONFIG_FILE);
    server.config_file = open(config_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (server.config_file < 0) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Failed to open %, maybe there is another server instance running on this path? Aborting launch.",
                 config_path);
        server_exit_fatal();
    }
    if (lseek(server.config_file, 0, SEEK_SET) != 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to set position on file %, couldn't read server config. Aborting launch.",
                 config_path);
        server_exit_fatal();
    }
    std::string content;
    if (!vesk_file_read_all(config_path, content)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to read %, aborting server initialization", config_path);
        return false;
    }

    bool needs_save = false;
    bool upgraded = false;
    switch (vesk_server_read_config(server.path, content, server.config, server.app_version)) {
    case Vesk_Server_Config_Read::EMPTY:
        server.config.version = server.app_version;
        server.config.port = port.empty() ? std::string(VESK_SERVER_DEFAULT_PORT) : std::string(port);
        needs_save = true;
        break;
    case Vesk_Server_Config_Read::CURRENT: break;
    case Vesk_Server_Config_Read::DAMAGED:
        vesk_log(Vesk_Log_Level::ERROR, "Failed to deserialize %, aborting server initialization", config_path);
        return false;
    case Vesk_Server_Config_Read::OLDER:
    case Vesk_Server_Config_Read::NEWER: return false;
    }

    if (server.config.uid == 0) {
        server.config.uid = vesk_server_make_uid(server_host_name(), server.path, vesk_time_get_real_time());
        needs_save = true;
    }
    if (log_level && *log_level != server.config.log_level) {
        server.config.log_level = *log_level;
        needs_save = true;
    }
    server.logger_data.filter_level = server.config.log_level;
    if (!port.empty() && port != server.config.port) {
        server.config.port = std::string(port);
        needs_save = true;
    }
    if (server.config.version < server.app_version) {
        vesk_log(Vesk_Log_Level::DEBUG, "Server upgrading version from % to %", app_version_tprint(server.config.version),
                 app_version_tprint(server.app_version));
        server.config.version = server.app_version;
        upgraded = true;
        needs_save = true;
    } else if (server.app_version < server.config.version) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Server launched with version % but the repo is already on a newer version (%). Aborting server "
                 "launch to prevent data corruption.",
                 app_version_tprint(server.app_version), app_version_tprint(server.config.version));
        return false;
    }
    if (!vesk_server_check_data_versions(server)) return false;
    if (!server_load_databases(server)) return false;
    // What commits killed midway left is put back before anyone can work on it.
    for (Vesk_Project &project : server.project_db.projects) vesk_project_settle_unfinished_commits(&project);
    if (needs_save && !vesk_server_save_config(server)) {
        vesk_log(Vesk_Log_Level::DEBUG, "Failed to save %, aborting server launch", config_path);
        return false;
    }
    vesk_log(Vesk_Log_Level::INFO, "Vesk Server Initializing @ '%' (process id: %)", server.path, (int64_t)getpid());
    return vesk_server_init_services(server, upgraded);
}

// ---- Integrity check at start-up ----------------------------------------------------------------
// Runs to its end in one call, before the server accepts anyone.

void vesk_server_check_integrity(Vesk_Server &server, uint32_t project_id) {
    if (project_id == 0) vesk_log(Vesk_Log_Level::INFO, "Starting server integrity check");
    Vesk_Server_Integrity_Check check;
    if (!vesk_integrity_check_init(check)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to set up the integrity check, nothing was checked");
        return;
    }
    int64_t num_projects = 0, num_projects_passed = 0;
    for (Vesk_Project &project : server.project_db.projects) {
        if (project_id != 0 && project.data.id != project_id) continue;
        vesk_log(Vesk_Log_Level::INFO, "Starting project % integrity check", project.data.name);
        int64_t num_checked = 0, num_passed = 0;
        for (const Vesk_Changelist_Entry &entry : project.cl_db.cl_entries) {
            if (entry.commit_id == 0) continue;
            check.current_shelf_id = {entry.cl_id, 0};
            Vesk_Integrity_Verdict verdict = vesk_project_check_integrity(&project, check, 0);
            num_checked++;
            if (verdict.integrity == Vesk_Changelist_Integrity::PASSED) num_passed++;
        }
        vesk_log(Vesk_Log_Level::INFO, "Finished project % integrity check: %/% changelists passed", project.data.name,
                 num_passed, num_checked);
        num_projects++;
        if (num_passed == num_checked) num_projects_passed++;
    }
    vesk_integrity_check_deinit(check);
    if (project_id == 0)
        vesk_log(Vesk_Log_Level::INFO, "Finished server integrity check: %/% projects passed", num_projects_passed,
                 num_projects);
    if (num_projects_passed != num_projects)
        vesk_log(Vesk_Log_Level::ERROR,
                 "A project that doesn't pass all integrity checks means that it is most likely corrupted. You should "
                 "restore a server backup before continuing to use that project.");
}

// ---- Shutdown -----------------------------------------------------------------------------------

void vesk_server_deinit(Vesk_Server &server) {
    vesk_log(Vesk_Log_Level::DEBUG, "Vesk Server shutting down...");
    vesk_crash_remove_hook(server_crash_hook, &server);
    if (server.admin_log.file >= 0) vesk_admin_log_close(server.admin_log);
    vesk_network_close(server.listen_socket);
}

void vesk_server_shutdown(Vesk_Server &server) {
    vesk_log(Vesk_Log_Level::INFO, "Vesk Server shutting down...");
    // Sessions first: their teardown rolls back unfinished work in the databases.
    while (!server.sessions.empty()) {
        Vesk_Server_Session *session = server.sessions.back();
        server.sessions.pop_back();
        vesk_server_destroy_session(server, session);
    }
    if (server.admin_log.file >= 0) vesk_admin_log_close(server.admin_log);
    vesk_crash_remove_hook(server_crash_hook, &server);
    vesk_network_close(server.listen_socket);
    if (server.config_file >= 0) {
        close(server.config_file);
        server.config_file = -1;
    }
    vesk_log_deinit(&server.logger_data, true);
    vesk_log_set_current_logger({cli_logger, nullptr});
    vesk_instance_lock_release(server.instance_lock);
}
