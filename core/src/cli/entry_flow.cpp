/*
 * Dispatches the parsed command line. Help and argument errors print the usage to standard error,
 * loudness and repair run on the console, and anything else starts the window. prepare_console is
 * called on each console path before its first write, and never before run_gui.
 */
#include "cli/entry_flow.hpp"

#include "cli/command_line.hpp"
#include "cli/console_loudness.hpp"
#include "cli/console_repair.hpp"
#include "cli/usage.hpp"
#include "record_options.hpp"
#include "text/path_text.hpp"

namespace kestrune {

int run_entry(const std::vector<std::string>& args, EntryHost& host) {
    const CliOutcome outcome = parse_command_line(args);
    if (std::holds_alternative<HelpRequest>(outcome)) {
        host.prepare_console();
        host.write_err(usage_text());
        return 0;
    }
    // An argument error prints its line first and then the full usage, and returns 1.
    if (const auto* error = std::get_if<CliError>(&outcome)) {
        host.prepare_console();
        host.write_err(error->text + "\n");
        host.write_err(usage_text());
        return 1;
    }
    const CliOptions& options = std::get<CliOptions>(outcome);
    if (options.loudness) {
        host.prepare_console();
        return run_console_loudness(options.loudness->files, options.loudness->normalize_target,
                                    host);
    }
    if (options.repair) {
        host.prepare_console();
        // Without --output, repair scans default_output_dir().
        run_console_repair(options.output ? path_from_utf8(*options.output) : default_output_dir(),
                           host);
        return 0;
    }
    // The clock is read only on the window path, where it goes into the startup settings.
    return host.run_gui(make_gui_startup(options, host.now()));
}

}  // namespace kestrune
