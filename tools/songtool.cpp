// songtool: inspects, renders and plays song images from the command line.
//
// Every subcommand lives in its own file and registers itself here. Errors
// are one line on stderr: exit status 2 for a usage error, 1 for a bad file;
// an exception that no command catches is reported the same way, exit 1.
// Without arguments it prints its help.

#include "tools/Commands.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

using namespace tools;

#ifndef SONGTOOL_VERSION
#define SONGTOOL_VERSION "0.1"
#endif

namespace {

std::string commandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* command : app.get_subcommands({}))
        list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Inspects, renders and plays the built-in song or a song image file, and makes song "
                 "images from song folders and MIDI files.",
                 "songtool"};
    app.allow_windows_style_options(false); // "/path/song.img" is a file, never an option
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "songtool " SONGTOOL_VERSION, "Print the version and exit");
    addInfoCommand(app);
    addEventsCommand(app);
    addRenderCommand(app);
    addPlayCommand(app);
    addBuildCommand(app);
    addImportCommand(app);
#ifdef SONG_HAVE_STATS
    addStatsCommand(app);
#endif
    if (argc < 2) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) {
            std::fprintf(stderr, "songtool: no command given; the commands are %s\n",
                         commandList(app).c_str());
            return exitUsage;
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code(); // a command's failure, already reported
    } catch (const CLI::ExtrasError& e) {
        // The first word that is no command: name it and list the commands.
        if (app.get_subcommands().empty() && argc >= 2 && argv[1][0] != '-') {
            std::fprintf(stderr, "songtool: unknown command '%s'; the commands are %s\n", argv[1],
                         commandList(app).c_str());
            return exitUsage;
        }
        std::fprintf(stderr, "songtool: %s\n", e.what());
        return exitUsage;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "songtool: %s\n", e.what());
        return exitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "songtool: out of memory\n");
        return exitBadFile;
    } catch (const std::exception& e) {
        // Whatever a command did not expect still ends in one line, not an abort.
        std::fprintf(stderr, "songtool: %s\n", e.what());
        return exitBadFile;
    } catch (...) {
        std::fprintf(stderr, "songtool: unexpected error\n");
        return exitBadFile;
    }
    return 0;
}
