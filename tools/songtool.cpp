// songtool: inspects, renders and plays song images from the command line.
//
// Every subcommand lives in its own file and registers itself here. Errors
// are one line on stderr: exit status 2 for a usage error, 1 for a bad file;
// an exception that no command catches is reported the same way, exit 1.

#include "tools/Commands.h"

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv) {
    CLI::App app{"Inspects, renders and plays the built-in song or a song image file.", "songtool"};
    app.allow_windows_style_options(false); // "/path/song.img" is a file, never an option
    app.require_subcommand(1, 1);
    addInfoCommand(app);
    addEventsCommand(app);
    addRenderCommand(app);
    addPlayCommand(app);
    addBuildCommand(app);
    addImportCommand(app);
#ifdef SONG_HAVE_STATS
    addStatsCommand(app);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code(); // a command's failure, already reported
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
