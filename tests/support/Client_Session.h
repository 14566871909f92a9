// A client session for tests and benchmarks, on the real client code against the real
// `vesk server`, without a test framework:
//  - the session on a workspace folder of its own, bound to a project and branch, its replica
//    holding the server's users and project 1 with its branches, logged in over real TLS;
//  - the workspace's files entered in its file tree from disk (sizes and XXH64 as a scan would
//    record them) as changes of a workspace changelist;
//  - a driver that steps the session's connection, hands every answer to the session's
//    dispatcher (error answers too), and runs the steps of the shelve machine in between.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/Vesk_Client.h"
#include "workspace/Vesk_Workspace_Changelist.h"

namespace vesk_test {

struct Test_Session {
    Vesk_Client *client = nullptr;
    std::string path;  // the workspace folder, ending in '/'
    std::string server_folder;
    std::vector<Vesk_Command_Response> errors;  // error answers, in order
    std::vector<Vesk_Notification> notifications;
    std::vector<Vesk_Command_Type> sent;     // every request answered, in order
    std::vector<std::string> renamed_paths;  // the paths sent for new asset ids, in order
    int64_t upload_bytes = 0;                // bytes of file content acknowledged
    std::vector<std::vector<Vesk_Transfer_Info>> upload_slices;  // the slices of each UPLOAD_ASSET answered

    Test_Session() = default;
    Test_Session(const Test_Session &) = delete;
    Test_Session &operator=(const Test_Session &) = delete;
    ~Test_Session();

    // The session and its workspace (bound to `project_id`, `branch_id`); its replica takes the
    // users of `server_folder_` and project 1 with four branches, stored below ".vesk/".
    bool open(const std::string &workspace_path, const std::string &server_folder_, const std::string &email,
              uint32_t project_id = 1, uint32_t branch_id = 1);
    // Logs in over TLS on the loopback port with the tests' password; the session takes the
    // connection.
    bool log_in(const std::string &port, const std::string &email);

    Vesk_Workspace *ws() { return client->workspace.get(); }
    Vesk_Project *project() { return vesk_client_get_project(client); }
    Vesk_Branch *branch();
    Vesk_Workspace_Changelist *ws_cl(int64_t id) { return vesk_workspace_get_changelist(ws(), id); }
    Vesk_Workspace_File *file(const std::string &relative_path);
    // The requests held in the backlog (while not connected), oldest first.
    std::vector<Vesk_Command_Request> &held() { return client->requests.entries; }

    std::string full(const std::string &relative_path) { return path + relative_path; }
    void write(const std::string &relative_path, const std::string &bytes);
    // The node of a path (a folder's ends in '/'), made with its missing parents (new ones ADD);
    // its recorded facts are what is on disk now and its status `status`.
    Vesk_Workspace_File *track(const std::string &relative_path, Vesk_Workspace_File_Status status);
    // Files written and entered as changes of a workspace changelist (a new one for id 0); its id.
    int64_t change(const std::vector<std::pair<std::string, std::string>> &files, int64_t ws_cl_id = 0,
                   Vesk_Workspace_File_Status status = Vesk_Workspace_File_Status::ADD);

    // Notes what an answer acknowledges, then hands it to the session's dispatcher.
    void dispatch(Vesk_Command_Response &response);
    // One pass: the connection stepped, every whole answer handled (LOCK_CHANGES applied), held
    // requests sent, and one step of the shelves in progress.
    void step();
    // Steps until `done` holds; false after `seconds` or when the connection is lost.
    bool run_until(const std::function<bool()> &done, double seconds = 60);
    // Steps until no request is outstanding or held and no shelve runs.
    bool settle(double seconds = 60);
    // What a project sync brings of the asset paths: the server's registry into the replica.
    bool sync_asset_paths();
};

}  // namespace vesk_test
