// The `tolvex` subcommands register themselves here; main() dispatches on the first argument.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Command {
    std::string name;
    std::string summary;  // one line for `tolvex --help`
    std::function<int(const std::vector<std::string>& args)> run;  // args after the name
};

// Adds a command to the table (used through a static CommandRegistration in each command's file).
void registerCommand(Command command);
const std::vector<Command>& commands();

struct CommandRegistration {
    explicit CommandRegistration(Command command) { registerCommand(std::move(command)); }
};

}  // namespace cli
