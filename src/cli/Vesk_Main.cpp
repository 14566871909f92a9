// The entry point of the one executable: prepares the process (signal handling, the arguments, the
// application record and its clock), gives the dispatcher its way to the client layers, hands it the
// arguments, which picks and starts the mode, and then drives that mode with the tick loop until it
// is done or a shutdown signal arrives. It sits in the top layer because it joins them all.
#include <cstdio>
#include <string>
#include <vector>

#include "Debug_Helper.h"
#include "app/Vesk_App.h"
#include "app/Vesk_Cli.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Log.h"
#include "cli/Vesk_Cli_Client.h"
#include "server/Vesk_Server.h"

int main(int argc, char **argv) {
    vesk_crash_install_handlers();
    vesk_crash_set_callback(vesk_crash_handler);
    if (!vesk_log_get_current_logger().proc) vesk_log_set_current_logger({cli_logger, nullptr});

    std::vector<std::string> args(argv, argv + argc);
    vesk_log_set_verbosity(true);

    app = new Vesk_App();
    app->preferences.optimize_rendering = true;
    vesk_app_init(app, VESK_APP_VERSION);

    vesk_cli_client_install();
    int32_t exit_status = VESK_EXIT_SUCCESS;
    bool exit = vesk_cli_handle_command(args, exit_status);
    args.clear();
    if (!exit) {
        vesk_update();
        // A signal or a SHUTDOWN ends the loop; the server then closes its files and sockets.
        if (app->mode == Vesk_Mode::SERVER && app->server) vesk_server_shutdown(*app->server);
    }
    // A command-line run releases its client, whether it ticked or ended in the dispatcher.
    if (app->mode == Vesk_Mode::CLI && app->cli) exit_status = vesk_cli_finish();
    std::fflush(stdout);
    return exit_status;
}
