// The entry point of the one executable: prepares the process (signal handling, the arguments, the
// run's record with the application context and its clock), hands the arguments to the dispatcher,
// which picks and starts the mode, and then drives that mode with the tick loop until it is done or
// a shutdown signal arrives. It sits in the top layer because it joins them all.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Vesk_App.h"
#include "app/Vesk_Debug.h"
#include "base/Vesk_Exit.h"
#include "base/Vesk_Log.h"
#include "cli/Vesk_Cli.h"
#include "cli/Vesk_Run.h"
#include "gui/Vesk_Gui.h"
#include "server/Vesk_Server.h"

int main(int argc, char **argv) {
    vesk_crash_install_handlers();
    vesk_crash_set_callback(vesk_crash_handler);
    if (!vesk_log_get_current_logger().proc) vesk_log_set_current_logger({cli_logger, nullptr});

    std::vector<std::string> args(argv, argv + argc);
    vesk_log_set_verbosity(true);

    vesk_run = new Vesk_Run();
    vesk_run->app.preferences.optimize_rendering = true;
    vesk_app_init(&vesk_run->app, VESK_APP_VERSION);

    int32_t exit_status = VESK_EXIT_SUCCESS;
    bool exit = vesk_cli_handle_command(args, exit_status);
    args.clear();
    if (!exit) {
        vesk_update();
        // A signal or a SHUTDOWN ends the loop; the server then closes its files and sockets.
        if (vesk_run->app.mode == Vesk_Mode::SERVER && vesk_run->server) vesk_server_shutdown(*vesk_run->server);
        // The GUI stopped by a signal ends as it does on Quit: built-in servers stopped, settings saved.
        if (vesk_run->app.mode == Vesk_Mode::GUI && vesk_run->gui) vesk_gui_deinit(vesk_run->gui);
    }
    // A command-line run releases its client, whether it ticked or ended in the dispatcher.
    if (vesk_run->app.mode == Vesk_Mode::CLI && vesk_run->cli) exit_status = vesk_cli_finish(vesk_run->cli);
    std::fflush(stdout);
    return exit_status;
}
