// The session's connection to its server: connecting, the reconnect back-off after failures, the
// pinning of the server's certificate ("known_servers.db"), the TLS session kept for the next
// connection to the same server, and the built-in server, the same
// executable run in server mode in the workspace's ".vesk_server/" folder as a child of the
// windowed client and stopped with SIGINT.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <mbedtls/platform_util.h>
#include <xxhash.h>

#include "Dv_Serialization.h"
#include "app/Vesk_App.h"
#include "base/Vesk_Clock.h"
#include "base/Vesk_File_Serialization.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "base/Vesk_Utils.h"
#include "client/Vesk_Client.h"
#include "client/Vesk_Client_Log.h"
#include "store/Vesk_User.h"
#include "wire/Vesk_Connection.h"
#include "wire/Vesk_Network.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// The TLS session kept for the next connection
// =================================================================================================

static std::string_view hex_tprint(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; i++) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return vesk_tprint("%", hex);
}

// One file per server in the app data folder, private like the saved logins: it holds the
// session's secret. A run after the first resumes the session instead of a full handshake.
static std::string tls_session_path(const Vesk_Client *client) {
    std::string server = vesk_print("%:%", client->host, client->port);
    uint64_t hash = XXH64(server.data(), server.size(), 0);
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = (uint8_t)(hash >> (56 - 8 * i));
    return std::string(vesk_app_data_path_talloc(client->app, vesk_tprint("tls_session_%.bin", hex_tprint(bytes, 8))));
}

static void client_offer_tls_session(Vesk_Client *client) {
    if (client->app->app_data_path.empty()) return;
    std::string session;
    if (!vesk_file_read_all(tls_session_path(client), session)) return;
    // One this library cannot take is replaced after the full handshake.
    vesk_network_offer_session(client->connection->socket, session);
    mbedtls_platform_zeroize(session.data(), session.size());
}

// After a handshake with the pinned server: keeps its session unless it resumed the one kept.
static void client_keep_tls_session(Vesk_Client *client) {
    if (client->app->app_data_path.empty()) return;
    std::string path = tls_session_path(client);
    std::string session, kept;
    if (!vesk_file_read_all(path, kept)) kept.clear();
    if (vesk_network_save_session(client->connection->socket, kept, session) && !session.empty())
        vesk_file_save(path, session, true);
    mbedtls_platform_zeroize(session.data(), session.size());
    mbedtls_platform_zeroize(kept.data(), kept.size());
}

// =================================================================================================
// Connecting and the back-off
// =================================================================================================

void vesk_client_connect(Vesk_Client *client) {
    client->is_working = true;
    Vesk_Connection &connection = *client->connection;
    // A second connect would leave the open socket behind.
    if (connection.state != Vesk_Connection_State::DISCONNECTED) return;
    if (client->host.empty() || client->port.empty() || client->email.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "Missing some data to connect to a server, trying to connect with %|%:%",
                 client->email, client->host, client->port);
        return;
    }
    if (vesk_client_has_built_in_server(client) && !vesk_client_is_built_in_server_running(client)) {
        // The attempt comes once the server had its time to start.
        vesk_client_start_built_in_server(client);
        return;
    }
    // What the dropped connection still holds (its socket, the user it had named) is not this one's.
    vesk_connection_disconnect(connection);
    connection.user_id = 0;
    connection.auth_token = Vesk_Auth_Token{};
    // A password is asked for again only once this connection's server asks for it.
    client->login_state = Vesk_Login_State::NONE;
    // The window tries again by itself; a command-line run ends, and its user must act.
    std::string_view what_to_do =
        client->app->mode == Vesk_Mode::CLI
            ? "Check that the server is running and that the workspace names its host and port (vesk init -email "
              "<e-mail> -host <host:port> sets them), then run the command again. [COULDNT_CONNECT_TO_SERVER]"
            : "Check that the server is running and that the workspace names its host and port; the client tries "
              "again by itself. [COULDNT_CONNECT_TO_SERVER]";
    vesk_connection_connect(connection, client->host, client->port, client->email,
                            client->app->server_time_limit_seconds, what_to_do);
    if (connection.state == Vesk_Connection_State::CONNECTING) client_offer_tls_session(client);
    client->is_waiting_for_server = false;
    if (connection.state != Vesk_Connection_State::DISCONNECTED)
        vesk_client_clear_reconnect(client);
    else
        vesk_client_request_reconnect(client);
}

void vesk_client_connect_when_due(Vesk_Client *client) {
    if (client->connection->state != Vesk_Connection_State::DISCONNECTED) return;
    if (!(vesk_app_clock_now() > client->time_can_reconnect)) return;
    vesk_client_connect(client);
}

void vesk_client_request_reconnect(Vesk_Client *client) {
    if (vesk_client_has_built_in_server(client)) vesk_client_start_built_in_server(client);
    client->times_failed_reconnection++;
    double delay = std::min(VESK_CLIENT_RECONNECT_STEP * (double)client->times_failed_reconnection,
                            VESK_CLIENT_RECONNECT_MAX);
    client->time_can_reconnect = vesk_app_clock_now() + delay;
    client->is_working = true;
}

void vesk_client_clear_reconnect(Vesk_Client *client) {
    client->time_can_reconnect = VESK_CLIENT_NO_RECONNECT;
    client->times_failed_reconnection = 0;
}

// =================================================================================================
// Pinned certificates ("known_servers.db")
// =================================================================================================
// A text data file in the app data folder, private to the user: the SHA-256 of the certificate
// each server ("host:port" as the workspace names it) presented the first time, in hexadecimal.

namespace {

struct Vesk_Known_Server {
    std::string server;              // "host:port"
    std::string certificate_sha256;  // 64 lower-case hexadecimal digits
};

struct Vesk_Known_Servers {
    std::vector<Vesk_Known_Server> servers;
};

}  // namespace

VESK_DV_RECORD(Vesk_Known_Server, DV(server, "dv"), DV(certificate_sha256, "dv"))
VESK_DV_RECORD(Vesk_Known_Servers, DV(servers, "dv"))

constexpr std::string_view KNOWN_SERVERS_PROPERTY = "known_servers";

// A missing file is an empty list; one that cannot be read is never taken for empty (that would
// let any certificate in) nor saved over.
static bool known_servers_load(std::string_view path, Vesk_Known_Servers &known) {
    Vesk_Dv_File file;
    vesk_read_dv(path, file);
    switch (file.state) {
    case Vesk_Dv_File_State::MISSING: return true;
    case Vesk_Dv_File_State::CURRENT: {
        int64_t offset = file.offset;
        int64_t name_offset = file.offset;
        bool is_known_servers = read_line_no_alloc(file.buffer, name_offset) == KNOWN_SERVERS_PROPERTY;
        if (file.dv_type == Dv_Type::TEXT && is_known_servers && read_text(file.buffer, offset, known, 0, false))
            return true;
        vesk_log(Vesk_Log_Level::ERROR, "Failed to load %", path);
        return false;
    }
    default: {
        std::string_view error = vesk_dv_file_error_tprint(path, file);
        if (error.empty()) error = vesk_tprint("Failed to load %", path);
        vesk_log(Vesk_Log_Level::ERROR, "%", error);
        return false;
    }
    }
}

static bool known_servers_save(std::string_view path, const Vesk_Known_Servers &known) {
    std::string text;
    write_dv(text, DATA_VERSION, Dv_Type::TEXT);
    if (!write_text(text, known, KNOWN_SERVERS_PROPERTY, 0)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to save %", path);
        return false;
    }
    return vesk_file_save(path, text, true);
}

bool vesk_client_check_server_certificate(Vesk_Client *client) {
    Vesk_Connection &connection = *client->connection;
    std::string path(vesk_app_data_path_talloc(client->app, VESK_KNOWN_SERVERS_DB));
    std::string server = vesk_print("%:%", client->host, client->port);
    std::array<uint8_t, 32> digest;
    if (client->app->app_data_path.empty() || !vesk_socket_get_peer_certificate_sha256(connection.socket, digest)) {
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "Couldn't check the certificate of server % against %, not logging in", server, path);
        return false;
    }
    std::string_view presented = hex_tprint(digest.data(), digest.size());
    Vesk_Known_Servers known;
    if (!known_servers_load(path, known)) {
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "Couldn't check the certificate of server % against %, not logging in", server, path);
        return false;
    }
    for (const Vesk_Known_Server &entry : known.servers) {
        if (entry.server != server) continue;
        if (entry.certificate_sha256 == presented) {
            client_keep_tls_session(client);
            return true;
        }
        vesk_client_log(Vesk_Log_Level::ERROR, client,
                        "The certificate of server % (sha256 %) is not the one it presented before (sha256 %, kept in "
                        "%). Someone may be pretending to be your server, so no login is sent. If the server's "
                        "certificate was replaced on purpose, remove the line of % from %.",
                        server, presented, entry.certificate_sha256, path, server, path);
        return false;
    }
    known.servers.push_back({server, std::string(presented)});
    // A pin that could not be kept is taken again next time; this connection goes on.
    if (known_servers_save(path, known)) {
        vesk_client_log(Vesk_Log_Level::INFO, client, "Pinned the certificate of server % (sha256 %) in %", server,
                        presented, path);
        client_keep_tls_session(client);
    }
    return true;
}

bool vesk_client_token_of_other_address(Vesk_Client *client, Vesk_Auth_Hash &token_hash) {
    if (client->has_tried_token_of_other_address || client->app->app_data_path.empty()) return false;
    std::string path(vesk_app_data_path_talloc(client->app, VESK_KNOWN_SERVERS_DB));
    std::string server = vesk_print("%:%", client->host, client->port);
    Vesk_Known_Servers known;
    if (!known_servers_load(path, known)) return false;
    std::string certificate;
    for (const Vesk_Known_Server &entry : known.servers)
        if (entry.server == server) certificate = entry.certificate_sha256;
    if (certificate.empty()) return false;
    for (const Vesk_Login &login : client->app->login_db.logins) {
        if (login.email != client->email || login.token_hash == Vesk_Auth_Hash{}) continue;
        std::string other = vesk_print("%:%", login.host, login.port);
        if (other == server) continue;
        for (const Vesk_Known_Server &entry : known.servers) {
            if (entry.server != other || entry.certificate_sha256 != certificate) continue;
            client->has_tried_token_of_other_address = true;
            token_hash = login.token_hash;
            vesk_client_log(Vesk_Log_Level::INFO, client, "Logging in with the login saved for %, an address of the same server",
                            other);
            return true;
        }
    }
    return false;
}

// =================================================================================================
// Built-in server
// =================================================================================================

namespace {
std::string built_in_server_program;  // empty: the running executable
}

void vesk_client_set_built_in_server_program(std::string_view program_path) {
    built_in_server_program = std::string(program_path);
}

static std::string_view built_in_server_folder_talloc(const Vesk_Client *client) {
    return vesk_tprint("%0%", client->workspace ? std::string_view(client->workspace->path) : "",
                       VESK_BUILT_IN_SERVER_FOLDER);
}

bool vesk_client_has_built_in_server(const Vesk_Client *client) {
    if (!client->workspace) return false;
    std::string folder(built_in_server_folder_talloc(client));
    return access(folder.c_str(), F_OK) == 0;
}

bool vesk_client_is_built_in_server_running(Vesk_Client *client) {
    return vesk_process_is_running(client->built_in_server, 1);
}

bool vesk_client_start_built_in_server(Vesk_Client *client) {
    client->is_working = true;
    if (!vesk_client_has_built_in_server(client) || client->port.empty()) return false;
    if (client->app->mode == Vesk_Mode::CLI) {
        vesk_log(Vesk_Log_Level::ERROR,
                 "Trying to run a client in cli mode with a built-in server, which is not supported. To proceed, move "
                 "the .vesk_server folder somewhere else and run the server on it, and only then execute your cli "
                 "commands.");
        return false;
    }
    if (vesk_client_is_built_in_server_running(client)) return true;
    std::string folder(built_in_server_folder_talloc(client));
    // The port goes on a command line: only a port the server would accept is passed.
    if (!vesk_is_valid_port(client->port)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch built-in server: the port % is not between 1024 and 65535",
                 client->port);
        return false;
    }
    vesk_log(Vesk_Log_Level::INFO, "Starting built-in server at %", folder);
    std::string program = built_in_server_program.empty() ? std::string(vesk_process_executable_path_talloc())
                                                           : built_in_server_program;
    std::string_view args[] = {program, "server", "-path", "./", "-port", client->port, "-built_in", "1",
                               "-allow_dv_upgrade", "1"};
    if (program.empty() || !vesk_process_start(args, true, client->built_in_server, folder)) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to launch built-in server");
        return false;
    }
    double delay = VESK_CLIENT_BUILT_IN_SERVER_START_DELAY;
    std::string certificate = folder + "ssl_certificate.pem";
    if (access(certificate.c_str(), F_OK) != 0) {
        delay = VESK_CLIENT_BUILT_IN_SERVER_FIRST_START_DELAY;
        vesk_log(Vesk_Log_Level::INFO, "Server doesn't have an ssl certificate yet, giving it % before connecting to it",
                 vesk_time_tprint(delay));
    }
    client->time_can_reconnect = vesk_app_clock_now() + delay;
    return true;
}

void vesk_client_stop_built_in_server(Vesk_Client *client) {
    if (!vesk_client_has_built_in_server(client)) return;
    vesk_connection_disconnect(*client->connection);
    vesk_log(Vesk_Log_Level::INFO, "Stopping built-in server at %", built_in_server_folder_talloc(client));
    if (client->built_in_server.pid > 0) kill(client->built_in_server.pid, SIGINT);
}

// Seconds the built-in server is given to close its files after SIGINT.
constexpr int64_t BUILT_IN_SERVER_STOP_MILLISECONDS = 10000;

void vesk_client_end_built_in_server(Vesk_Client *client) {
    vesk_client_stop_built_in_server(client);
    Vesk_Process &process = client->built_in_server;
    if (process.pid <= 0) return;
    if (vesk_process_is_running(process, BUILT_IN_SERVER_STOP_MILLISECONDS)) {
        vesk_log(Vesk_Log_Level::ERROR, "Built-in server did not stop in time, killing it");
        kill(process.pid, SIGKILL);
        while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        process.pid = -1;
        return;
    }
    vesk_log(Vesk_Log_Level::INFO, "Built-in server stopped (exit status %)", process.exit_status);
}
