// The subcommands of songtool. Each lives in its own <Name>Command.cpp and
// registers itself on the application; main() in songtool.cpp adds them all.
//
// Exit codes: 0 success, 1 a bad file (missing, unreadable, refused image),
// 2 a usage error. A command reports its failure on one line of stderr and
// throws CLI::RuntimeError with the exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tools {

inline constexpr int exitBadFile = 1;
inline constexpr int exitUsage = 2;

// Refuses (exit 1, one line) an output path whose folder does not exist.
// "-" (standard output) passes.
void checkOutputFolder(const std::string& path);

void addInfoCommand(CLI::App& app);
void addEventsCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);
void addBuildCommand(CLI::App& app);
void addImportCommand(CLI::App& app);
void addStatsCommand(CLI::App& app);

} // namespace tools
